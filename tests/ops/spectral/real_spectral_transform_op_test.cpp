/*
 * Checks the shape rule of a transform from real data to half-spectrum pairs, against fixed tables
 * and against numpy's rfftn. The last listed axis is cut to its half-spectrum length, the other
 * listed axes take their given sizes, and an axis of length 2 is added for the pairs. The length
 * formula is tested by itself first, then through whole nodes, and then the shape function is
 * called directly with input counts it must refuse. Copies and membership in the operation sets
 * close the tests.
 */
#include "inferium/ops/spectral/real_spectral_transform_op.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "inferium/ops/spectral/half_spectrum_shape_infer.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
// Shapes are compared as text, so a failed check prints both in readable form and intervals such
// as "..4" can be matched exactly.
std::string text(const core::partial_shape& s) { return core::partial_shape_to_text(s); }

// The values of this rank 1 constant are visible to shape inference, unlike those of an input_of
// port.
graph::output_port list_constant(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->output_port(0);
}

TEST(HalfSpectrumLength, BoundsAreHalvedAndUnboundedStays) {
  // A length n gives n / 2 + 1 with integer division, so 8 and 9 both give 5.
  EXPECT_EQ(half_spectrum_length(core::dimension_from_length(8)), core::dimension_from_length(5));
  EXPECT_EQ(half_spectrum_length(core::dimension_from_length(9)), core::dimension_from_length(5));
  EXPECT_EQ(half_spectrum_length(core::dimension_from_length(1)), core::dimension_from_length(1));
  // Zero is a special case: the formula would give 1, but an empty axis stays empty.
  EXPECT_EQ(half_spectrum_length(core::dimension_from_length(0)), core::dimension_from_length(0));
  // Both bounds go through the same formula: 4 gives 3 and 10 gives 6.
  EXPECT_EQ(half_spectrum_length(core::dimension_from_bounds(4, 10)), core::dimension_from_bounds(3, 6));
  // The zero case holds for a bound as well, so the lower bound stays 0 while 6 gives 4.
  EXPECT_EQ(half_spectrum_length(core::dimension_from_bounds(0, 6)), core::dimension_from_bounds(0, 4));
  EXPECT_EQ(half_spectrum_length(core::dimension{}), core::dimension{});
  // An upper bound of -1 means there is none, so it must be passed on and not put through the
  // formula; the lower bound 3 still gives 2.
  EXPECT_EQ(half_spectrum_length(core::dimension_from_bounds(3, -1)), core::dimension_from_bounds(2, -1));
}

TEST(RealSpectralTransformOpTest, ShapeRuleTable) {
  // Empty lists mark unknown values, so a constant empty axes list needs a test outside this
  // table.
  struct row {
    const char* data;
    std::vector<std::int64_t> axes;  // empty: axes of unknown value and shape [2]
    bool with_sizes;
    std::vector<std::int64_t> sizes;  // empty with with_sizes: sizes of unknown value, shape [2]
    const char* expected;             // nullptr: rejected
    const char* message;
  };
  // The order of the axes matters: {1, 2} halves axis 2 to 32 / 2 + 1 = 17, while {2, 1} halves
  // axis 1 to 16 / 2 + 1 = 9. A given size is applied before halving, so 20 gives 11, and -1 keeps
  // the data's own length. Axes count over the real data, so with rank 3, -1 is axis 2 and 3 is
  // outside. The interval 0..6 becomes 0..4, written "..4".
  const row rows[] = {
      {"[4,16,32]", {1, 2}, false, {}, "[4,16,17,2]", nullptr},
      {"[4,16,32]", {2, 1}, false, {}, "[4,9,32,2]", nullptr},
      {"[4,16,32]", {1, 2}, true, {-1, 20}, "[4,16,11,2]", nullptr},
      {"[4,16,32]", {1, 2}, true, {8, -1}, "[4,8,17,2]", nullptr},
      {"[4,16,32]", {}, false, {}, "[?,?,?,2]", nullptr},
      {"[4,16,32]", {1, 2}, true, {}, "[4,16,?,2]", nullptr},
      {"[4,16,32]", {-1}, false, {}, "[4,16,17,2]", nullptr},
      {"...", {1, 2}, false, {}, "...", nullptr},
      {"[4,16,?]", {2}, false, {}, "[4,16,?,2]", nullptr},
      {"[4,16,0..6]", {2}, false, {}, "[4,16,..4,2]", nullptr},
      {"[4,16,32]", {1, 1}, false, {}, nullptr, "distinct"},
      {"[4,16,32]", {3}, false, {}, nullptr, "outside"},
      {"[4,16,32]", {0, 1, 2, 0}, false, {}, nullptr, "more axes"},
      {"[4,16,32]", {1, 2}, true, {-5, 3}, nullptr, "a signal size is a length or -1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + (r.expected ? r.expected : " rejected"));
    // A fresh node is built per call, since rejected rows need one attempt for the message and
    // another for the error type.
    auto make = [&] {
      auto data = input_of(core::element_type_f32, ps(r.data));
      auto axes = r.axes.empty() ? input_of(core::element_type_i64, ps("[2]")) : list_constant(r.axes);
      if (!r.with_sizes) return make_real_spectral_transform_op(data, axes);
      auto sizes = r.sizes.empty() ? input_of(core::element_type_i64, ps("[2]")) : list_constant(r.sizes);
      return make_real_spectral_transform_op(data, axes, sizes);
    };
    if (r.expected == nullptr) {
      const std::string message = error_text([&] { make(); });
      EXPECT_NE(message.find(r.message), std::string::npos) << message;
      EXPECT_THROW(make(), graph::node_check_error);
    } else {
      auto node = make();
      EXPECT_EQ(text(node->output_partial_shape(0)), r.expected);
      EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    }
  }
}

// The half-spectrum shape against numpy's rfftn over the lengths 1, 2, 7, 8 and 64, with and
// without signal sizes, the last listed axis being the halved one.
TEST(RealSpectralTransformOpTest, ShapesMatchNumpyRfftn) {
  // Where numpy is missing the test is skipped, not failed; the fixed table above still covers the
  // rule.
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct row {
    std::vector<std::int64_t> data;
    std::vector<std::int64_t> axes;
    std::vector<std::int64_t> sizes;  // empty: two inputs
  };
  // Sizes pair up with axes by position, not by axis number. For data {64, 2} with axes {1, 0} and
  // sizes {7, 8}, axis 1 becomes 7, and axis 0 becomes 8 and is then halved to 5, giving [5,7,2].
  const std::vector<row> rows = {
      {{1}, {0}, {}},
      {{2}, {0}, {}},
      {{7}, {0}, {}},
      {{8}, {0}, {}},
      {{64}, {0}, {}},
      {{3, 7}, {0, 1}, {}},
      {{8, 64}, {1, 0}, {}},
      {{2, 7, 8}, {2}, {}},
      {{7, 8}, {0, 1}, {64, 1}},
      {{64, 2}, {1, 0}, {7, 8}},
      {{8}, {0}, {2}},
      {{1, 64}, {0, 1}, {2, 7}},
  };
  // All rows go into one program that prints a line per row, so numpy has to be run just once.
  std::ostringstream program;
  for (const row& r : rows) {
    program << "x = np.zeros(" << python_list(r.data) << ")\n";
    if (r.sizes.empty()) {
      // numpy returns complex elements, while the node stores each as a pair, so the 2 is appended
      // to numpy's shape by hand.
      program << "out(list(np.fft.rfftn(x, axes=" << python_list(r.axes) << ").shape) + [2])\n";
    } else {
      program << "out(list(np.fft.rfftn(x, s=" << python_list(r.sizes) << ", axes=" << python_list(r.axes)
              << ").shape) + [2])\n";
    }
  }
  const std::vector<std::string> lines = run_numpy_program(program.str());
  // The lines are matched to rows by index, so a missing line must stop the test before the loop
  // reads past the end.
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    std::vector<std::int64_t> expected;
    // The parsed values are doubles; lengths this small convert back to integers exactly.
    for (double v : parse_numpy_line(lines[i]).values) expected.push_back(static_cast<std::int64_t>(v));
    auto data = input_of(core::element_type_f32, core::partial_shape_from_lengths(r.data));
    auto node = r.sizes.empty()
                    ? make_real_spectral_transform_op(data, list_constant(r.axes))
                    : make_real_spectral_transform_op(data, list_constant(r.axes), list_constant(r.sizes));
    EXPECT_EQ(text(node->output_partial_shape(0)), text(core::partial_shape_from_lengths(expected)))
        << lines[i];
  }
}

TEST(RealSpectralTransformOpTest, ElementTypesAndInputCounts) {
  auto data = [](core::element_type t) { return input_of(t, ps("[4,16,32]")); };
  EXPECT_EQ(make_real_spectral_transform_op(data(core::element_type_f16), list_constant({1, 2}))
                ->output_element_type(0),
            core::element_type_f16);
  // Types that are still dynamic are accepted on all three inputs, as they may turn out valid
  // later.
  EXPECT_NO_THROW(make_real_spectral_transform_op(data(core::element_type_dynamic),
                                                  input_of(core::element_type_dynamic, ps("[2]")),
                                                  input_of(core::element_type_dynamic, ps("[2]"))));
  // Each row has one bad type, so the error cannot come from another input.
  const struct {
    core::element_type data, axes, sizes;
  } rejected[] = {
      {core::element_type_f64, core::element_type_i64, core::element_type_i64},
      {core::element_type_i32, core::element_type_i64, core::element_type_i64},
      {core::element_type_f32, core::element_type_f32, core::element_type_i64},
      {core::element_type_f32, core::element_type_i64, core::element_type_u8},
  };
  for (const auto& r : rejected) {
    EXPECT_THROW(make_real_spectral_transform_op(data(r.data), input_of(r.axes, ps("[2]")),
                                                 input_of(r.sizes, ps("[2]"))),
                 graph::node_check_error);
  }
  // The shape rule on its own: one or four input shapes.
  auto node = make_real_spectral_transform_op(data(core::element_type_f32), list_constant({1, 2}));
  // The make function takes two or three inputs, so counts of one and four can be tried just by
  // calling the shape function itself.
  EXPECT_THROW(half_spectrum_shape_infer(*node, {ps("[4]")}, empty_tensor_accessor()),
               graph::node_check_error);
  EXPECT_THROW(
      half_spectrum_shape_infer(*node, {ps("[4]"), ps("[1]"), ps("[1]"), ps("[1]")}, empty_tensor_accessor()),
      graph::node_check_error);
  // An empty axes list names no axis to halve.
  EXPECT_THROW(make_real_spectral_transform_op(data(core::element_type_f32), list_constant({})),
               graph::node_check_error);
}

TEST(RealSpectralTransformOpTest, CopyAndFactory) {
  auto two = make_real_spectral_transform_op(input_of(core::element_type_f32, ps("[4,16,32]")),
                                             list_constant({1, 2}));
  // Axis 1 of the new data has length 8, which gives 8 / 2 + 1 = 5.
  auto copied = two->clone_on_inputs({input_of(core::element_type_f32, ps("[3,8]")), list_constant({1})});
  EXPECT_EQ(copied->input_count(), 2u);
  EXPECT_EQ(text(copied->output_partial_shape(0)), "[3,5,2]");
  // A copy may neither gain a sizes input nor, as below, lose its axes input.
  EXPECT_THROW(two->clone_on_inputs(
                   {input_of(core::element_type_f32, ps("[3,8]")), list_constant({1}), list_constant({4})}),
               core::general_error);
  EXPECT_THROW(two->clone_on_inputs({input_of(core::element_type_f32, ps("[3,8]"))}), core::general_error);
  auto three = make_real_spectral_transform_op(input_of(core::element_type_f32, ps("[4,16,32]")),
                                               list_constant({1, 2}), list_constant({-1, 8}));
  // The new size 10 replaces the data's 8 and is halved to 6.
  auto copied_three = three->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[3,8]")), list_constant({1}), list_constant({10})});
  EXPECT_EQ(text(copied_three->output_partial_shape(0)), "[3,6,2]");
  EXPECT_EQ(real_spectral_transform_op::type_info().parent, &axis_transform_op_base_type_info());
  // Going through sets 1 to 15 pins the first set that holds the operation and shows that the
  // later ones keep it.
  for (std::size_t k = 1; k <= 15; ++k) {
    EXPECT_EQ(op_set_by_number(k).contains(real_spectral_transform_op_type_info()), k >= 9) << k;
  }
  real_spectral_transform_op empty;
  EXPECT_EQ(empty.input_count(), 0u);
}

}  // namespace
}  // namespace inferium::ops
