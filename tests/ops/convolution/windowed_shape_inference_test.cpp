/*
 * Checks how forward and transposed convolution infer output shapes and paddings, mostly through
 * one table of cases. A builder turns a row into a node, and since inference runs during
 * construction, a row shows either an output shape with resolved paddings or an error text.
 * Further tests call the interval arithmetic and axis-count helpers directly, and one swaps the
 * inputs of a finished node to see that the axis count it stored is still enforced.
 */
#include "inferium/ops/convolution/windowed_shape_inference.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/convolution/transposed_convolution_op.hpp"
#include "tests/support/bound_test_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using core::partial_shape_from_text;

// How the transposed operation gets its requested output sizes.
enum class requested_kind { none, constant, bounds, input };

// One row of the table. Rows for forward convolution still fill the transposed fields, but the
// builder ignores them.
struct shape_case {
  const char* name;
  bool transposed;
  const char* data;
  const char* filter;
  // The order here is strides, dilations, begin, end, while the make functions take dilations
  // after the paddings.
  stride_list strides, dilations;
  padding_list begin, end;
  padding_mode mode;
  padding_list output_padding;
  requested_kind requested;
  std::vector<std::int32_t> requested_values;  // constant values, or lower then upper bound halves
  const char* requested_shape;                 // shape of a plain graph input (requested_kind::input)
  const char* want;                            // expected output shape, or nullptr for a failure
  // These hold the paddings after inference, which can differ from those given: same_ modes
  // compute them and valid resets them to zero.
  padding_list want_begin, want_end;           // checked when not empty
  const char* error;                           // part of the failure text
};

// Short names keep the rows readable. The trailing underscore is needed at least here, since
// explicit is a C++ keyword.
constexpr padding_mode explicit_ = padding_mode::explicit_pads;
constexpr padding_mode upper_ = padding_mode::same_upper;
constexpr padding_mode lower_ = padding_mode::same_lower;
constexpr padding_mode valid_ = padding_mode::valid;
constexpr requested_kind none_ = requested_kind::none;

// Forward sizes are floor((data + begin + end - window) / stride) + 1, with window = (filter - 1)
// * dilation + 1. The first row gives (5 + 2 - 3) / 2 + 1 = 3, and the data interval 4..10 with
// window 3 and stride 2 gives 1..4. Transposed sizes are (data - 1) * stride + window - begin -
// end + output padding: 4 + 3 - 2 + 1 = 6 in the output padding row. A negative result, such as 1
// - 10, becomes an unknown dimension. Forward filters list output channels first, transposed ones
// input channels first.
const shape_case shape_cases[] = {
    // Forward convolution.
    {"stride 2 pad 1",
     false,
     "[1,3,5,5]",
     "[8,3,3,3]",
     {2, 2},
     {1, 1},
     {1, 1},
     {1, 1},
     explicit_,
     {},
     none_,
     {},
     "",
     "[1,8,3,3]",
     {1, 1},
     {1, 1},
     ""},
    {"mode 2 odd unit last",
     false,
     "[1,1,5]",
     "[1,1,2]",
     {1},
     {1},
     {},
     {},
     lower_,
     {},
     none_,
     {},
     "",
     "[1,1,5]",
     {0},
     {1},
     ""},
    {"mode 1 odd unit first",
     false,
     "[1,1,5]",
     "[1,1,2]",
     {1},
     {1},
     {},
     {},
     upper_,
     {},
     none_,
     {},
     "",
     "[1,1,5]",
     {1},
     {0},
     ""},
    {"mode 1 stride 2 window 3",
     false,
     "[1,1,7,6]",
     "[1,1,3,3]",
     {2, 2},
     {1, 1},
     {},
     {},
     upper_,
     {},
     none_,
     {},
     "",
     "[1,1,4,3]",
     {1, 1},
     {1, 0},
     ""},
    {"mode 3 ignores given pads",
     false,
     "[1,1,5]",
     "[1,1,3]",
     {1},
     {1},
     {2},
     {2},
     valid_,
     {},
     none_,
     {},
     "",
     "[1,1,3]",
     {0},
     {0},
     ""},
    {"dilation widens the window",
     false,
     "[1,1,7]",
     "[1,1,3]",
     {1},
     {2},
     {0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     "[1,1,3]",
     {},
     {},
     ""},
    {"padded input equal to the window",
     false,
     "[1,1,3]",
     "[1,1,3]",
     {1},
     {1},
     {0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     "[1,1,1]",
     {},
     {},
     ""},
    {"unbounded data stays unbounded",
     false,
     "[1,1,2..]",
     "[1,1,3]",
     {1},
     {1},
     {0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     "[1,1,1..]",
     {},
     {},
     ""},
    {"interval data",
     false,
     "[1,1,4..10]",
     "[1,1,3]",
     {2},
     {1},
     {0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     "[1,1,1..4]",
     {},
     {},
     ""},
    {"derived mode on a dynamic size",
     false,
     "[1,1,?]",
     "[1,1,3]",
     {2},
     {1},
     {},
     {},
     upper_,
     {},
     none_,
     {},
     "",
     "[1,1,?]",
     {0},
     {0},
     ""},
    {"data of unknown rank",
     false,
     "...",
     "[2,3,3,3]",
     {1, 1},
     {1, 1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     "[?,2,1..,1..]",
     {0, 0},
     {0, 0},
     ""},
    {"nothing known", false, "...", "...", {}, {}, {}, {}, explicit_, {}, none_, {}, "", "...", {}, {}, ""},
    {"padded input shorter than the window",
     false,
     "[1,1,2]",
     "[1,1,3]",
     {1},
     {1},
     {0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "is longer than the padded input 2"},
    {"channels differ",
     false,
     "[1,3,5]",
     "[1,2,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "do not match the filter's input channels"},
    {"data rank 2",
     false,
     "[1,3]",
     "[1,3]",
     {},
     {},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Data rank must be 3, 4 or 5"},
    {"data rank 1",
     false,
     "[3]",
     "[1,3,3]",
     {},
     {},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Data rank must be 3, 4 or 5"},
    {"filter rank 0",
     false,
     "...",
     "[]",
     {},
     {},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Filter rank must be at least 2"},
    {"transposed data rank 0",
     true,
     "[]",
     "[1,1,3]",
     {},
     {},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Data rank must be 3, 4 or 5"},
    {"data and filter ranks differ",
     false,
     "[1,3,5]",
     "[1,3,3,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "have incompatible ranks"},
    {"zero stride",
     false,
     "[1,1,5]",
     "[1,1,3]",
     {0},
     {1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Strides must be positive"},
    {"zero dilation",
     false,
     "[1,1,5]",
     "[1,1,3]",
     {1},
     {0},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Dilations must be positive"},
    {"strides of another length",
     false,
     "[1,1,5]",
     "[1,1,3]",
     {1, 1},
     {1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Strides must have one entry per spatial axis"},
    {"paddings of unequal length",
     false,
     "[1,1,5,5]",
     "[1,1,3,3]",
     {1, 1},
     {1, 1},
     {0, 0},
     {0},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "paddings must have one entry per spatial axis"},

    // Transposed convolution.
    {"transposed mode 2 to a requested size",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {2},
     {1},
     {},
     {},
     lower_,
     {0},
     requested_kind::constant,
     {6},
     "",
     "[1,1,6]",
     {1},
     {0},
     ""},
    {"transposed mode 1 to a requested size",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {2},
     {1},
     {},
     {},
     upper_,
     {0},
     requested_kind::constant,
     {6},
     "",
     "[1,1,6]",
     {0},
     {1},
     ""},
    {"transposed output padding",
     true,
     "[1,2,3]",
     "[2,4,3]",
     {2},
     {1},
     {1},
     {1},
     explicit_,
     {1},
     none_,
     {},
     "",
     "[1,4,6]",
     {1},
     {1},
     ""},
    {"transposed derived mode without a size",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {2},
     {1},
     {4},
     {4},
     upper_,
     {0},
     none_,
     {},
     "",
     "[1,1,7]",
     {0},
     {0},
     ""},
    {"transposed negative size is unknown",
     true,
     "[1,1,1]",
     "[1,1,1]",
     {1},
     {1},
     {5},
     {5},
     explicit_,
     {0},
     none_,
     {},
     "",
     "[1,1,?]",
     {},
     {},
     ""},
    {"transposed unbounded data",
     true,
     "[1,1,2..]",
     "[1,1,3]",
     {2},
     {1},
     {0},
     {0},
     explicit_,
     {0},
     none_,
     {},
     "",
     "[1,1,5..]",
     {},
     {},
     ""},
    {"transposed size from value bounds",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {2},
     {1},
     {},
     {},
     explicit_,
     {},
     requested_kind::bounds,
     {4, 8},
     "",
     "[1,1,4..8]",
     {},
     {},
     ""},
    {"transposed size input without a value",
     true,
     "[1,1,3,3]",
     "[1,1,3,3]",
     {1, 1},
     {1, 1},
     {},
     {},
     explicit_,
     {},
     requested_kind::input,
     {},
     "[2]",
     "[1,1,?,?]",
     {},
     {},
     ""},
    {"transposed size input of unknown rank",
     true,
     "[1,1,3,3]",
     "[1,1,3,3]",
     {1, 1},
     {1, 1},
     {},
     {},
     explicit_,
     {},
     requested_kind::input,
     {},
     "...",
     "[1,1,?,?]",
     {},
     {},
     ""},
    {"transposed size input of rank 2",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {},
     requested_kind::input,
     {},
     "[1,1]",
     nullptr,
     {},
     {},
     "must be one-dimensional"},
    {"transposed size of another rank",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {},
     requested_kind::constant,
     {6, 6},
     "",
     nullptr,
     {},
     {},
     "must have one entry per spatial axis"},
    {"transposed channels differ",
     true,
     "[1,2,3]",
     "[3,1,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "do not match the filter's input channels"},
    {"transposed output padding of another length",
     true,
     "[1,1,3]",
     "[1,1,3]",
     {1},
     {1},
     {},
     {},
     explicit_,
     {0, 0},
     none_,
     {},
     "",
     nullptr,
     {},
     {},
     "Output padding must have one entry per spatial axis"},
};

// Makes an input with a shape but no value, so inference can use nothing except the shape.
graph::output_port f32_input(const char* shape) {
  return testing::input_of(core::element_type_f32, partial_shape_from_text(shape));
}

// Turns a row into a node. Invalid rows throw out of this function, so a caller expecting a
// failure must wrap the call itself.
graph::node_ptr build(const shape_case& c) {
  const graph::output_port data = f32_input(c.data);
  const graph::output_port filter = f32_input(c.filter);
  if (!c.transposed) return make_convolution_op(data, filter, c.strides, c.begin, c.end, c.dilations, c.mode);
  // Stays empty when the row requests no size, which later selects the overload without a shape
  // input.
  std::optional<graph::output_port> sizes;
  switch (c.requested) {
    case requested_kind::none:
      break;
    case requested_kind::constant:
      // The value is known at construction, so inference can use it as the exact spatial size.
      // With stride 2 and filter 3, data of 3 would give 7; asking for 6 leaves one unit of
      // padding, expected at the beginning under lower_ and at the end under upper_. The forward
      // rows expect the opposite sides.
      sizes = testing::i32_constant(c.requested_values)->output_port(0);
      break;
    case requested_kind::bounds: {
      // The list must have an even length, with all lower bounds before all upper ones. {4, 8}
      // gives half = 1, so lower is {4}, upper is {8}, and the expected output dimension is 4..8.
      // For two axes the order would be low, low, high, high.
      const std::size_t half = c.requested_values.size() / 2;
      const std::vector<std::int32_t> lower(c.requested_values.begin(), c.requested_values.begin() + half);
      const std::vector<std::int32_t> upper(c.requested_values.begin() + half, c.requested_values.end());
      sizes = testing::bounded_input(lower, upper)->output_port(0);
      break;
    }
    case requested_kind::input:
      // Only the shape of the size input is known here. Its length may confirm the number of axes,
      // but the output sizes stay unknown, as in "[1,1,?,?]". A rank of 2 is an error.
      sizes = testing::input_of(core::element_type_i32, partial_shape_from_text(c.requested_shape));
      break;
  }
  if (sizes) {
    return make_transposed_convolution_op(data, filter, *sizes, c.strides, c.begin, c.end, c.dilations,
                                          c.mode, c.output_padding);
  }
  return make_transposed_convolution_op(data, filter, c.strides, c.begin, c.end, c.dilations, c.mode,
                                        c.output_padding);
}

// Runs the rows one after another. The checks are non-fatal, so a wrong row doesn't hide the
// results of those after it, and the trace prints the row's name.
TEST(WindowedShapeInference, ShapeTable) {
  for (const shape_case& c : shape_cases) {
    SCOPED_TRACE(c.name);
    // A null shape marks a row that must fail, so the node is built inside the try and there is no
    // output to look at afterwards.
    if (c.want == nullptr) {
      try {
        build(c);
        ADD_FAILURE() << "no failure";
      } catch (const core::general_error& e) {
        // The search accepts a match anywhere in the message. An empty error text would match
        // every message, so a failing row needs a real fragment.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    const graph::node_ptr node = build(c);
    // Compares dimension by dimension with bounds included, so 1.. and ? count as different
    // results.
    EXPECT_TRUE(core::partial_shape_equal(node->output_partial_shape(0), partial_shape_from_text(c.want)))
        << node->output_partial_shape(0) << " instead of " << c.want;
    // Both operations derive from this base, which gives one way to read the paddings. The
    // reference cast throws if a node is of another kind.
    const auto& op = dynamic_cast<const windowed_op_base&>(*node);
    // An empty list means the row makes no claim about the paddings, not that they should be
    // empty. Where padding is derived, the row can show the split: data 6, stride 2 and window 3
    // give 3 outputs, which need (3 - 1) * 2 + 3 - 6 = 1 unit, expected at the beginning under
    // upper_.
    if (!c.want_begin.empty()) {
      EXPECT_EQ(op.padding_begin(), c.want_begin);
    }
    if (!c.want_end.empty()) {
      EXPECT_EQ(op.padding_end(), c.want_end);
    }
  }
}

// The helpers work on both ends of an interval, and an unbounded upper end must stay unbounded
// instead of being treated as a large number.
TEST(WindowedShapeInference, DimensionHelpersOnIntervals) {
  const core::dimension unbounded = core::dimension_from_bounds(3, core::interval_unbounded);
  // Rounding up: 5 / 2 becomes 3, zero stays zero, and 3.. divided by 2 becomes 2.. with the open
  // end kept.
  EXPECT_EQ(dimension_ceil_divide(core::dimension_from_length(5), 2), core::dimension_from_length(3));
  EXPECT_EQ(dimension_ceil_divide(core::dimension_from_length(0), 2), core::dimension_from_length(0));
  EXPECT_EQ(dimension_ceil_divide(unbounded, 2), core::dimension_from_bounds(2, core::interval_unbounded));
  // Rounding down at both ends: 3 / 2 = 1 and 9 / 2 = 4.
  EXPECT_EQ(dimension_floor_divide(core::dimension_from_bounds(3, 9), 2), core::dimension_from_bounds(1, 4));
  // Two gaps of 3 between three filter elements, plus one, make a window of 7.
  EXPECT_EQ(dimension_dilated_window(core::dimension_from_length(3), 3), core::dimension_from_length(7));
  // 4 - 5 is below zero for the whole interval, so no valid size remains and the result is a fully
  // unknown dimension.
  EXPECT_EQ(dimension_add_padding(core::dimension_from_length(4), -5), core::dimension{});
  // Here just the lower end drops below zero: 2 - 3 is clamped to 0 while 6 - 3 = 3 is kept.
  EXPECT_EQ(dimension_add_padding(core::dimension_from_bounds(2, 6), -3), core::dimension_from_bounds(0, 3));
  EXPECT_EQ(dimension_add_padding(unbounded, 2), core::dimension_from_bounds(5, core::interval_unbounded));
  // Offsets that would overflow make the bound unknown instead.
  EXPECT_EQ(dimension_add_padding(core::dimension_from_length(core::interval_unbounded - 1), 5),
            core::dimension{});
  // A zero divisor is reported as an error, not passed on to the integer division.
  EXPECT_THROW(dimension_ceil_divide(core::dimension_from_length(4), 0), core::general_error);

  // Pushing onto a shape of unknown rank gives it a known rank of 1; the unknown part isn't kept
  // in front of the new dimension.
  core::partial_shape shape = core::partial_shape_make_dynamic();
  partial_shape_push_dimension(shape, core::dimension_from_length(2));
  EXPECT_TRUE(core::partial_shape_equal(shape, partial_shape_from_text("[2]")));
}

TEST(WindowedShapeInference, LaterInferenceWithFewerAxesIsRejected) {
  auto node = make_convolution_op(f32_input("[1,3,5,5]"), f32_input("[8,3,3,3]"), {1, 1}, {}, {}, {1, 1});
  EXPECT_EQ(node->spatial_axis_count(), 2);
  // The cached count says two spatial axes; a rank-3 data input must not be read past its end.
  node->set_input_source(0, f32_input("[1,3,5]"));
  // The filter is replaced as well, so that the new inputs agree in rank and channels and the
  // stored axis count is the one thing left to disagree with.
  node->set_input_source(1, f32_input("[8,3,3]"));
  try {
    // Inference is run again by hand after both swaps. The swaps stand outside the try, so an
    // error raised there would fail the test.
    node->validate_node();
    ADD_FAILURE() << "no failure";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("spatial axis count 2"), std::string::npos) << e.what();
  }
}

// The count comes from the data rank or, if that is unknown, from the filter rank, less the two
// leading dimensions: rank 4 gives 2 and rank 3 gives 1. With neither known the answer is -1,
// which callers must not use as a length.
TEST(WindowedShapeInference, SpatialAxisCountSources) {
  EXPECT_EQ(
      spatial_axis_count_from_shapes(partial_shape_from_text("[1,2,3,4]"), partial_shape_from_text("..."), 2),
      2);
  EXPECT_EQ(
      spatial_axis_count_from_shapes(partial_shape_from_text("..."), partial_shape_from_text("[1,2,3]"), 2),
      1);
  EXPECT_EQ(spatial_axis_count_from_shapes(partial_shape_from_text("..."), partial_shape_from_text("..."), 2),
            -1);
  // With every shape unknown, the first non-empty attribute list decides.
  auto node = make_convolution_op(f32_input("..."), f32_input("..."), {}, {}, {0, 0, 0}, {});
  // Strides, dilations and begin padding are empty here, so the three end paddings supply the
  // count. The output then has 3 + 2 = 5 dimensions, although both input shapes are unknown.
  EXPECT_EQ(spatial_axis_count_from_attributes(*node), 3);
  EXPECT_TRUE(
      core::partial_shape_equal(node->output_partial_shape(0), partial_shape_from_text("[?,?,1..,1..,1..]")));
  // Unknown ranks are not cached.
  EXPECT_EQ(node->spatial_axis_count(), -1);
}

}  // namespace
}  // namespace inferium::ops
