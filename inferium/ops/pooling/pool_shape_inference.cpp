/*
 * Infers pooling output shapes and the paddings that go with them. pool_shape_infer_steps drives
 * the sequence: it sizes the padding lists, validates the attributes, turns the padding mode into
 * effective paddings, and derives the output dimensions from those paddings. The order matters,
 * because the later steps index every list by spatial axis and divide by the strides without
 * checking again. The padding lists are both input and output, so the caller reads the effective
 * paddings from them afterwards. Lengths not yet known are carried as dynamic dimensions or
 * intervals instead of failing, and broken rules are reported through INFERIUM_NODE_CHECK.
 */
#include "inferium/ops/pooling/pool_shape_inference.hpp"

#include <limits>
#include <sstream>

#include "inferium/ops/convolution/windowed_shape_inference.hpp"

namespace inferium::ops {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// The largest length a signed 64-bit dimension can hold, kept unsigned so that it compares with
// list entries without a sign conversion.
constexpr std::uint64_t i64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr const char* begin_count_text = "Pooling begin paddings must have one entry per window size; got ";
constexpr const char* end_count_text = "Pooling end paddings must have one entry per window size; got ";
constexpr const char* rank_text = "Pooling data must have rank 3, 4 or 5; got shape ";
constexpr const char* stride_count_text = "Pooling strides must have one entry per window size; got ";
constexpr const char* dilation_count_text = "Pooling dilations must have one entry per window size; got ";
constexpr const char* spatial_count_text = "Pooling data must have two axes more than the window sizes, ";
constexpr const char* zero_stride_text = "Pooling strides must be positive and fit in 64 signed bits; got ";
constexpr const char* zero_dilation_text = "Pooling dilations must be positive; got ";
constexpr const char* clipped_rounding_text =
    "This pooling operation does not accept the clipped ceiling rounding";
constexpr const char* batch_text = "Pooling data must have a positive batch size";
constexpr const char* channel_text = "Pooling data must have a positive channel count";
constexpr const char* zero_window_text = "Pooling dilated window is 0 on spatial axis ";
constexpr const char* window_overflow_text =
    "Pooling dilated window does not fit in 64 bits on spatial axis ";
// Joined with the two texts below into one message, such as "Pooling dilated window 5 is larger
// than the padded input 4 on spatial axis 0".
constexpr const char* window_fit_text = "Pooling dilated window ";
constexpr const char* window_fit_second_text = " is larger than the padded input ";
constexpr const char* axis_text = " on spatial axis ";
constexpr const char* padding_overflow_text = "Pooling paddings are too large on spatial axis ";

// Formats a list for check messages, for example {2,0}; an empty list gives {}.
std::string list_text(const pool_size_list& list) {
  std::ostringstream out;
  out << '{';
  for (std::size_t i = 0; i < list.size(); ++i) out << (i ? "," : "") << list[i];
  out << '}';
  return out.str();
}

// The window attributes with the node's own padding lists swapped for the effective ones.
core::dimension length_dimension(std::uint64_t v) {
  // A value beyond the signed range becomes a fully dynamic dimension, since the cast would
  // otherwise turn it negative.
  return v > i64_max ? core::dimension{} : core::dimension_from_length(static_cast<std::int64_t>(v));
}

// lo or hi plus one when a window starting at value * stride still starts inside the begin-padded
// input of `length` elements; -1 marks an empty interval end and is left as it is.
std::int64_t clipped_end(std::int64_t value, std::uint64_t stride, std::uint64_t pad_begin,
                         std::int64_t length) {
  if (value < 0) return value;
  // Both factors are below 2^63, so the product can exceed 64 bits but always fits in 128.
  const __int128 start = static_cast<__int128>(value) * static_cast<__int128>(stride);
  const __int128 last = static_cast<__int128>(pad_begin) + static_cast<__int128>(length) - 1;
  // With length 4, begin padding 1, stride 5 and value 1, the window would start at 5, past the
  // last input position 1 + 4 - 1 = 4, so the result stays 1 where plain ceiling rounding gives 2.
  // The limit test keeps the increment from overflowing.
  if (start <= last && value < std::numeric_limits<std::int64_t>::max()) return value + 1;
  return value;
}

// Turns the rounded-up quotient q into an output length. It takes the place of the unconditional
// plus one of the other rounding types, and handles each end of an interval separately with the
// matching end of the input length d.
core::dimension ceil_clipped_dimension(const core::dimension& q, std::uint64_t stride,
                                       const core::dimension& d, std::uint64_t pad_begin) {
  const std::int64_t lo =
      clipped_end(core::dimension_min_length(q), stride, pad_begin, core::dimension_min_length(d));
  // The caller has already checked that the padded length is static here, so the lower end is the
  // exact result.
  if (core::dimension_is_static(d)) return core::dimension_from_length(lo);
  if (d.interval.max == core::interval_unbounded)
    return core::dimension_from_bounds(lo, core::interval_unbounded);
  const std::int64_t hi = clipped_end(core::dimension_max_length(q), stride, pad_begin, d.interval.max);
  return core::dimension_from_bounds(lo, hi);
}

}  // namespace

// Fills an empty list with k ones, meaning undilated windows. pool_shape_infer_steps takes its
// dilations as const and requires k entries, so an empty list has to be filled before that call.
void default_unit_dilations(pool_size_list& dilations, std::size_t k) {
  if (dilations.empty()) dilations.assign(k, 1);
}

// The span of a window including its gaps, (kernel - 1) * dilation + 1: kernel 3 with dilation 2
// covers 5 elements. Overflow in either operation fails the check; the axis serves only the
// message.
std::uint64_t pool_dilated_window(const graph::node_base& node, std::uint64_t kernel, std::uint64_t dilation,
                                  std::size_t axis) {
  // A window size of 0 would wrap in kernel - 1. The returned maximum exceeds any signed length,
  // so the fit check rejects it on a static axis, and an axis of unknown length gets a dynamic
  // output.
  if (kernel == 0) return u64_max;
  std::uint64_t product = 0;
  std::uint64_t window = 0;
  INFERIUM_NODE_CHECK(
      node,
      !__builtin_mul_overflow(kernel - 1, dilation, &product) && !__builtin_add_overflow(product, 1, &window),
      window_overflow_text, axis);
  return window;
}

void pool_attributes_validate(const graph::node_base& node, const pool_window_attributes& attributes,
                              const core::partial_shape& input, const pool_size_list& dilations) {
  const std::size_t k = attributes.kernel.size();
  const core::dimension rank = core::partial_shape_rank(input);
  // The test is compatibility, not equality, so a rank that is still unknown can pass;
  // pool_output_shape_infer handles that case.
  INFERIUM_NODE_CHECK(node,
                      core::dimension_compatible(rank, core::dimension_from_length(3)) ||
                          core::dimension_compatible(rank, core::dimension_from_length(4)) ||
                          core::dimension_compatible(rank, core::dimension_from_length(5)),
                      rank_text, input);
  INFERIUM_NODE_CHECK(node, attributes.strides.size() == k, stride_count_text, attributes.strides.size());
  INFERIUM_NODE_CHECK(node, dilations.size() == k, dilation_count_text, dilations.size());
  // Together with the rank check this limits k to 1, 2 or 3, and it makes the spatial axis count
  // equal to the list sizes, which the later loops rely on for indexing.
  if (core::partial_shape_rank_is_static(input)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(input) == k + 2, spatial_count_text,
                        "window sizes: ", k);
  }
  // Zero would break the modulo and the division further on. The upper bound allows the cast to a
  // signed stride and keeps m % s + s - 1 within 64 bits.
  for (std::uint64_t s : attributes.strides)
    INFERIUM_NODE_CHECK(node, s != 0 && s <= i64_max, zero_stride_text, list_text(attributes.strides));
  // Dilations have no upper bound here, because pool_dilated_window catches a product that is too
  // large.
  for (std::uint64_t d : dilations)
    INFERIUM_NODE_CHECK(node, d != 0, zero_dilation_text, list_text(dilations));
}

void pool_attributes_validate_strict(const graph::node_base& node, const pool_window_attributes& attributes,
                                     const core::partial_shape& input, const pool_size_list& dilations) {
  // The common rules run first, so their failures are reported ahead of the rounding type.
  pool_attributes_validate(node, attributes, input, dilations);
  INFERIUM_NODE_CHECK(node, attributes.rounding != pool_rounding_type::ceil_trunc, clipped_rounding_text);
}

// Writes the effective paddings for the mode into the two lists. The strides must already be
// validated and the dilations must have one entry per window size. With an automatic mode and an
// unknown rank the lists keep the values they came with.
void pool_auto_padding_compute(const graph::node_base& node, const pool_window_attributes& attributes,
                               const core::partial_shape& input, const pool_size_list& dilations,
                               pool_size_list& pads_begin, pool_size_list& pads_end) {
  const std::size_t k = attributes.kernel.size();
  const padding_mode mode = attributes.mode;
  if (core::partial_shape_rank_is_static(input) &&
      (mode == padding_mode::same_upper || mode == padding_mode::same_lower)) {
    for (std::size_t i = 0; i < k && i < pads_begin.size() && i < pads_end.size(); ++i) {
      const core::dimension& d = core::partial_shape_at(input, static_cast<std::int64_t>(i + 2));
      // The total depends on the input length, so an axis of unknown length gets zeros;
      // pool_spatial_output_dims then makes its output dynamic without using them.
      if (!core::dimension_is_static(d)) {
        pads_begin[i] = 0;
        pads_end[i] = 0;
        continue;
      }
      const auto m = static_cast<std::uint64_t>(core::dimension_length(d));
      const std::uint64_t s = attributes.strides[i];
      const std::uint64_t dk = pool_dilated_window(node, attributes.kernel[i], dilations[i], i);
      // (m + s - 1) mod s without overflow; s fits in 63 bits after validation.
      const std::uint64_t r = (m % s + s - 1) % s;
      // The least padding that yields ceil(m / s) windows. For m = 8, s = 2 and dk = 3, r is 1 and
      // the total is 3 - 1 - 1 = 1, giving (8 + 1 - 3) / 2 + 1 = 4 windows. When the last stride
      // step already covers the window, the total is 0 instead of wrapping below zero.
      const std::uint64_t total = dk - 1 > r ? dk - 1 - r : 0;
      const std::uint64_t small = total / 2;
      const std::uint64_t large = total - small;
      pads_begin[i] = mode == padding_mode::same_upper ? large : small;
      pads_end[i] = mode == padding_mode::same_upper ? small : large;
    }
    return;
  }
  // Any paddings passed in are discarded in this mode.
  if (mode == padding_mode::valid) {
    std::fill(pads_begin.begin(), pads_begin.end(), 0);
    std::fill(pads_end.begin(), pads_end.end(), 0);
    return;
  }
  if (mode == padding_mode::explicit_pads) {
    // The copy is skipped when the caller passes the attribute list itself as the output.
    // Otherwise it stops at the shorter list, so an empty attribute list leaves the zeros set by
    // pool_shape_infer_steps.
    if (&pads_begin != &attributes.pads_begin)
      for (std::size_t i = 0; i < pads_begin.size() && i < attributes.pads_begin.size(); ++i)
        pads_begin[i] = attributes.pads_begin[i];
    if (&pads_end != &attributes.pads_end)
      for (std::size_t i = 0; i < pads_end.size() && i < attributes.pads_end.size(); ++i)
        pads_end[i] = attributes.pads_end[i];
  }
}

// Appends one dimension per spatial axis to output, which must already hold batch and channels.
// The input rank must be static and the paddings must be the effective ones.
void pool_spatial_output_dims(const graph::node_base& node, const pool_window_attributes& attributes,
                              const core::partial_shape& input, const pool_size_list& pads_begin,
                              const pool_size_list& pads_end, const pool_size_list& dilations,
                              core::partial_shape& output) {
  const std::size_t n = core::partial_shape_static_rank(input) - 2;
  const bool ceiling = attributes.rounding == pool_rounding_type::ceil ||
                       attributes.rounding == pool_rounding_type::ceil_trunc;
  const bool clipped = attributes.rounding == pool_rounding_type::ceil_trunc;
  const bool automatic =
      attributes.mode == padding_mode::same_upper || attributes.mode == padding_mode::same_lower;
  for (std::size_t i = 0; i < n; ++i) {
    const core::dimension& d = core::partial_shape_at(input, static_cast<std::int64_t>(i + 2));
    const bool d_static = core::dimension_is_static(d);
    // Even a bounded interval is dropped here, since the automatic paddings of this axis were not
    // computed.
    if (!d_static && automatic) {
      partial_shape_push_dimension(output, core::dimension{});
      continue;
    }
    std::uint64_t pad_sum = 0;
    // The first test catches wrapping of the unsigned sum, the second a sum that no signed
    // dimension can hold.
    INFERIUM_NODE_CHECK(node,
                        !__builtin_add_overflow(pads_begin[i], pads_end[i], &pad_sum) && pad_sum <= i64_max,
                        padding_overflow_text, i);
    const core::dimension padded = core::dimension_add(d, length_dimension(pad_sum));
    const std::uint64_t dk = pool_dilated_window(node, attributes.kernel[i], dilations[i], i);
    if (d_static) {
      INFERIUM_NODE_CHECK(node, dk != 0, zero_window_text, i, ", window ", dk);
      // A padded length that is no longer static becomes -1, so the next check rejects it.
      const std::int64_t p = core::dimension_is_static(padded) ? core::dimension_length(padded) : -1;
      INFERIUM_NODE_CHECK(node, p >= 0 && static_cast<std::uint64_t>(p) >= dk, window_fit_text, dk,
                          window_fit_second_text, padded, axis_text, i);
    }
    // Reached only on an axis without a static length, because a static one has already passed the
    // check that its padded length is at least dk.
    if (dk > i64_max) {
      // No usable window on an axis of unknown length: nothing is known about the output.
      partial_shape_push_dimension(output, core::dimension{});
      continue;
    }
    core::dimension q =
        core::dimension_subtract(padded, core::dimension_from_length(static_cast<std::int64_t>(dk)));
    const auto s = static_cast<std::int64_t>(attributes.strides[i]);
    // The quotient counts the steps after the first window. A padded length of 7 with window 2 and
    // stride 2 leaves 5, which gives 2 steps rounded down or 3 rounded up, so 3 or 4 outputs once
    // the first window is added.
    q = ceiling ? dimension_ceil_divide(q, s) : dimension_floor_divide(q, s);
    // The clipped rounding adds the first window inside clipped_end, and only if the last window
    // starts early enough.
    if (clipped) {
      partial_shape_push_dimension(output,
                                   ceil_clipped_dimension(q, attributes.strides[i], d, pads_begin[i]));
    } else {
      partial_shape_push_dimension(output, core::dimension_add(q, core::dimension_from_length(1)));
    }
  }
}

core::partial_shape pool_output_shape_infer(const graph::node_base& node,
                                            const pool_window_attributes& attributes,
                                            const core::partial_shape& input,
                                            const pool_size_list& pads_begin, const pool_size_list& pads_end,
                                            const pool_size_list& dilations) {
  const std::size_t k = attributes.kernel.size();
  // Without a rank, the number of window sizes still fixes the output rank: k + 2 dynamic
  // dimensions.
  if (!core::partial_shape_rank_is_static(input)) {
    return core::partial_shape_from_dimensions(std::vector<core::dimension>(k + 2));
  }
  const core::dimension& batch = core::partial_shape_at(input, 0);
  const core::dimension& channels = core::partial_shape_at(input, 1);
  // A dynamic batch or channel count passes; only a known length of 0 fails.
  INFERIUM_NODE_CHECK(node, core::dimension_is_dynamic(batch) || core::dimension_length(batch) > 0,
                      batch_text);
  INFERIUM_NODE_CHECK(node, core::dimension_is_dynamic(channels) || core::dimension_length(channels) > 0,
                      channel_text);
  core::partial_shape output =
      core::partial_shape_from_dimensions(std::vector<core::dimension>{batch, channels});
  pool_spatial_output_dims(node, attributes, input, pads_begin, pads_end, dilations, output);
  return output;
}

core::partial_shape pool_shape_infer_steps(const graph::node_base& node,
                                           const pool_window_attributes& attributes,
                                           const core::partial_shape& input, const pool_size_list& dilations,
                                           pool_size_list& pads_begin, pool_size_list& pads_end,
                                           bool strict) {
  const std::size_t k = attributes.kernel.size();
  // Empty lists mean no padding given. They need k entries before the mode is applied, since
  // pool_auto_padding_compute writes into existing entries and never grows a list.
  if (pads_begin.empty()) pads_begin.assign(k, 0);
  if (pads_end.empty()) pads_end.assign(k, 0);
  INFERIUM_NODE_CHECK(node, pads_begin.size() == k, begin_count_text, pads_begin.size());
  INFERIUM_NODE_CHECK(node, pads_end.size() == k, end_count_text, pads_end.size());
  // Validation has to come before the padding computation, which takes a modulo by the stride and
  // indexes strides and dilations by axis.
  if (strict) {
    pool_attributes_validate_strict(node, attributes, input, dilations);
  } else {
    pool_attributes_validate(node, attributes, input, dilations);
  }
  pool_auto_padding_compute(node, attributes, input, dilations, pads_begin, pads_end);
  return pool_output_shape_infer(node, attributes, input, pads_begin, pads_end, dilations);
}

}  // namespace inferium::ops
