/*
 * Drives the shape rule, the type checks and the copying of a Fourier node over paired data,
 * mostly from tables of accepted and rejected inputs. An accepted row compares the inferred shape
 * and element type, while a rejected one looks for a phrase in the error text. Axes and sizes are
 * given either as constants, which shape inference can read, or as inputs of known shape but
 * unknown value, which show how far a shape can still be told.
 */
#include "inferium/ops/spectral/fourier_variant_op.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Gives a rank 1 i64 constant whose values are readable while the node is built. Use input_of in
// its place when the values should stay unknown.
graph::output_port list_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}

TEST(FourierVariantOpTest, ShapeRuleTable) {
  // An empty list stands for an unknown value here, so a constant list without entries cannot be
  // written as a row of this table.
  struct row {
    const char* data;
    std::vector<std::int64_t> axes;  // empty: an axes input of unknown value and shape [2]
    bool with_sizes;
    std::vector<std::int64_t> sizes;  // empty with with_sizes: sizes of unknown value, shape [2]
    const char* expected;             // nullptr: rejected
    const char* message;
  };
  // With axes {1, 2} and sizes {16, -1}, length 10 becomes 16 and 6 is kept. Unknown sizes lose
  // just the lengths of the named axes, but unknown axes lose all lengths except the closing 2,
  // since any of them might be resized. Rank 4 leaves three axes to name, so four are too many and
  // axis 3 is outside. With "..." there is no rank to check 7 and 9 against, so they pass. A last
  // length of "?" may still be 2, so "[?,?,?]" is accepted too.
  const row rows[] = {
      {"[2,10,6,2]", {1, 2}, false, {}, "[2,10,6,2]", nullptr},
      {"[2,10,6,2]", {-3, -2}, false, {}, "[2,10,6,2]", nullptr},
      {"[2,10,6,3]", {1, 2}, false, {}, nullptr, "pairs"},
      {"[2,10,6,2]", {1, 1}, false, {}, nullptr, "distinct"},
      {"[2,10,6,2]", {0, 1, 2, 3}, false, {}, nullptr, "fewer axes"},
      {"[2,10,6,2]", {1, 2}, true, {16, -1}, "[2,16,6,2]", nullptr},
      {"[2,10,6,2]", {1, 2}, true, {}, "[2,?,?,2]", nullptr},
      {"[2,10,6,2]", {}, true, {}, "[?,?,?,2]", nullptr},
      {"[2,10,6,2]", {1, 2}, true, {16, -1, 4}, nullptr, "one size per axis"},
      {"[2,10,6,2]", {1, 3}, false, {}, nullptr, "outside"},
      {"[2]", {0}, false, {}, nullptr, "rank of at least 2"},
      {"[2,10,6,2]", {1, 2}, true, {-5, 3}, nullptr, "a size is a length or -1"},
      {"...", {7, 9}, true, {3, 4}, "...", nullptr},
      {"[?,?,?]", {0, 1}, true, {3, -1}, "[3,?,?]", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + (r.expected ? r.expected : " rejected"));
    // Builds new inputs and a new node on each call, because a rejected row runs it twice: once
    // for the text and once for the error type.
    auto make = [&] {
      auto data = input_of(core::element_type_f32, ps(r.data));
      auto axes = r.axes.empty() ? input_of(core::element_type_i64, ps("[2]")) : list_constant(r.axes);
      if (!r.with_sizes) return make_fourier_variant_op(data, axes);
      auto sizes = r.sizes.empty() ? input_of(core::element_type_i64, ps("[2]")) : list_constant(r.sizes);
      return make_fourier_variant_op(data, axes, sizes);
    };
    if (r.expected == nullptr) {
      // The phrase ties the failure to the intended check; the error type alone would also match a
      // row rejected for another reason.
      const std::string text = error_text([&] { make(); });
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
      EXPECT_THROW(make(), graph::node_check_error);
    } else {
      auto node = make();
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
}

TEST(FourierVariantOpTest, ElementTypeAndRankChecks) {
  struct row {
    core::element_type data, axes;
    const char* axes_shape;
    const char* message;
  };
  // Each row breaks one rule and keeps the other inputs valid. The axes have no known value here,
  // so the checks on type and rank must work without one.
  const row rows[] = {
      {core::element_type_i32, core::element_type_i64, "[2]", "bf16, f16 or f32"},
      {core::element_type_f64, core::element_type_i64, "[2]", "bf16, f16 or f32"},
      {core::element_type_f32, core::element_type_i16, "[2]", "i32 or i64"},
      {core::element_type_f32, core::element_type_i64, "[2,1]", "rank 1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const std::string text = error_text([&] {
      make_fourier_variant_op(input_of(r.data, ps("[2,10,6,2]")), input_of(r.axes, ps(r.axes_shape)));
    });
    EXPECT_NE(text.find(r.message), std::string::npos) << text;
  }
  // Data and axes are valid here (f16 and i32), which leaves the f32 sizes as the one cause of the
  // error.
  const std::string sizes = error_text([] {
    make_fourier_variant_op(input_of(core::element_type_f16, ps("[2,10,6,2]")),
                            input_of(core::element_type_i32, ps("[2]")),
                            input_of(core::element_type_f32, ps("[2]")));
  });
  EXPECT_NE(sizes.find("sizes must be of type"), std::string::npos) << sizes;
  // An axes type that is still dynamic is let through, and rank 2 is the smallest that leaves an
  // axis beside the pair.
  EXPECT_NO_THROW(make_fourier_variant_op(input_of(core::element_type_bf16, ps("[4,2]")),
                                          input_of(core::element_type_dynamic, ps("[1]"))));
}

TEST(FourierVariantOpTest, CopyKeepsTheInputCountAndTheFactoryMakesAnEmptyNode) {
  auto two = make_fourier_variant_op(input_of(core::element_type_f32, ps("[2,10,6,2]")), list_constant({1}));
  // The copy uses the new data and axes; without sizes its shape is that of the new data.
  auto copied_two =
      two->clone_on_inputs({input_of(core::element_type_f32, ps("[3,4,2]")), list_constant({0})});
  EXPECT_EQ(copied_two->input_count(), 2u);
  EXPECT_EQ(core::partial_shape_to_text(copied_two->output_partial_shape(0)), "[3,4,2]");
  auto three = make_fourier_variant_op(input_of(core::element_type_f32, ps("[2,10,6,2]")), list_constant({1}),
                                       list_constant({5}));
  // Size 7 replaces length 3 on axis 0.
  auto copied_three = three->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[3,4,2]")), list_constant({0}), list_constant({7})});
  EXPECT_EQ(copied_three->input_count(), 3u);
  EXPECT_EQ(core::partial_shape_to_text(copied_three->output_partial_shape(0)), "[7,4,2]");
  // A node made with sizes cannot be copied without them: the number of inputs must match that of
  // the source node.
  EXPECT_THROW(three->clone_on_inputs({input_of(core::element_type_f32, ps("[3,4,2]")), list_constant({0})}),
               core::general_error);
  EXPECT_EQ(fourier_variant_op::type_info().parent, &axis_transform_op_base_type_info());
  // A default-made node starts without inputs and can be constructed without any shape check.
  fourier_variant_op empty;
  EXPECT_EQ(empty.input_count(), 0u);
}

}  // namespace
}  // namespace inferium::ops
