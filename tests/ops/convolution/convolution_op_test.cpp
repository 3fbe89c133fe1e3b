/*
 * Exercises the convolution operator from node construction to host evaluation: merging of element
 * types, derived paddings, attribute access, copying, creation by name and computed values. Shapes
 * written as text become node inputs, and the node infers its output shape from them. The value
 * tests evaluate the node on seeded random tensors and compare the result with nested loops in
 * double or with oneDNN, so the kernels are held against two separate computations. Where paddings
 * are derived, the reference reads them back from the node, so the node has to be built and
 * validated first.
 */
#include "inferium/ops/convolution/convolution_op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <oneapi/dnnl/dnnl.hpp>
#include <string>
#include <vector>

#include "inferium/core/any_impl.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/convolution/convolution_evaluation.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/ops/convolution/convolution_reference.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using testing::conv_problem;
using testing::element_count;

graph::output_port input_shaped(core::element_type type, const char* shape) {
  return testing::input_of(type, core::partial_shape_from_text(shape));
}

// Returns a copy of the message, since the exception object ends with its handler. An action that
// completes gives "no failure", which contains none of the fragments searched for below, so a
// missing error fails the test too. Exceptions that are not a core::general_error pass through to
// the test framework.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(ConvolutionOp, ElementTypesMergeAndMustBeNumeric) {
  // A dynamic element type yields to the known one, so the output becomes f32. After the two
  // inputs the factory takes strides, begin paddings, end paddings and dilations, in that order.
  auto dynamic_filter =
      make_convolution_op(input_shaped(core::element_type_f32, "[1,1,5]"),
                          input_shaped(core::element_type_dynamic, "[1,1,3]"), {1}, {}, {}, {1});
  EXPECT_EQ(dynamic_filter->output_element_type(0), core::element_type_f32);
  EXPECT_NE(failure_text([] {
              make_convolution_op(input_shaped(core::element_type_f32, "[1,1,5]"),
                                  input_shaped(core::element_type_i32, "[1,1,3]"), {1}, {}, {}, {1});
            }).find("do not match"),
            std::string::npos);
  // Both types agree here, so the merge succeeds and the failure has to come from the numeric
  // check.
  EXPECT_NE(failure_text([] {
              make_convolution_op(input_shaped(core::element_type_boolean, "[1,1,5]"),
                                  input_shaped(core::element_type_boolean, "[1,1,3]"), {1}, {}, {}, {1});
            }).find("real or integer element type"),
            std::string::npos);
}

// Records the names and list values handed to it; stores a text or a list when asked to.
class recording_visitor final : public core::attribute_visitor {
 public:
  // The current value is recorded before it is replaced, so lists shows what the node held when it
  // was visited, even for the attribute being set.
  void on_int64_list_adapter(const std::string& name, core::int64_list_attribute_adapter& adapter) override {
    names.push_back(name);
    lists.push_back(adapter.get());
    if (name == list_to_set) adapter.set(list_value);
  }
  void on_int64_adapter(const std::string& name, core::int64_attribute_adapter&) override {
    names.push_back(name);
  }
  // No name is compared here: a non-empty text_to_set goes to each enum attribute visited, after
  // its old text was recorded.
  void on_enum_adapter(const std::string& name, core::text_attribute_adapter& adapter) override {
    names.push_back(name);
    texts.push_back(adapter.get());
    if (!text_to_set.empty()) adapter.set(text_to_set);
  }
  void on_other_adapter(const std::string& name, core::attribute_adapter&) override { names.push_back(name); }
  std::string qualified_name() override { return scopes.empty() ? std::string() : scopes.back(); }
  void begin_scope(const std::string& name) override { scopes.push_back(name); }
  // The name is copied out before the pop destroys it. A scope must be open, as back() and
  // pop_back() need a non-empty vector.
  std::string end_scope() override {
    std::string last = scopes.back();
    scopes.pop_back();
    return last;
  }
  // names follows the visiting order over all kinds of adapters, while texts and lists grow only
  // for their own kind, so an index into one is not an index into another.
  std::vector<std::string> names, texts, scopes;
  std::vector<std::vector<std::int64_t>> lists;
  // Both stay empty by default, which makes the visitor a pure reader.
  std::string list_to_set, text_to_set;
  std::vector<std::int64_t> list_value;
};

TEST(ConvolutionOp, DerivedPaddingsAreStoredAndVisited) {
  auto node = make_convolution_op(input_shaped(core::element_type_f32, "[1,1,5,6]"),
                                  input_shaped(core::element_type_f32, "[1,1,2,3]"), {1, 2}, {}, {}, {1, 1},
                                  padding_mode::same_lower);
  recording_visitor visitor;
  EXPECT_TRUE(node->visit_attributes(visitor));
  // The order matters beyond the names: it tells which entry of lists below is strides, dilations,
  // begin or end.
  EXPECT_EQ(visitor.names,
            (std::vector<std::string>{"strides", "dilations", "pads_begin", "pads_end", "auto_pad"}));
  // Axis 0: total 1, the odd unit last; axis 1: total max(0, 3 - 1 - (7 mod 2)) = 1.
  EXPECT_EQ(visitor.lists, (std::vector<std::vector<std::int64_t>>{{1, 2}, {1, 1}, {0, 0}, {1, 1}}));
  EXPECT_EQ(visitor.texts, (std::vector<std::string>{"same_lower"}));
  // With those paddings the lengths are (5 + 1 - 2) / 1 + 1 = 5 and (6 + 1 - 3) / 2 + 1 = 3.
  EXPECT_TRUE(
      core::partial_shape_equal(node->output_partial_shape(0), core::partial_shape_from_text("[1,1,5,3]")));
}

TEST(ConvolutionOp, AttributesAreSetThroughTheirAdapters) {
  auto node = make_convolution_op(input_shaped(core::element_type_f32, "[1,1,5]"),
                                  input_shaped(core::element_type_f32, "[1,1,3]"), {1}, {0}, {0}, {1});
  recording_visitor visitor;
  visitor.list_to_set = "strides";
  visitor.list_value = {2};
  // The mixed case is deliberate input: the text is matched without regard to case.
  visitor.text_to_set = "SAME_Upper";
  // One visit both reads and writes: the adapters write through to the node, so the getters below
  // see the new strides and mode.
  node->visit_attributes(visitor);
  EXPECT_EQ(node->strides(), (stride_list{2}));
  EXPECT_EQ(node->get_padding_mode(), padding_mode::same_upper);

  // A negative step never reaches the unsigned field.
  recording_visitor negative;
  negative.list_to_set = "dilations";
  negative.list_value = {-1};
  // text_to_set is empty in this visitor, so the padding mode is left alone and the throw comes
  // from the dilations. The old value {1} must survive the failed set.
  EXPECT_THROW(node->visit_attributes(negative), core::check_failure_error);
  EXPECT_EQ(node->dilations(), (stride_list{1}));

  padding_mode mode = padding_mode::explicit_pads;
  // The adapter is bound to the local variable, so each successful set shows up in mode without
  // reading the adapter back.
  padding_mode_adapter adapter(mode);
  // A prefix of a valid name is not enough; the message must quote the rejected text and say what
  // kind of value was expected.
  const std::string unknown = failure_text([&] { adapter.set("same"); });
  EXPECT_NE(unknown.find("'same'"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("auto-pad policy"), std::string::npos) << unknown;
  // An any value may hold the enum itself or its text. A plain integer is refused below, even
  // though 3 could be cast to the enum type.
  adapter.set_from_any(core::make_any_value(padding_mode::valid));
  EXPECT_EQ(mode, padding_mode::valid);
  adapter.set_from_any(core::make_any_value(std::string("Explicit")));
  EXPECT_EQ(mode, padding_mode::explicit_pads);
  EXPECT_THROW(adapter.set_from_any(core::make_any_value(std::int32_t{3})), core::general_error);
  // A number outside the named modes must fail the check rather than yield some name.
  EXPECT_THROW(padding_mode_name_check(static_cast<padding_mode>(9)), core::check_failure_error);
}

TEST(ConvolutionOp, CopyKeepsAttributesAndChecksTheInputCount) {
  // Begin and end paddings, strides and dilations each differ between the axes, so a copy that
  // swapped axes or mixed up two lists would be noticed.
  auto node = make_convolution_op(input_shaped(core::element_type_f32, "[1,2,7,7]"),
                                  input_shaped(core::element_type_f32, "[4,2,3,3]"), {2, 1}, {1, 0}, {0, 1},
                                  {1, 2}, padding_mode::explicit_pads);
  const graph::output_port a = input_shaped(core::element_type_f32, "[2,2,9,9]");
  const graph::output_port b = input_shaped(core::element_type_f32, "[4,2,3,3]");
  auto copy = std::dynamic_pointer_cast<convolution_op>(node->clone_on_inputs({a, b}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->strides(), node->strides());
  EXPECT_EQ(copy->dilations(), node->dilations());
  EXPECT_EQ(copy->padding_begin(), node->padding_begin());
  EXPECT_EQ(copy->padding_end(), node->padding_end());
  // The shape is inferred again from the new inputs: axis 0 gives (9 + 1 + 0 - 3) / 2 + 1 = 4 with
  // the division rounded down, and axis 1, whose dilated window is (3 - 1) * 2 + 1 = 5, gives (9 +
  // 0 + 1 - 5) / 1 + 1 = 6. The batch of 2 also comes from the new data.
  EXPECT_TRUE(
      core::partial_shape_equal(copy->output_partial_shape(0), core::partial_shape_from_text("[2,4,4,6]")));
  EXPECT_THROW(node->clone_on_inputs({a}), core::general_error);
}

TEST(ConvolutionOp, CreatedByNameFromTheOperationSets) {
  auto node = op_set_by_number(1).create_ignoring_case("Convolution");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->node_type_info().is_castable(windowed_forward_base::type_info()));
  EXPECT_TRUE(node->node_type_info().is_castable(windowed_op_base::type_info()));
  // A node created by name has no inputs yet, so the number of spatial axes is unknown, reported
  // as -1.
  EXPECT_EQ(dynamic_cast<convolution_op*>(node.get())->spatial_axis_count(), -1);
}

// One convolution to evaluate. Dilations stand before the paddings here, while the factory takes
// them after, so the callers pass the fields by name and not in field order.
struct eval_case {
  const char* name;
  core::static_shape data, filter;
  stride_list strides, dilations;
  padding_list begin, end;
  padding_mode mode;
};

// Shapes are [N, C, spatial...] for data and [C_out, C, window...] for filters. The dilated case
// has windows (3 - 1) * 2 + 1 = 5 and (2 - 1) * 3 + 1 = 4, giving lengths (9 + 3 - 5) / 1 + 1 = 8
// and (8 + 3 - 4) / 2 + 1 = 4. The two same cases leave the padding lists empty, because the node
// derives them.
const eval_case eval_cases[] = {
    {"1-D stride 2 pads", {2, 3, 11}, {4, 3, 3}, {2}, {1}, {1}, {2}, padding_mode::explicit_pads},
    {"2-D 3x3 stride 2 pad 1",
     {1, 3, 7, 6},
     {5, 3, 3, 3},
     {2, 2},
     {1, 1},
     {1, 1},
     {1, 1},
     padding_mode::explicit_pads},
    {"2-D dilated asymmetric",
     {2, 2, 9, 8},
     {3, 2, 3, 2},
     {1, 2},
     {2, 3},
     {2, 0},
     {1, 3},
     padding_mode::explicit_pads},
    {"2-D same upper", {1, 2, 6, 5}, {2, 2, 2, 3}, {2, 2}, {1, 1}, {}, {}, padding_mode::same_upper},
    {"2-D same lower", {1, 2, 6, 5}, {2, 2, 2, 3}, {2, 2}, {1, 1}, {}, {}, padding_mode::same_lower},
    {"2-D valid", {1, 1, 5, 5}, {1, 1, 2, 2}, {1, 1}, {1, 1}, {3, 3}, {3, 3}, padding_mode::valid},
    {"3-D",
     {1, 2, 5, 4, 6},
     {2, 2, 2, 3, 2},
     {1, 2, 2},
     {2, 1, 1},
     {0, 1, 1},
     {1, 0, 1},
     padding_mode::explicit_pads},
};

// Builds and evaluates a node for each table row, then compares it element by element with the
// nested-loop reference. A failing ASSERT returns from this function, so the remaining rows are
// not run.
template <typename T>
void check_against_reference(core::element_type type, double tolerance) {
  std::uint32_t seed = 11;
  for (const eval_case& c : eval_cases) {
    SCOPED_TRACE(c.name);
    auto node = make_convolution_op(testing::input_of(type, core::partial_shape_from_static_shape(c.data)),
                                    testing::input_of(type, core::partial_shape_from_static_shape(c.filter)),
                                    c.strides, c.begin, c.end, c.dilations, c.mode);
    // The inferred shape is turned into plain lengths below, which needs all of them to be known.
    ASSERT_TRUE(core::partial_shape_is_static(node->output_partial_shape(0)));
    EXPECT_TRUE(node->has_evaluate());
    // The seed advances twice per row, so data and filter get different values and a row keeps its
    // values as long as the rows before it stay.
    const std::vector<T> x = testing::random_values<T>(element_count(c.data), seed++);
    const std::vector<T> w = testing::random_values<T>(element_count(c.filter), seed++);
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(
        *node, type, {testing::tensor_of<T>(type, c.data, x), testing::tensor_of<T>(type, c.filter, w)}, &ok);
    ASSERT_TRUE(ok);
    const core::static_shape out_shape = core::partial_shape_to_lengths(node->output_partial_shape(0));
    // Shape inference and evaluation must agree, as the inferred lengths also size the reference.
    ASSERT_EQ(core::tensor_handle_shape(out), out_shape);
    // The reference takes the paddings that validation derived and stored.
    conv_problem p{c.data, c.filter, out_shape, node->strides(), node->dilations(), node->padding_begin()};
    const std::vector<double> want = testing::reference_convolution(x, w, p);
    const std::vector<T> got = testing::values_of<T>(out);
    // The sizes must match before the loop, which indexes both vectors by the same position.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(static_cast<double>(got[i]), want[i], tolerance) << i;
  }
}

TEST(ConvolutionOp, HostEvaluationMatchesTheDirectReferenceF32) {
  check_against_reference<float>(core::element_type_f32, 1e-5);
}

TEST(ConvolutionOp, HostEvaluationMatchesTheDirectReferenceI32) {
  // Integer results must match exactly: the inputs lie in [-5, 5] and a row sums at most 27
  // products of up to 25, so 675 is the largest magnitude and double holds it without rounding.
  check_against_reference<std::int32_t>(core::element_type_i32, 0.0);
}

TEST(ConvolutionOp, HostEvaluationRefusesWhatItCannotRun) {
  auto node = make_convolution_op(input_shaped(core::element_type_f32, "[1,1,4]"),
                                  input_shaped(core::element_type_f32, "[1,1,3]"), {1}, {}, {}, {1});
  // Starts as true so that the false expected after the first call can come only from evaluate.
  bool ok = true;
  // Filter type differs from the data type.
  testing::evaluate(*node, core::element_type_f32,
                    {testing::tensor_of<float>(core::element_type_f32, {1, 1, 4}, {1, 2, 3, 4}),
                     testing::tensor_of<std::int32_t>(core::element_type_i32, {1, 1, 3}, {1, 1, 1})},
                    &ok);
  // A type mismatch is reported through the flag, not by an exception. The next call does throw:
  // its data has length 2 although the node was built for 4, so the shape is checked again on the
  // tensors actually given.
  EXPECT_FALSE(ok);
  // A filter longer than the data is the shape error, not a read past the data.
  EXPECT_THROW(testing::evaluate(*node, core::element_type_f32,
                                 {testing::tensor_of<float>(core::element_type_f32, {1, 1, 2}, {1, 2}),
                                  testing::tensor_of<float>(core::element_type_f32, {1, 1, 3}, {1, 1, 1})}),
               core::general_error);
  // One input only.
  testing::evaluate(*node, core::element_type_f32,
                    {testing::tensor_of<float>(core::element_type_f32, {1, 1, 4}, {1, 2, 3, 4})}, &ok);
  EXPECT_FALSE(ok);
}

// oneDNN's direct convolution on plain layouts as an outside reference.
std::vector<float> onednn_convolution(const std::vector<float>& x, const std::vector<float>& w,
                                      const conv_problem& p, const padding_list& end) {
  using namespace dnnl;
  engine cpu(engine::kind::cpu, 0);
  stream s(cpu);
  const auto dims_of = [](const core::static_shape& shape) {
    return memory::dims(shape.begin(), shape.end());
  };
  // The nchw and oihw tags describe four axes, so this helper takes problems with exactly two
  // spatial axes. Naming plain layouts also keeps oneDNN from choosing a blocked one, so the
  // buffers can be used directly.
  const memory::desc src_md(dims_of(p.data), memory::data_type::f32, memory::format_tag::nchw);
  const memory::desc wei_md(dims_of(p.filter), memory::data_type::f32, memory::format_tag::oihw);
  const memory::desc dst_md(dims_of(p.output), memory::data_type::f32, memory::format_tag::nchw);
  memory::dims strides(p.strides.begin(), p.strides.end());
  memory::dims dilates;
  for (std::uint64_t d : p.dilations)
    dilates.push_back(static_cast<memory::dim>(d) - 1);  // oneDNN counts gaps
  memory::dims pad_l(p.begin.begin(), p.begin.end()), pad_r(end.begin(), end.end());
  const dnnl::convolution_forward::desc desc(prop_kind::forward_inference, algorithm::convolution_direct,
                                             src_md, wei_md, dst_md, strides, dilates, pad_l, pad_r);
  const dnnl::convolution_forward::primitive_desc pd(desc, cpu);
  // The memory objects wrap these buffers without copying them, and oneDNN takes a non-const
  // pointer, hence the copies of x and w. All three vectors must outlive the execution.
  std::vector<float> xs = x, ws = w, y(element_count(p.output));
  memory src(src_md, cpu, xs.data()), wei(wei_md, cpu, ws.data()), dst(dst_md, cpu, y.data());
  dnnl::convolution_forward(pd).execute(s,
                                        {{DNNL_ARG_SRC, src}, {DNNL_ARG_WEIGHTS, wei}, {DNNL_ARG_DST, dst}});
  // Execution on a stream may be asynchronous, so y is complete only after the wait.
  s.wait();
  return y;
}

TEST(ConvolutionOp, HostEvaluationMatchesOneDnn) {
  // The first case gives a window of (3 - 1) * 2 + 1 = 5 and lengths (11 + 3 - 5) / 2 + 1 = 5 and
  // (10 + 3 - 5) / 2 + 1 = 5; its unequal paddings would expose swapped sides.
  const eval_case cases[] = {
      {"3x3 stride 2 dilation 2",
       {2, 3, 11, 10},
       {4, 3, 3, 3},
       {2, 2},
       {2, 2},
       {2, 1},
       {1, 2},
       padding_mode::explicit_pads},
      {"1x1", {2, 8, 5, 6}, {6, 8, 1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, padding_mode::explicit_pads},
  };
  std::uint32_t seed = 99;
  for (const eval_case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::element_type f32 = core::element_type_f32;
    auto node = make_convolution_op(testing::input_of(f32, core::partial_shape_from_static_shape(c.data)),
                                    testing::input_of(f32, core::partial_shape_from_static_shape(c.filter)),
                                    c.strides, c.begin, c.end, c.dilations, c.mode);
    const std::vector<float> x = testing::random_values<float>(element_count(c.data), seed++);
    const std::vector<float> w = testing::random_values<float>(element_count(c.filter), seed++);
    bool ok = false;
    const core::tensor_handle out = testing::evaluate(
        *node, f32, {testing::tensor_of<float>(f32, c.data, x), testing::tensor_of<float>(f32, c.filter, w)},
        &ok);
    ASSERT_TRUE(ok);
    // Both cases use explicit paddings, so the table values can be passed on unchanged. End
    // paddings travel separately because conv_problem has no field for them.
    const conv_problem p{c.data, c.filter, core::tensor_handle_shape(out), c.strides, c.dilations, c.begin};
    const std::vector<float> want = onednn_convolution(x, w, p, c.end);
    const std::vector<float> got = testing::values_of<float>(out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
  }
}

TEST(ConvolutionOp, HalfPrecisionEvaluatesThroughF32) {
  auto node = make_convolution_op(input_shaped(core::element_type_f16, "[1,1,3]"),
                                  input_shaped(core::element_type_f16, "[1,1,2]"), {1}, {}, {}, {1});
  // Half-precision tensors are handled as raw 16-bit patterns, so values are encoded here. The
  // inputs and results are exact in that format, which allows comparing the bits without a
  // tolerance.
  const auto half = [](std::vector<float> v) {
    std::vector<std::uint16_t> h;
    for (float f : v) h.push_back(core::f32_to_f16(f));
    return h;
  };
  bool ok = false;
  const core::tensor_handle out = testing::evaluate(
      *node, core::element_type_f16,
      {testing::tensor_of<std::uint16_t>(core::element_type_f16, {1, 1, 3}, half({1, 2, 3})),
       testing::tensor_of<std::uint16_t>(core::element_type_f16, {1, 1, 2}, half({0.5f, -1}))},
      &ok);
  ASSERT_TRUE(ok);
  // 1 * 0.5 - 2 = -1.5 and 2 * 0.5 - 3 = -2.
  EXPECT_EQ(testing::values_of<std::uint16_t>(out), half({-1.5f, -2}));
}

}  // namespace
}  // namespace inferium::ops
