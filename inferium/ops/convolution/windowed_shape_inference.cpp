/*
 * Works out the output shapes and the paddings of convolution and transposed convolution when
 * input shapes may be only partly known. convolution_shape_infer and
 * transposed_convolution_shape_infer drive the rest: they settle the number of spatial axes n,
 * zero-fill empty padding lists, check ranks, channels and attribute lengths, resolve the padding
 * mode into the caller's lists, and then append spatial dimensions to a shape that starts with
 * batch and channels. That order matters, because the later steps index strides, dilations and
 * paddings by axis. A count of -1 means that n is not known yet, and sizes that cannot be
 * determined stay dynamic instead of failing.
 */
#include "inferium/ops/convolution/windowed_shape_inference.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

namespace {

using core::dimension;
using core::partial_shape;
// Marks an interval without an upper limit. It is a marker and not a length, so the helpers below
// test for it before doing arithmetic on a bound.
constexpr std::int64_t U = core::interval_unbounded;
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

constexpr const char* too_few_shapes_text =
    "A windowed operation needs at least two input shapes (data and filter)";
constexpr const char* filter_rank_text = "Filter rank must be at least 2; the filter shape is ";
constexpr const char* data_rank_text = "Data rank must be 3, 4 or 5; the data shape is ";
constexpr const char* ranks_first_text = "Data shape ";
constexpr const char* ranks_second_text = " and filter shape ";
constexpr const char* ranks_third_text = " have incompatible ranks";
constexpr const char* channels_first_text = "Data channels ";
constexpr const char* channels_second_text = " do not match the filter's input channels ";
constexpr const char* channels_third_text = "";
constexpr const char* strides_length_text = "Strides must have one entry per spatial axis";
constexpr const char* dilations_length_text = "Dilations must have one entry per spatial axis";
constexpr const char* paddings_length_text = "Begin and end paddings must have one entry per spatial axis";
constexpr const char* zero_stride_text = "Strides must be positive; got ";
constexpr const char* zero_dilation_text = "Dilations must be positive; got ";
constexpr const char* output_padding_length_text = "Output padding must have one entry per spatial axis";
constexpr const char* third_input_rank_text = "The requested output shape input must be one-dimensional";
constexpr const char* requested_rank_text = "The requested output shape must have one entry per spatial axis";
constexpr const char* zero_window_first_text = "Dilated window of length ";
constexpr const char* zero_window_second_text = " at spatial axis ";
constexpr const char* zero_window_third_text = " is empty";
constexpr const char* short_input_first_text = "Dilated window of length ";
constexpr const char* short_input_second_text = " is longer than the padded input ";
constexpr const char* short_input_third_text = " at spatial axis ";
constexpr const char* short_input_fourth_text = "";
constexpr const char* input_rank_first_text = "Input ranks must be the spatial axis count ";
constexpr const char* input_rank_second_text = " plus 2; data shape ";
constexpr const char* input_rank_third_text = ", filter shape ";
constexpr const char* padding_overflow_text = "Paddings of spatial axis ";
constexpr const char* padding_overflow_second_text = " do not fit a 64-bit length";
constexpr const char* divisor_text = "A dimension can only be divided by a positive number; got ";

// Formats a list for error messages, so strides of 2 and 0 read as {2,0}.
std::string list_text(const stride_list& list) {
  std::string text = "{";
  for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + std::to_string(list[i]);
  return text + "}";
}

// The spatial dimensions of a shape: its last n, or n fully dynamic ones for an unknown rank.
std::vector<dimension> spatial_dimensions(const windowed_op_base& op, const partial_shape& shape,
                                          std::size_t n) {
  if (!core::partial_shape_rank_is_static(shape)) return std::vector<dimension>(n);
  const std::vector<dimension>& dims = core::partial_shape_dimensions(shape);
  // Without this check the iterator arithmetic below would step in front of the first element when
  // the shape has fewer than n dimensions.
  INFERIUM_NODE_CHECK(op, dims.size() >= n, input_rank_first_text, n, input_rank_second_text, shape,
                      input_rank_third_text, shape);
  // Counting from the end skips the leading batch and channel entries: {1,3,224,224} with n = 2
  // gives {224,224}.
  return std::vector<dimension>(dims.end() - static_cast<std::ptrdiff_t>(n), dims.end());
}

// Every per-axis list that the output and padding rules index must hold n entries.
void lists_cover(const windowed_op_base& op, std::size_t n, const padding_list& begin,
                 const padding_list& end) {
  // Longer lists pass here, since only indexing up to n - 1 has to be valid. The exact lengths are
  // the business of windowed_attribute_sizes_check.
  INFERIUM_NODE_CHECK(op, op.strides().size() >= n, strides_length_text);
  INFERIUM_NODE_CHECK(op, op.dilations().size() >= n, dilations_length_text);
  INFERIUM_NODE_CHECK(op, begin.size() >= n && end.size() >= n, paddings_length_text);
}

bool rank_static(const partial_shape& s) { return core::partial_shape_rank_is_static(s); }

// Reads one dimension without failing: an unknown rank, or an index past the end, gives a fully
// dynamic dimension. The whole-shape functions rely on this for batch and channels when an input's
// rank is unknown.
dimension dim_or_dynamic(const partial_shape& s, std::int64_t i) {
  if (!rank_static(s) || core::partial_shape_dimensions(s).size() <= static_cast<std::size_t>(i))
    return dimension{};
  return core::partial_shape_at(s, i);
}

// A 128-bit total that must fit a signed 64-bit length.
std::int64_t fit_length(const windowed_op_base& op, __int128 v, std::size_t axis) {
  // The accepted range is symmetric, so the lowest 64-bit value is rejected as well. The test has
  // to come before the cast, which would otherwise drop the high bits without notice.
  INFERIUM_NODE_CHECK(op, v <= int64_max && v >= -int64_max, padding_overflow_text, axis,
                      padding_overflow_second_text);
  return static_cast<std::int64_t>(v);
}

// Splits a padding total over the two ends of an axis. An odd total leaves one extra element, and
// larger_first decides which end gets it: 5 becomes 3 and 2 when it is true, 2 and 3 when it is
// false.
void split_total(std::int64_t total, bool larger_first, std::int64_t& begin, std::int64_t& end) {
  const std::int64_t smaller = total / 2;
  const std::int64_t larger = total - smaller;
  begin = larger_first ? larger : smaller;
  end = larger_first ? smaller : larger;
}

}  // namespace

// ---- dimension helpers ----

dimension dimension_ceil_divide(const dimension& d, std::int64_t divisor) {
  INFERIUM_CHECK(divisor > 0, divisor_text, divisor);
  // An empty interval has no bounds worth dividing, so it is handed back as it is.
  if (core::interval_is_empty(d.interval)) return d;
  // Rounds up as (v - 1) / divisor + 1, because the usual v + divisor - 1 could overflow near the
  // 64-bit limit: 7 by 2 gives 6 / 2 + 1 = 4. Zero needs its own case, since -1 / 2 truncates to 0
  // and the formula would then return 1.
  const auto map = [&](std::int64_t v) { return v == U ? U : (v == 0 ? 0 : (v - 1) / divisor + 1); };
  return {core::interval_make(map(d.interval.min), map(d.interval.max)), nullptr};
}

dimension dimension_floor_divide(const dimension& d, std::int64_t divisor) {
  INFERIUM_CHECK(divisor > 0, divisor_text, divisor);
  if (core::interval_is_empty(d.interval)) return d;
  // Both bounds are rounded down separately and an unbounded end stays unbounded, so 5 or more,
  // divided by 2, becomes 2 or more.
  const auto map = [&](std::int64_t v) { return v == U ? U : v / divisor; };
  return {core::interval_make(map(d.interval.min), map(d.interval.max)), nullptr};
}

// Gives the span a filter covers once its elements are spread out, (d - 1) * dilation + 1: a
// filter of 3 with dilation 2 spans 5. It goes through the dimension operations, so a dynamic
// filter size is handled too. A dilation above the signed maximum is clamped first, because the
// cast would otherwise make it negative.
dimension dimension_dilated_window(const dimension& d, std::uint64_t dilation) {
  const std::int64_t k =
      dilation > static_cast<std::uint64_t>(int64_max) ? int64_max : static_cast<std::int64_t>(dilation);
  const dimension one = core::dimension_from_length(1);
  return core::dimension_add(
      core::dimension_multiply(core::dimension_subtract(d, one), core::dimension_from_length(k)), one);
}

// Shifts a dimension by a signed offset. A bound that is unbounded, overflows or would fall below
// zero is passed on as -1. For 5 to 10 with offset -7, the lower bound becomes -1 and the upper
// one 3.
dimension dimension_add_padding(const dimension& d, std::int64_t offset) {
  if (offset == 0) return d;
  const auto shift = [&](std::int64_t v) -> std::int64_t {
    // This has to precede the addition, or the marker would be shifted as if it were a length.
    if (v == U) return -1;
    std::int64_t r = 0;
    if (__builtin_add_overflow(v, offset, &r) || r < 0) return -1;
    return r;
  };
  const std::int64_t upper = shift(d.interval.max);
  // A static dimension has equal bounds, so the shifted upper bound alone describes the result.
  if (core::interval_is_static(d.interval)) return core::dimension_from_length(upper);
  return core::dimension_from_bounds(shift(d.interval.min), upper);
}

// Appends by rebuilding the shape from a copied list. A shape of unknown rank is treated as having
// no dimensions, so after the call it has a known rank of 1.
void partial_shape_push_dimension(partial_shape& shape, const dimension& d) {
  std::vector<dimension> dims =
      rank_static(shape) ? core::partial_shape_dimensions(shape) : std::vector<dimension>{};
  dims.push_back(d);
  shape = core::partial_shape_from_dimensions(std::move(dims));
}

// ---- spatial-axis counts ----

std::int64_t spatial_axis_count_from_shapes(const partial_shape& data, const partial_shape& filter,
                                            std::int64_t non_spatial_filter_dims) {
  // The data rank takes precedence and the filter is consulted only when that rank is unknown;
  // {1,3,224,224} gives 2. Callers run windowed_minimum_ranks_check first, because a data rank of
  // 1 would give 1 - 2 = -1 and be mistaken for an unknown count.
  if (rank_static(data)) return static_cast<std::int64_t>(core::partial_shape_static_rank(data)) - 2;
  if (rank_static(filter))
    return static_cast<std::int64_t>(core::partial_shape_static_rank(filter)) - non_spatial_filter_dims;
  return -1;
}

// Takes the length of the first non-empty list, in the order strides, dilations, begin paddings,
// end paddings. Disagreement between the lists is not noticed here; windowed_attribute_sizes_check
// compares them with the chosen count later.
std::int64_t spatial_axis_count_from_attributes(const windowed_op_base& op) {
  if (!op.strides().empty()) return static_cast<std::int64_t>(op.strides().size());
  if (!op.dilations().empty()) return static_cast<std::int64_t>(op.dilations().size());
  if (!op.padding_begin().empty()) return static_cast<std::int64_t>(op.padding_begin().size());
  if (!op.padding_end().empty()) return static_cast<std::int64_t>(op.padding_end().size());
  return -1;
}

// Tries the sources of the count in a fixed order: the count stored on the op, the input ranks,
// the requested output shape, then the attributes. The result is -1 when none of them settles it.
std::int64_t transposed_spatial_axis_count(const windowed_op_base& op,
                                           const std::vector<partial_shape>& shapes,
                                           const partial_shape& requested) {
  INFERIUM_NODE_CHECK(op, shapes.size() >= 2, too_few_shapes_text);
  windowed_minimum_ranks_check(op, shapes[0], shapes[1]);
  if (op.spatial_axis_count() != -1) return op.spatial_axis_count();
  const std::int64_t from_shapes = spatial_axis_count_from_shapes(shapes[0], shapes[1], 2);
  if (from_shapes != -1) return from_shapes;
  // Rank 0 is how the caller says that no output shape was requested, so it must not be read as
  // zero spatial axes.
  if (rank_static(requested) && core::partial_shape_static_rank(requested) != 0)
    return static_cast<std::int64_t>(core::partial_shape_static_rank(requested));
  return spatial_axis_count_from_attributes(op);
}

// ---- checks ----

void windowed_data_rank_check(const windowed_op_base& op, const partial_shape& data) {
  // An unknown rank is compatible with all three values and passes. The accepted ranks correspond
  // to one, two or three spatial axes after batch and channels.
  const dimension rank = core::partial_shape_rank(data);
  const bool ok = core::dimension_compatible(rank, core::dimension_from_length(3)) ||
                  core::dimension_compatible(rank, core::dimension_from_length(4)) ||
                  core::dimension_compatible(rank, core::dimension_from_length(5));
  INFERIUM_NODE_CHECK(op, ok, data_rank_text, data);
}

void windowed_minimum_ranks_check(const windowed_op_base& op, const partial_shape& data,
                                  const partial_shape& filter) {
  // Unknown ranks pass. Known ones must at least hold the two leading non-spatial dimensions,
  // which keeps the later subtraction of 2 from going negative.
  const auto long_enough = [](const partial_shape& s) {
    return !rank_static(s) || core::partial_shape_static_rank(s) >= 2;
  };
  INFERIUM_NODE_CHECK(op, long_enough(data), data_rank_text, data);
  INFERIUM_NODE_CHECK(op, long_enough(filter), filter_rank_text, filter);
}

void windowed_input_ranks_check(const windowed_op_base& op, std::int64_t n, const partial_shape& data,
                                const partial_shape& filter) {
  // A known rank has to be exactly the two leading dimensions plus n, for data and filter alike,
  // so n = 2 demands rank 4. An unknown rank cannot contradict n and passes.
  const auto fits = [&](const partial_shape& s) {
    return !rank_static(s) || static_cast<std::int64_t>(core::partial_shape_static_rank(s)) == n + 2;
  };
  INFERIUM_NODE_CHECK(op, fits(data) && fits(filter), input_rank_first_text, n, input_rank_second_text, data,
                      input_rank_third_text, filter);
}

namespace {

// Shared by both kinds of convolution, which differ only in the filter axis that is compared with
// the data channels on axis 1. Compatibility is tested instead of equality, so a dynamic channel
// count that could still match is accepted.
void input_shapes_check(const windowed_op_base& op, const partial_shape& filter, const partial_shape& data,
                        std::int64_t filter_channel_axis) {
  INFERIUM_NODE_CHECK(
      op, core::dimension_compatible(core::partial_shape_rank(data), core::partial_shape_rank(filter)),
      ranks_first_text, data, ranks_second_text, filter, ranks_third_text);
  if (!rank_static(data) || !rank_static(filter)) return;
  // Shapes too short to hold channels are left to the rank checks that follow.
  if (core::partial_shape_static_rank(data) < 2 || core::partial_shape_static_rank(filter) < 2) return;
  const dimension& data_channels = core::partial_shape_at(data, 1);
  const dimension& filter_channels = core::partial_shape_at(filter, filter_channel_axis);
  INFERIUM_NODE_CHECK(op, core::dimension_compatible(data_channels, filter_channels), channels_first_text,
                      data_channels, channels_second_text, filter_channels, channels_third_text);
}

}  // namespace

void convolution_input_shapes_check(const windowed_op_base& op, const partial_shape& filter,
                                    const partial_shape& data) {
  // Input channels sit on filter axis 1 here, so data {1,3,224,224} goes with filter {64,3,7,7}.
  // Axis 0 supplies the output channels in convolution_shape_infer.
  input_shapes_check(op, filter, data, 1);
}

void transposed_input_shapes_check(const windowed_op_base& op, const partial_shape& filter,
                                   const partial_shape& data) {
  // The channel axes are swapped compared with convolution: filter {16,33,3,3} takes 16 data
  // channels and yields 33 output channels.
  input_shapes_check(op, filter, data, 0);
}

void windowed_attribute_sizes_check(const windowed_op_base& op, std::int64_t n,
                                    const padding_list& padding_begin, const padding_list& padding_end) {
  // n must not be -1 at this point, since the cast would turn it into a huge size. Both inference
  // functions return before this call when the count is unknown.
  const auto count = static_cast<std::size_t>(n);
  INFERIUM_NODE_CHECK(op, op.strides().size() == count, strides_length_text);
  INFERIUM_NODE_CHECK(op, op.dilations().size() == count, dilations_length_text);
  INFERIUM_NODE_CHECK(op, padding_begin.size() == count && padding_end.size() == padding_begin.size(),
                      paddings_length_text);
  // A zero stride would later be used as a divisor, and a zero dilation would collapse the filter
  // onto a single element.
  const auto positive = [](const stride_list& l) {
    return std::all_of(l.begin(), l.end(), [](auto v) { return v != 0; });
  };
  INFERIUM_NODE_CHECK(op, positive(op.strides()), zero_stride_text, list_text(op.strides()));
  INFERIUM_NODE_CHECK(op, positive(op.dilations()), zero_dilation_text, list_text(op.dilations()));
}

// Fills only empty lists; one of the wrong length is kept and rejected later by the size check.
// The inference functions take the op as const and cannot supply these defaults, so for n above 0
// this has to run before them if strides or dilations may be empty.
void windowed_default_unit_strides(windowed_op_base& op, std::int64_t n) {
  if (op.strides().empty()) op.set_strides(stride_list(static_cast<std::size_t>(n), 1));
  if (op.dilations().empty()) op.set_dilations(stride_list(static_cast<std::size_t>(n), 1));
}

// Gives each empty list n zeros, so that the size check and the per-axis writes of the auto
// padding find the entries they need. Non-empty lists keep their contents and length.
void default_zero_paddings(std::int64_t n, padding_list& padding_begin, padding_list& padding_end) {
  if (padding_begin.empty()) padding_begin.assign(static_cast<std::size_t>(n), 0);
  if (padding_end.empty()) padding_end.assign(static_cast<std::size_t>(n), 0);
}

// ---- paddings ----

void windowed_auto_padding_compute(const windowed_op_base& op, const partial_shape& data,
                                   const partial_shape& filter, padding_list& padding_begin,
                                   padding_list& padding_end) {
  // Turns the padding mode into numbers in the caller's lists. The two same modes compute a total
  // per axis, valid zeroes the existing entries, and explicit_pads copies the op's attributes.
  const padding_mode mode = op.get_padding_mode();
  if (mode == padding_mode::same_upper || mode == padding_mode::same_lower) {
    // Without both ranks there are no sizes to work from, so the lists keep the values they came
    // in with.
    if (!rank_static(data) || !rank_static(filter)) return;
    const std::size_t n = op.strides().size();
    lists_cover(op, n, padding_begin, padding_end);
    const std::vector<dimension> m_dims = spatial_dimensions(op, data, n);
    const std::vector<dimension> k_dims = spatial_dimensions(op, filter, n);
    for (std::size_t i = 0; i < n; ++i) {
      // Zero is written, not skipped, so that values left in the lists by an earlier call do not
      // survive on an axis whose size is now dynamic.
      if (!core::dimension_is_static(k_dims[i]) || !core::dimension_is_static(m_dims[i])) {
        padding_begin[i] = 0;
        padding_end[i] = 0;
        continue;
      }
      // The arithmetic uses 128 bits because (k - 1) * dilation can exceed 64 bits. Only the final
      // total has to fit, which fit_length checks.
      const __int128 k = core::dimension_length(k_dims[i]);
      const __int128 m = core::dimension_length(m_dims[i]);
      const __int128 s = op.strides()[i];
      INFERIUM_NODE_CHECK(op, s > 0, zero_stride_text, list_text(op.strides()));
      // An empty filter gets a window of -1, which makes the total below come out as 0.
      const __int128 w = k >= 1 ? (k - 1) * static_cast<__int128>(op.dilations()[i]) + 1 : -1;
      // The remainder is how many elements lie after the start of the last window, and the rest of
      // that window must be padding. With m = 224, k = 3, dilation 1 and stride 2, w is 3, the
      // remainder is 225 % 2 = 1 and the total is 3 - 1 - 1 = 1. Adding s - 1 instead of
      // subtracting 1 keeps the left operand non-negative for m = 0.
      const std::int64_t total = fit_length(op, std::max<__int128>(0, w - 1 - ((s - 1 + m) % s)), i);
      split_total(total, mode == padding_mode::same_upper, padding_begin[i], padding_end[i]);
    }
  } else if (mode == padding_mode::valid) {
    std::fill(padding_begin.begin(), padding_begin.end(), 0);
    std::fill(padding_end.begin(), padding_end.end(), 0);
  } else if (mode == padding_mode::explicit_pads) {
    // This replaces the lists completely, including any zeros filled in before, so their lengths
    // are now those of the attributes. windowed_output_dimension_infer therefore checks the
    // lengths again before indexing.
    padding_begin = op.padding_begin();
    padding_end = op.padding_end();
  }
}

// Works backwards from a requested output size to the padding that produces it. That needs a same
// mode, a third input and known ranks for data and filter; otherwise the same and valid modes give
// zeros. Explicit paddings are copied from the op.
void transposed_auto_padding_compute(const windowed_transposed_base& op,
                                     const std::vector<partial_shape>& shapes, const partial_shape& requested,
                                     padding_list& padding_begin, padding_list& padding_end) {
  const padding_mode mode = op.get_padding_mode();
  if (mode == padding_mode::explicit_pads) {
    padding_begin = op.padding_begin();
    padding_end = op.padding_end();
    return;
  }
  if (mode != padding_mode::same_upper && mode != padding_mode::same_lower && mode != padding_mode::valid)
    return;
  const bool derive =
      mode != padding_mode::valid && shapes.size() >= 3 && rank_static(shapes[0]) && rank_static(shapes[1]);
  if (!derive) {
    std::fill(padding_begin.begin(), padding_begin.end(), 0);
    std::fill(padding_end.begin(), padding_end.end(), 0);
    return;
  }
  const std::size_t n = op.strides().size();
  lists_cover(op, n, padding_begin, padding_end);
  INFERIUM_NODE_CHECK(op, op.output_padding().size() >= n, output_padding_length_text);
  const std::vector<dimension> m_dims = spatial_dimensions(op, shapes[0], n);
  const std::vector<dimension> k_dims = spatial_dimensions(op, shapes[1], n);
  // A requested shape of unknown rank (or too short) has no static sizes.
  const bool requested_known = rank_static(requested) && core::partial_shape_static_rank(requested) >= n;
  for (std::size_t i = 0; i < n; ++i) {
    const bool sizes_static =
        requested_known && core::dimension_is_static(m_dims[i]) && core::dimension_is_static(k_dims[i]) &&
        core::dimension_is_static(core::partial_shape_at(requested, static_cast<std::int64_t>(i)));
    if (!sizes_static) {
      padding_begin[i] = 0;
      padding_end[i] = 0;
      continue;
    }
    const __int128 m = core::dimension_length(m_dims[i]);
    const __int128 k = core::dimension_length(k_dims[i]);
    const __int128 o =
        core::dimension_length(core::partial_shape_at(requested, static_cast<std::int64_t>(i)));
    const __int128 window = (std::max<__int128>(k - 1, 0)) * static_cast<__int128>(op.dilations()[i]) + 1;
    // This is the unpadded output size minus the requested one. With m = 4, stride 2, k = 3,
    // dilation 1, no output padding and a requested size of 8, it is 3 * 2 + 3 - 8 = 1.
    const __int128 raw = (std::max<__int128>(m - 1, 0)) * static_cast<__int128>(op.strides()[i]) + window +
                         op.output_padding()[i] - o;
    // A request larger than the unpadded output gives a negative difference, which counts as no
    // padding.
    const std::int64_t total = fit_length(op, std::max<__int128>(0, raw), i);
    split_total(total, mode == padding_mode::same_lower, padding_begin[i], padding_end[i]);
  }
}

// ---- output dimensions ----

void windowed_output_dimension_infer(const windowed_op_base& op, const partial_shape& data,
                                     const partial_shape& filter, const padding_list& padding_begin,
                                     const padding_list& padding_end, partial_shape& output) {
  // Appends one dimension per stride entry to output, which must already hold batch and channels.
  const std::size_t n = op.strides().size();
  const std::vector<dimension> data_dims = spatial_dimensions(op, data, n);
  const std::vector<dimension> filter_dims = spatial_dimensions(op, filter, n);
  const padding_mode mode = op.get_padding_mode();
  // In the same modes the output depends only on data size and stride, 224 by 2 giving 112. The
  // padding lists are not read, so the result also holds for axes where a dynamic size left the
  // paddings at zero.
  if (mode == padding_mode::same_upper || mode == padding_mode::same_lower) {
    for (std::size_t i = 0; i < n; ++i) {
      INFERIUM_NODE_CHECK(op, op.strides()[i] != 0, zero_stride_text, list_text(op.strides()));
      // The stride is clamped because casting a value above the signed maximum would produce a
      // negative divisor, which the division helpers reject.
      const std::int64_t s = op.strides()[i] > static_cast<std::uint64_t>(int64_max)
                                 ? int64_max
                                 : static_cast<std::int64_t>(op.strides()[i]);
      partial_shape_push_dimension(output, dimension_ceil_divide(data_dims[i], s));
    }
    return;
  }
  lists_cover(op, n, padding_begin, padding_end);
  for (std::size_t i = 0; i < n; ++i) {
    INFERIUM_NODE_CHECK(op, op.strides()[i] != 0, zero_stride_text, list_text(op.strides()));
    std::int64_t pad_sum = 0;
    // The two paddings may each fit 64 bits while their sum does not, so the addition itself is
    // checked.
    INFERIUM_NODE_CHECK(op, !__builtin_add_overflow(padding_begin[i], padding_end[i], &pad_sum),
                        padding_overflow_text, i, padding_overflow_second_text);
    const dimension padded = core::dimension_add(data_dims[i], core::dimension_from_length(pad_sum));
    const dimension window = dimension_dilated_window(filter_dims[i], op.dilations()[i]);
    // Window and input are compared only when both are exact; for a range, some of the possible
    // sizes may still be valid. Requiring p >= w keeps the difference below from going negative,
    // where the truncating division would hide the error.
    if (core::dimension_is_static(padded) && core::dimension_is_static(window)) {
      const std::int64_t w = core::dimension_length(window);
      const std::int64_t p = core::dimension_length(padded);
      INFERIUM_NODE_CHECK(op, w != 0, zero_window_first_text, w, zero_window_second_text, i,
                          zero_window_third_text);
      INFERIUM_NODE_CHECK(op, p >= 0 && p >= w, short_input_first_text, w, short_input_second_text, p,
                          short_input_third_text, i, short_input_fourth_text);
    }
    const dimension diff = core::dimension_subtract(padded, window);
    const std::int64_t s = op.strides()[i] > static_cast<std::uint64_t>(int64_max)
                               ? int64_max
                               : static_cast<std::int64_t>(op.strides()[i]);
    // Counts the whole strides that fit after the first window; the 1 added below is that first
    // window. Data 224 with paddings 3 and 3, filter 7 and stride 2 gives 230 - 7 = 223, then 111,
    // then 112.
    dimension q;
    if (core::dimension_is_static(diff)) {
      q = core::dimension_from_length(core::dimension_length(diff) / s);
    } else {
      q = dimension_floor_divide(diff, s);
    }
    partial_shape_push_dimension(output, core::dimension_add(q, core::dimension_from_length(1)));
  }
}

// Computes (data - 1) * stride + window + output padding - both paddings for each axis. Data 112,
// stride 2, filter 3, paddings 1 and 1 and output padding 1 give 222 + 3 + 1 - 2 = 224.
void transposed_output_dimension_infer(const windowed_transposed_base& op, const partial_shape& data,
                                       const partial_shape& filter, const padding_list& padding_begin,
                                       const padding_list& padding_end, partial_shape& output) {
  const std::size_t n = op.strides().size();
  lists_cover(op, n, padding_begin, padding_end);
  INFERIUM_NODE_CHECK(op, op.output_padding().size() >= n, output_padding_length_text);
  const std::vector<dimension> data_dims = spatial_dimensions(op, data, n);
  const std::vector<dimension> filter_dims = spatial_dimensions(op, filter, n);
  const dimension one = core::dimension_from_length(1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = op.strides()[i] > static_cast<std::uint64_t>(int64_max)
                               ? int64_max
                               : static_cast<std::int64_t>(op.strides()[i]);
    const dimension base = core::dimension_add(
        core::dimension_multiply(core::dimension_subtract(data_dims[i], one), core::dimension_from_length(s)),
        dimension_dilated_window(filter_dims[i], op.dilations()[i]));
    // The adjustments are summed in 128 bits and applied in one step. Applied one by one, a
    // subtraction could push a bound below zero even though the final size is valid.
    const __int128 offset = static_cast<__int128>(op.output_padding()[i]) - padding_begin[i] - padding_end[i];
    partial_shape_push_dimension(output, dimension_add_padding(base, fit_length(op, offset, i)));
  }
}

// ---- whole shapes ----

std::vector<partial_shape> convolution_shape_infer(const windowed_op_base& op,
                                                   const std::vector<partial_shape>& shapes,
                                                   padding_list& padding_begin, padding_list& padding_end) {
  INFERIUM_NODE_CHECK(op, shapes.size() >= 2, too_few_shapes_text);
  const partial_shape& data = shapes[0];
  const partial_shape& filter = shapes[1];
  windowed_minimum_ranks_check(op, data, filter);
  // The count stored on the op wins, then the input ranks, then the attribute lengths. The minimum
  // rank check above has to come first, as spatial_axis_count_from_shapes depends on it.
  std::int64_t n = op.spatial_axis_count();
  if (n == -1) n = spatial_axis_count_from_shapes(data, filter, 2);
  if (n == -1) n = spatial_axis_count_from_attributes(op);
  // With no count even the output rank is unknown, so a fully dynamic shape is returned and the
  // padding lists are left untouched.
  if (n == -1) return {core::partial_shape_make_dynamic()};
  default_zero_paddings(n, padding_begin, padding_end);
  convolution_input_shapes_check(op, filter, data);
  // The rank and attribute checks run on every inference, not only the first: a cached count is
  // only trusted while the inputs and attributes still have that many spatial axes.
  windowed_data_rank_check(op, data);
  windowed_input_ranks_check(op, n, data, filter);
  windowed_attribute_sizes_check(op, n, padding_begin, padding_end);
  windowed_auto_padding_compute(op, data, filter, padding_begin, padding_end);
  // Batch comes from the data and channels from filter axis 0. They must be in place before the
  // next call, which appends the spatial sizes behind them: data {1,3,224,224} and 64 filters
  // start the result as {1,64}.
  partial_shape result =
      core::partial_shape_from_dimensions({dim_or_dynamic(data, 0), dim_or_dynamic(filter, 0)});
  windowed_output_dimension_infer(op, data, filter, padding_begin, padding_end, result);
  return {result};
}

// Follows the same steps as convolution_shape_infer, with an optional third input that holds the
// wanted spatial sizes. When it is present, those sizes go straight into the result and the
// paddings are derived to suit them; otherwise the sizes are computed from data, filter and
// paddings.
std::vector<partial_shape> transposed_convolution_shape_infer(const windowed_transposed_base& op,
                                                              const std::vector<partial_shape>& shapes,
                                                              padding_list& padding_begin,
                                                              padding_list& padding_end,
                                                              const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(op, shapes.size() >= 2, too_few_shapes_text);
  const bool has_requested = shapes.size() >= 3;
  // The empty shape has rank 0 and stands for no request; transposed_spatial_axis_count skips it
  // for that reason.
  partial_shape requested = core::partial_shape_make_empty();
  if (has_requested) {
    const partial_shape& third = shapes[2];
    INFERIUM_NODE_CHECK(
        op, core::dimension_compatible(core::partial_shape_rank(third), core::dimension_from_length(1)),
        third_input_rank_text);
    // Three levels of knowledge are tried in turn. A constant input gives the sizes themselves.
    // Failing that, a static input shape still gives their number, so {2} means two unknown sizes.
    // Otherwise not even the rank is known.
    if (auto value = input_constant_as_partial_shape(op, 2, accessor, requested_output_size_range)) {
      requested = std::move(*value);
    } else if (core::partial_shape_is_static(third)) {
      requested = core::partial_shape_dynamic_of_rank(core::partial_shape_at(third, 0));
    } else {
      requested = core::partial_shape_make_dynamic();
    }
  }
  const std::int64_t n = transposed_spatial_axis_count(op, shapes, requested);
  if (n == -1) return {core::partial_shape_make_dynamic()};
  // An explicit request must match the count from whichever source won, because its entries are
  // appended to the result as the spatial dimensions.
  if (has_requested && rank_static(requested)) {
    INFERIUM_NODE_CHECK(op, static_cast<std::int64_t>(core::partial_shape_static_rank(requested)) == n,
                        requested_rank_text);
  }
  default_zero_paddings(n, padding_begin, padding_end);
  const partial_shape& data = shapes[0];
  const partial_shape& filter = shapes[1];
  transposed_input_shapes_check(op, filter, data);
  windowed_data_rank_check(op, data);
  windowed_input_ranks_check(op, n, data, filter);
  windowed_attribute_sizes_check(op, n, padding_begin, padding_end);
  // Output padding gets no default here, so an empty list fails for n above 0. The padding and
  // output steps below index it by axis.
  INFERIUM_NODE_CHECK(op, op.output_padding().size() == static_cast<std::size_t>(n),
                      output_padding_length_text);
  transposed_auto_padding_compute(op, shapes, requested, padding_begin, padding_end);
  partial_shape result =
      core::partial_shape_from_dimensions({dim_or_dynamic(data, 0), dim_or_dynamic(filter, 1)});
  if (!has_requested) {
    transposed_output_dimension_infer(op, data, filter, padding_begin, padding_end, result);
  } else if (rank_static(requested)) {
    for (const dimension& d : core::partial_shape_dimensions(requested))
      partial_shape_push_dimension(result, d);
  } else {
    // The sizes are unknown but their number is not: n fully dynamic spatial dimensions.
    for (std::int64_t i = 0; i < n; ++i) partial_shape_push_dimension(result, dimension{});
  }
  return {result};
}

// Stores the count on the op, separately from inference, which only sees a const op. It is stored
// only when both input ranks are known, because a stored count takes precedence over the shapes in
// later calls, and one guessed from attributes could then conflict with ranks that become known
// afterwards.
void cache_spatial_axis_count(windowed_op_base& op, std::int64_t n,
                              const std::vector<partial_shape>& shapes) {
  if (shapes.size() >= 2 && rank_static(shapes[0]) && rank_static(shapes[1])) op.set_spatial_axis_count(n);
}

}  // namespace inferium::ops
