#include "inferium/ops/pooling/average_pool_shape_inference.hpp"

#include <limits>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/convolution/windowed_shape_inference.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/pooling/pool_window_arithmetic.hpp"

namespace inferium::ops {

namespace {

constexpr const char* shape_count_text = "average pooling has exactly one input shape, not ";
constexpr const char* begin_length_text =
    "the begin paddings must have one entry per spatial axis, they have ";
constexpr const char* end_length_text = "the end paddings must have one entry per spatial axis, they have ";
constexpr const char* rank_text = "pooling data must have rank 3, 4 or 5: ";
constexpr const char* strides_length_text = "the strides must have one entry per spatial axis, they have ";
constexpr const char* dilations_length_text =
    "the dilations must have one entry per spatial axis, they have ";
constexpr const char* spatial_rank_text =
    "the data rank must be the number of spatial axes plus 2; spatial axes: ";
constexpr const char* zero_stride_text = "strides must not be 0: ";
constexpr const char* stride_size_text = "strides must fit 63 bits: ";
constexpr const char* zero_dilation_text = "dilations must not be 0: ";
constexpr const char* kernel_text = "window sizes must be between 1 and 2^63 - 1: ";
constexpr const char* dilated_text = "the dilated window of axis ";
constexpr const char* dilated_middle = " does not fit 63 bits";
constexpr const char* padding_text = "paddings of axis ";
constexpr const char* padding_middle = " do not fit 63 bits";
constexpr const char* ceil_trunc_text =
    "this version of average pooling has no rounding mode that drops the last window";
constexpr const char* batch_text = "the batch dimension must not be 0";
constexpr const char* channels_text = "the channel dimension must not be 0";
constexpr const char* window_zero_text = "the window of axis ";
constexpr const char* window_zero_middle = " is 0: ";
constexpr const char* window_size_text = "the dilated window ";
constexpr const char* window_size_middle = " is larger than the padded input ";
constexpr const char* window_axis_text = " at axis ";
constexpr const char* pad_axis_text = "axis ";
constexpr const char* pad_window_text = ": the dilated window ";
constexpr const char* pad_begin_text = " must be larger than the begin padding ";
constexpr const char* pad_end_text = " and the end padding ";
constexpr const char* pad_tail_text = " when padded positions are excluded";
constexpr const char* v1_tail_text = " (first version)";

std::string list_text(const size_list& values) {
  std::ostringstream out;
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
  return out.str();
}

// (k - 1) * d + 1 for k >= 1; fits 63 bits after the checks.
std::uint64_t dilated_window(std::uint64_t k, std::uint64_t d) { return (k - 1) * d + 1; }

}  // namespace

void pool_attribute_checks(const windowed_op_base_a& op, const core::partial_shape& input,
                           const size_list& dilations, bool accepts_ceil_trunc) {
  const size_list& kernel = op.window_sizes();
  const size_list& strides = op.windowed_op_strides();
  const std::uint64_t n = kernel.size();
  const core::dimension rank = core::partial_shape_rank(input);
  const bool rank_ok = core::dimension_compatible(rank, core::dimension_from_length(3)) ||
                       core::dimension_compatible(rank, core::dimension_from_length(4)) ||
                       core::dimension_compatible(rank, core::dimension_from_length(5));
  INFERIUM_NODE_CHECK(op, rank_ok, rank_text, core::partial_shape_to_text(input));
  INFERIUM_NODE_CHECK(op, strides.size() == n, strides_length_text, strides.size());
  INFERIUM_NODE_CHECK(op, dilations.size() == n, dilations_length_text, dilations.size());
  if (core::partial_shape_rank_is_static(input)) {
    INFERIUM_NODE_CHECK(op, core::partial_shape_static_rank(input) == n + 2, spatial_rank_text, n);
  }
  for (std::uint64_t s : strides) INFERIUM_NODE_CHECK(op, s != 0, zero_stride_text, list_text(strides));
  for (std::uint64_t s : strides) {
    INFERIUM_NODE_CHECK(op, s <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                        stride_size_text, list_text(strides));
  }
  for (std::uint64_t d : dilations) INFERIUM_NODE_CHECK(op, d != 0, zero_dilation_text, list_text(dilations));
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::uint64_t i = 0; i < n; ++i) {
    // A window of 0 has no dilated size, and one beyond 63 bits wraps in the arithmetic below.
    INFERIUM_NODE_CHECK(op, kernel[i] >= 1 && kernel[i] <= largest, kernel_text, list_text(kernel));
    const unsigned __int128 dilated = static_cast<unsigned __int128>(kernel[i] - 1) * dilations[i] + 1;
    INFERIUM_NODE_CHECK(op, dilated <= largest, dilated_text, i, dilated_middle);
  }
  if (!accepts_ceil_trunc) {
    INFERIUM_NODE_CHECK(op, op.windowed_op_rounding_mode() != pool_rounding_type::ceil_trunc,
                        ceil_trunc_text);
  }
}

void pool_resolve_auto_padding(const windowed_op_base_a& op, const core::partial_shape& input,
                               const size_list& dilations, size_list& begin_pads, size_list& end_pads) {
  const padding_mode mode = op.windowed_op_padding_mode();
  switch (mode) {
    case padding_mode::same_upper:
    case padding_mode::same_lower: {
      if (!core::partial_shape_rank_is_static(input)) return;
      const size_list& kernel = op.window_sizes();
      const size_list& strides = op.windowed_op_strides();
      for (std::uint64_t i = 0; i < kernel.size(); ++i) {
        const core::dimension& x = core::partial_shape_dimensions(input)[2 + i];
        std::uint64_t small = 0;
        std::uint64_t large = 0;
        if (core::dimension_is_static(x)) {
          const std::uint64_t w = static_cast<std::uint64_t>(core::dimension_length(x));
          const std::uint64_t s = strides[i];
          const std::uint64_t kd = dilated_window(kernel[i], dilations[i]);
          // The last window starts (w + s - 1) mod s positions before the end of its step.
          const std::uint64_t remainder =
              static_cast<std::uint64_t>((static_cast<unsigned __int128>(w) + s - 1) % s);
          const std::uint64_t total = kd - 1 > remainder ? kd - 1 - remainder : 0;
          small = total / 2;
          large = total - small;
        }
        if (mode == padding_mode::same_lower) {
          begin_pads[i] = small;
          end_pads[i] = large;
        } else {
          begin_pads[i] = large;
          end_pads[i] = small;
        }
      }
      return;
    }
    case padding_mode::valid:
      begin_pads.assign(begin_pads.size(), 0);
      end_pads.assign(end_pads.size(), 0);
      return;
    case padding_mode::explicit_pads:
      if (&begin_pads != &op.windowed_op_begin_pads()) begin_pads = op.windowed_op_begin_pads();
      if (&end_pads != &op.windowed_op_end_pads()) end_pads = op.windowed_op_end_pads();
      return;
  }
}

core::partial_shape pool_output_shape(const windowed_op_base_a& op, const core::partial_shape& input,
                                      const size_list& begin_pads, const size_list& end_pads,
                                      const size_list& dilations, bool accepts_ceil_trunc) {
  const size_list& kernel = op.window_sizes();
  const size_list& strides = op.windowed_op_strides();
  const std::uint64_t n = kernel.size();
  if (!core::partial_shape_rank_is_static(input)) {
    return core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(n + 2)));
  }
  const auto& dims = core::partial_shape_dimensions(input);
  auto above_zero = [](const core::dimension& d) {
    return core::dimension_is_dynamic(d) || core::dimension_length(d) > 0;
  };
  INFERIUM_NODE_CHECK(op, above_zero(dims[0]), batch_text);
  INFERIUM_NODE_CHECK(op, above_zero(dims[1]), channels_text);
  std::vector<core::dimension> out{dims[0], dims[1]};
  const pool_rounding_type rounding = op.windowed_op_rounding_mode();
  const bool round_up = rounding == pool_rounding_type::ceil || rounding == pool_rounding_type::ceil_trunc;
  const bool automatic = op.windowed_op_padding_mode() == padding_mode::same_upper ||
                         op.windowed_op_padding_mode() == padding_mode::same_lower;
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::uint64_t i = 0; i < n; ++i) {
    const core::dimension& x = dims[2 + i];
    if (!core::dimension_is_static(x) && automatic) {
      out.push_back(core::dimension());
      continue;
    }
    INFERIUM_NODE_CHECK(op, begin_pads[i] <= largest / 2 && end_pads[i] <= largest / 2, padding_text, i,
                        padding_middle);
    const core::dimension p = core::dimension_add(
        x, core::dimension_from_length(static_cast<std::int64_t>(begin_pads[i] + end_pads[i])));
    const std::uint64_t kd = dilated_window(kernel[i], dilations[i]);
    if (core::dimension_is_static(p)) {
      const std::uint64_t padded = static_cast<std::uint64_t>(core::dimension_length(p));
      INFERIUM_NODE_CHECK(op, kd != 0, window_zero_text, i, window_zero_middle, kd);
      INFERIUM_NODE_CHECK(op, padded >= kd, window_size_text, kd, window_size_middle, padded,
                          window_axis_text, i);
      if (op.windowed_op_flag() && !(begin_pads[i] < kd && end_pads[i] < kd)) {
        std::ostringstream message;
        if (accepts_ceil_trunc) {
          stream_four_text_uint64_pairs_text(message, pad_axis_text, i, pad_window_text, kd, pad_begin_text,
                                             begin_pads[i], pad_end_text, end_pads[i], pad_tail_text);
        } else {
          stream_four_text_uint64_pairs_two_texts(message, pad_axis_text, i, pad_window_text, kd,
                                                  pad_begin_text, begin_pads[i], pad_end_text, end_pads[i],
                                                  pad_tail_text, v1_tail_text);
        }
        INFERIUM_NODE_CHECK(op, false, message.str());
      }
    }
    core::dimension q =
        core::dimension_subtract(p, core::dimension_from_length(static_cast<std::int64_t>(kd)));
    const std::int64_t stride = static_cast<std::int64_t>(strides[i]);
    q = round_up ? dimension_ceil_divide(q, stride) : dimension_floor_divide(q, stride);
    q = rounding == pool_rounding_type::ceil_trunc
            ? pool_ceil_keep_last_window(q, strides[i], x, begin_pads[i])
            : dimension_plus_one(q);
    out.push_back(q);
  }
  return core::partial_shape_from_dimensions(std::move(out));
}

std::vector<core::partial_shape> average_pool_output_shapes(const windowed_op_base_a& op,
                                                            const std::vector<core::partial_shape>& shapes,
                                                            size_list& begin_pads, size_list& end_pads,
                                                            bool accepts_ceil_trunc) {
  INFERIUM_NODE_CHECK(op, shapes.size() == 1, shape_count_text, shapes.size());
  const std::uint64_t n = op.window_sizes().size();
  const size_list dilations(n, 1);
  if (begin_pads.empty()) begin_pads.assign(n, 0);
  if (end_pads.empty()) end_pads.assign(n, 0);
  INFERIUM_NODE_CHECK(op, begin_pads.size() == n, begin_length_text, begin_pads.size());
  INFERIUM_NODE_CHECK(op, end_pads.size() == n, end_length_text, end_pads.size());
  pool_attribute_checks(op, shapes[0], dilations, accepts_ceil_trunc);
  pool_resolve_auto_padding(op, shapes[0], dilations, begin_pads, end_pads);
  return {pool_output_shape(op, shapes[0], begin_pads, end_pads, dilations, accepts_ceil_trunc)};
}

}  // namespace inferium::ops
