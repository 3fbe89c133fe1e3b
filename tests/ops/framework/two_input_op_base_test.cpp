// The two-input base's reduction shape rule: constant axes with and without kept dimensions,
// unknown axes of one element, dynamic ranks, rejected axes inputs, and the reading of constant
// reduction axes.

#include "inferium/ops/framework/two_input_op_base.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// In this notation "?" is a dimension of unknown length, "..." a shape of unknown rank and "[]" a
// scalar.
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// A minimal family member: data and axes with a keep flag, validated through the shared rule.
class test_reduction final : public two_input_op_base {
 public:
  test_reduction(const graph::output_port& data, const graph::output_port& axes, bool keep)
      : two_input_op_base(data, axes), keep_(keep) {
    // Validation has to run here and not in the base constructor: it calls the override below,
    // which reads `keep_`, and neither is ready until the base part is built.
    run_validation();
  }
  void validate_node() override {
    core::partial_shape out;
    // The shared rule reads the node's two inputs and writes the shape into `out`; the element
    // type is simply that of the data input.
    infer_reduction_output_shape(*this, out, keep_);
    set_output_type(0, input_element_type(0), out);
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    return std::make_shared<test_reduction>(inputs.at(0), inputs.at(1), keep_);
  }

 private:
  bool keep_;
};

// The constant has rank one with one element per axis, so an empty list gives a zero-length
// constant, which means "reduce nothing" and not "axes unknown".
graph::output_port axes_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->default_output_port();
}

struct reduction_case {
  const char* name;
  const char* data;
  std::vector<std::int64_t> axes;  // constant axes unless `axes_shape` is given
  const char* axes_shape;          // non-null: axes of unknown value
  const char* kept;
  const char* removed;
};

class ReductionShapeTest : public ::testing::TestWithParam<reduction_case> {};

TEST_P(ReductionShapeTest, InfersBothModes) {
  const reduction_case& c = GetParam();
  const graph::output_port data = input_of(core::element_type_f32, ps(c.data));
  // A graph input has a type and shape but no value, which is how a case makes its axes unknown at
  // inference time.
  const graph::output_port axes =
      c.axes_shape ? input_of(core::element_type_i64, ps(c.axes_shape)) : axes_constant(c.axes);
  EXPECT_EQ(core::partial_shape_to_text(test_reduction(data, axes, true).output_partial_shape(0)), c.kept);
  EXPECT_EQ(core::partial_shape_to_text(test_reduction(data, axes, false).output_partial_shape(0)),
            c.removed);
}

// Negative axes count from the end: for rank 3, -1 is axis 2, so {-1, 0} leaves only the 3. In {1,
// -2} both name axis 1, which is reduced once. One unknown axis could be any of the three, so
// every length becomes unknown, but the rank without kept dimensions is still 3 - 1 = 2. Two
// unknown axes might be the same one, so there even the rank is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReductionShapeTest,
    ::testing::Values(reduction_case{"one_axis", "[2,3,4]", {1}, nullptr, "[2,1,4]", "[2,4]"},
                      reduction_case{"negative_axes", "[2,3,4]", {-1, 0}, nullptr, "[1,3,1]", "[3]"},
                      reduction_case{"repeated_axis", "[2,3,4]", {1, -2}, nullptr, "[2,1,4]", "[2,4]"},
                      reduction_case{"no_axes", "[2,3,4]", {}, nullptr, "[2,3,4]", "[2,3,4]"},
                      reduction_case{"dynamic_rank", "...", {}, "[1]", "...", "..."},
                      reduction_case{"one_unknown_axis", "[2,?,4]", {}, "[1]", "[?,?,?]", "[?,?]"},
                      reduction_case{"two_unknown_axes", "[2,3,4]", {}, "[2]", "[?,?,?]", "..."},
                      reduction_case{"scalar_unknown_axis", "[]", {}, "[]", "[]", "[]"}),
    [](const ::testing::TestParamInfo<reduction_case>& info) { return std::string(info.param.name); });

// For data of rank 2 the valid axes run from -2 to 1, so 2 and -3 are the nearest values outside
// on either side.
TEST(ReductionShape, RejectsAxesOfRankTwoOutOfRangeAxesAndShapeCounts) {
  const graph::output_port data = input_of(core::element_type_f32, ps("[2,3]"));
  EXPECT_THROW(test_reduction(data, input_of(core::element_type_i64, ps("[1,1]")), false),
               core::general_error);
  EXPECT_THROW(test_reduction(data, axes_constant({2}), false), core::general_error);
  EXPECT_THROW(test_reduction(data, axes_constant({-3}), true), core::general_error);
  // This node is valid by itself; the exception must come from the direct call, which passes one
  // input shape where the rule needs two.
  test_reduction node(data, axes_constant({0}), false);
  EXPECT_THROW(infer_reduction_shapes(node, false, {ps("[2,3]")}), core::general_error);
}

TEST(ReductionShape, AccessorValuesComeFirst) {
  test_reduction node(input_of(core::element_type_f32, ps("[2,3,4]")),
                      input_of(core::element_type_i64, ps("[1]")), false);
  // The axes input has no constant value, so the node alone could only infer "[?,?]". The accessor
  // supplies the value 2 for input 1, which removes the last dimension. The data slot may stay a
  // null handle because only its shape is needed.
  const graph::tensor_list tensors{core::tensor_handle{},
                                   tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{2})};
  const vector_tensor_accessor accessor(tensors);
  EXPECT_EQ(core::partial_shape_to_text(
                infer_reduction_shapes(node, false, {ps("[2,3,4]"), ps("[1]")}, accessor)[0]),
            "[2,3]");
}

TEST(ReductionShape, ReducedShapeKeepsSymbols) {
  core::partial_shape data = ps("[?,3,?]");
  auto s = std::make_shared<core::symbol_node>();
  core::dimension_set_symbol(core::partial_shape_at_mutable(data, 2), s);
  // Removing axis 0 moves the last dimension from index 2 to index 1, and its symbol must move
  // with it. When that dimension is itself reduced and kept, its length is replaced and the symbol
  // must not survive.
  const core::partial_shape out = reduced_partial_shape(data, {0}, false);
  EXPECT_EQ(core::dimension_symbol(core::partial_shape_at(out, 1)), s);
  EXPECT_FALSE(core::dimension_has_symbol(core::partial_shape_at(reduced_partial_shape(data, {2}, true), 2)));
}

TEST(ReductionAxesOf, NormalisesConstantAxes) {
  // With rank 3, -1 becomes 2 and coincides with the explicit 2, so the set holds two axes.
  test_reduction node(input_of(core::element_type_f32, ps("[2,3,4]")), axes_constant({-1, 0, 2}), false);
  EXPECT_EQ(reduction_axes_of(node), (std::set<std::uint64_t>{0, 2}));
  test_reduction unknown(input_of(core::element_type_f32, ps("[2,3,4]")),
                         input_of(core::element_type_i64, ps("[1]")), false);
  // Unknown axes also give an empty set, so a caller cannot take emptiness as proof that nothing
  // is reduced.
  EXPECT_TRUE(reduction_axes_of(unknown).empty());
  // Without a known rank there is no upper bound to check against, and non-negative axes come back
  // as they are.
  test_reduction dynamic(input_of(core::element_type_f32, ps("...")), axes_constant({1, 3}), false);
  EXPECT_EQ(reduction_axes_of(dynamic), (std::set<std::uint64_t>{1, 3}));
}

TEST(TwoInputOpBase, HasItsOwnRecord) {
  // The test class declares no record, so the name resolves to the one inherited from the base.
  EXPECT_EQ(&test_reduction::type_info(), &two_input_op_base_type_info());
  EXPECT_EQ(two_input_op_base_type_info().parent, &graph::common_op_type_info());
}

}  // namespace
}  // namespace inferium::ops
