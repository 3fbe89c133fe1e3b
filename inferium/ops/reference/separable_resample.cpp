/*
 * Resizes two axes of an array by filtering along the width and then along the height. For each
 * output index, a coefficient table records which input elements contribute and with what weight;
 * the plane routine builds one table per axis and applies them in turn. The outer kernel passes a
 * single plane straight through, and otherwise transposes the two axes to the end, resamples plane
 * after plane and transposes back. Sums are accumulated in double and converted to the element
 * type after each pass.
 */
#include "inferium/ops/reference/separable_resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/transpose_copy.hpp"

namespace inferium::ops {

namespace {

constexpr const char* axis_count_message = "The separable resize modes resample exactly two axes";
constexpr const char* axis_order_message = "The separable resize modes need the two axes in increasing order";

// Truncates toward zero, so -2.7 gives -2. Clamping first matters because converting an
// out-of-range double to an integer is undefined; 1e12 becomes 2147483647, and both limits are
// exact in a double.
std::int32_t truncate_to_int32(double x) {
  if (std::isnan(x)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::clamp(x, lo, hi));
}

template <typename T>
T store_sum(double sum) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(sum);
  } else {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(sum)) return 0;
    const double rounded = sum >= 0.0 ? sum + 0.5 : sum - 0.5;
    // Clamping before truncation keeps the conversion defined for any sum.
    return static_cast<T>(std::trunc(std::clamp(rounded, lo, hi)));
  }
}

}  // namespace

// The second parameter is ignored; it is there so that the function fits the pointer type held by
// resize_filter.
double triangle_filter(double x, double) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// Two cubic pieces that both reach 0 at |x| = 1, so the curve has no jump there. With a = -0.5, x
// = 0.5 gives 0.5625 and x = 1.5 gives -0.0625; the negative lobe means a weighted sum can
// overshoot the input's range.
double cubic_convolution_filter(double x, double a) {
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

// Fills one window per output index. With input length 4, box 0 to 4, output length 2 and the
// triangle filter of support 1, the scale is 2, the widened support 2 and ksize 5. Output 0 is
// centred at 1, reads elements 0 to 2 with raw weights 0.75, 0.75 and 0.25, and divides them by
// 1.75.
std::int32_t resample_coefficients(std::int64_t input_length, double box_start, double box_end,
                                   std::int64_t output_length, const resize_filter& filter,
                                   std::vector<std::int32_t>& bounds, std::vector<double>& weights) {
  INFERIUM_CHECK(output_length > 0, "The separable resize needs a non-empty output axis, not ",
                 output_length);
  const double scale = (box_end - box_start) / static_cast<double>(output_length);
  // When shrinking, the filter is stretched by the scale so that every input element under an
  // output element contributes. When enlarging, the factor stays 1 and the filter keeps its own
  // width.
  const double filterscale = std::max(1.0, scale);
  const double support = filter.support * filterscale;
  const std::int32_t ksize = 2 * truncate_to_int32(std::ceil(support)) + 1;
  INFERIUM_CHECK(ksize > 0, "The separable resize window of ", ksize, " taps is not usable");
  const auto out = static_cast<std::size_t>(output_length);
  weights.assign(out * static_cast<std::size_t>(ksize), 0.0);
  bounds.assign(2 * out, 0);
  const double ss = 1.0 / filterscale;
  for (std::size_t i = 0; i < out; ++i) {
    // Positions refer to element centres, hence the half added here and again in the filter
    // argument below.
    const double center = box_start + (static_cast<double>(i) + 0.5) * scale;
    std::int32_t start = truncate_to_int32(center - support + 0.5);
    if (start < 0) start = 0;
    std::int64_t end = std::min<std::int64_t>(input_length, truncate_to_int32(center + support + 0.5));
    // A window lying wholly past the input gets count 0 instead of a negative one, and the upper
    // limit ksize keeps the writes inside this output index's row of the table.
    std::int64_t count = std::clamp<std::int64_t>(end - start, 0, ksize);
    double* row = weights.data() + i * static_cast<std::size_t>(ksize);
    double total = 0.0;
    for (std::int64_t x = 0; x < count; ++x) {
      const double w =
          filter.function((static_cast<double>(x + start) - center + 0.5) * ss, filter.coefficient);
      row[x] = w;
      total += w;
    }
    // Dividing by the sum makes windows cut off at an edge still weigh 1 in total, so a constant
    // input stays constant. A zero sum is left alone to avoid dividing by zero.
    if (total != 0.0) {
      for (std::int64_t x = 0; x < count; ++x) row[x] /= total;
    }
    for (std::int64_t x = count; x < ksize; ++x) row[x] = 0.0;
    bounds[2 * i] = start;
    bounds[2 * i + 1] = static_cast<std::int32_t>(count);
  }
  return ksize;
}

// Runs up to two passes over one plane, using only the first box. A pass is skipped when the axis
// keeps its length and the box covers it exactly, for example 5 to 5 with a box from 0 to 5.
template <typename T>
void resample_plane_2d(const T* source, std::int64_t input_width, std::int64_t input_height,
                       std::int64_t output_width, std::int64_t output_height, const resize_filter& filter,
                       const std::vector<resample_box>& boxes, T* destination) {
  INFERIUM_CHECK(!boxes.empty(), "The separable resize needs a source box");
  const resample_box& box = boxes.front();
  // Tested before the input check, so an empty output is accepted even for an empty input.
  if (output_width == 0 || output_height == 0) return;
  INFERIUM_CHECK(input_width > 0 && input_height > 0, "The separable resize input plane is empty");
  const bool horizontal =
      input_width != output_width || box.x0 != 0.0f || box.x1 != static_cast<float>(output_width);
  const bool vertical =
      input_height != output_height || box.y0 != 0.0f || box.y1 != static_cast<float>(output_height);
  std::vector<std::int32_t> bounds_h, bounds_v;
  std::vector<double> weights_h, weights_v;
  const std::int32_t kh =
      resample_coefficients(input_width, box.x0, box.x1, output_width, filter, bounds_h, weights_h);
  const std::int32_t kv =
      resample_coefficients(input_height, box.y0, box.y1, output_height, filter, bounds_v, weights_v);
  // Only the input rows that some vertical window reads are filtered horizontally. For 8 rows, a
  // box from 4 to 8, 2 output rows and the triangle filter, the windows start at 3 and 5 with
  // counts 4 and 3, so first is 3 and rows is 5.
  const std::int64_t first = bounds_v[0];
  const auto last_row = static_cast<std::size_t>(output_height - 1);
  const std::int64_t rows =
      std::max<std::int64_t>(0, bounds_v[2 * last_row] + bounds_v[2 * last_row + 1] - first);
  const auto ow = static_cast<std::size_t>(output_width);
  std::vector<T> temporary(ow * static_cast<std::size_t>(rows), T{});
  const T* vertical_source = source;
  std::int64_t vertical_width = input_width;
  if (horizontal) {
    // The temporary plane begins at input row first, so the window starts are rebased to it;
    // starts 3 and 5 become 0 and 2. Without a horizontal pass the vertical pass reads the source
    // itself and the starts must stay as they are.
    for (std::size_t i = 0; i <= last_row; ++i) bounds_v[2 * i] -= static_cast<std::int32_t>(first);
    for (std::int64_t r = 0; r < rows; ++r) {
      const T* in_row = source + static_cast<std::size_t>(r + first) * static_cast<std::size_t>(input_width);
      for (std::size_t j = 0; j < ow; ++j) {
        const std::int32_t start = bounds_h[2 * j];
        const std::int32_t count = bounds_h[2 * j + 1];
        const double* w = weights_h.data() + j * static_cast<std::size_t>(kh);
        double sum = 0.0;
        for (std::int32_t k = 0; k < count; ++k) sum += static_cast<double>(in_row[start + k]) * w[k];
        // For 8-bit types the intermediate is already rounded and clamped here, so overshoot from
        // the horizontal pass does not reach the vertical one.
        temporary[static_cast<std::size_t>(r) * ow + j] = store_sum<T>(sum);
      }
    }
    vertical_source = temporary.data();
    vertical_width = output_width;
  }
  if (vertical) {
    for (std::size_t i = 0; i <= last_row; ++i) {
      const std::int32_t start = bounds_v[2 * i];
      const std::int32_t count = bounds_v[2 * i + 1];
      const double* w = weights_v.data() + i * static_cast<std::size_t>(kv);
      for (std::size_t j = 0; j < ow; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < count; ++k) {
          // Walks down column j, stepping by the width of whichever plane is being read: the
          // temporary's after a horizontal pass, the source's otherwise.
          sum += static_cast<double>(vertical_source[static_cast<std::size_t>(start + k) *
                                                         static_cast<std::size_t>(vertical_width) +
                                                     j]) *
                 w[k];
        }
        destination[i * ow + j] = store_sum<T>(sum);
      }
    }
  } else {
    // Without a vertical pass the height is unchanged, so either the temporary plane or the source
    // already has the output's size and is copied as it is.
    const std::size_t count =
        horizontal ? temporary.size()
                   : static_cast<std::size_t>(input_width) * static_cast<std::size_t>(input_height);
    if (count != 0) std::memcpy(destination, vertical_source, count * sizeof(T));
  }
}

template <typename T>
void resize_separable_filter_kernel(const resize_kernel_context& context, const T* source, T* destination,
                                    const resize_filter& filter) {
  const std::vector<std::int64_t>& axes = context.axes;
  INFERIUM_CHECK(axes.size() == 2, axis_count_message, ", not ", axes.size());
  INFERIUM_CHECK(axes[0] < axes[1], axis_order_message, ", not ", axes[0], " and ", axes[1]);
  const std::vector<std::uint64_t>& in = context.input_shape;
  const std::vector<std::uint64_t>& out = context.output_shape;
  const std::size_t rank = in.size();
  INFERIUM_CHECK(axes[0] >= 0 && static_cast<std::size_t>(axes[1]) < rank && out.size() == rank,
                 "The separable resize axes must index the shape");
  const auto a0 = static_cast<std::size_t>(axes[0]);
  const auto a1 = static_cast<std::size_t>(axes[1]);
  const auto h_in = static_cast<std::int64_t>(in[a0]);
  const auto w_in = static_cast<std::int64_t>(in[a1]);
  const auto h_out = static_cast<std::int64_t>(out[a0]);
  const auto w_out = static_cast<std::int64_t>(out[a1]);
  const std::vector<resample_box> boxes{{0.0f, 0.0f, static_cast<float>(w_in), static_cast<float>(h_in)}};
  const std::uint64_t in_count = shape_element_count(in);
  // Equal counts mean the remaining axes add no further elements. As the height axis comes before
  // the width axis, the data is already one row-major plane and needs no transposition.
  if (in_count == static_cast<std::uint64_t>(h_in * w_in)) {
    resample_plane_2d(source, w_in, h_in, w_out, h_out, filter, boxes, destination);
    return;
  }
  // Lists the other axes in their order, then height and width. For shape [2, 4, 6, 3] with axes 1
  // and 2 the order is {0, 3, 1, 2}, the permuted shape [2, 3, 4, 6], and there are 6 planes of 24
  // elements.
  axis_order order;
  for (std::size_t k = 0; k < rank; ++k) {
    if (k != a0 && k != a1) order.push_back(static_cast<std::int64_t>(k));
  }
  order.push_back(axes[0]);
  order.push_back(axes[1]);
  shape_lengths permuted_in, permuted_out;
  for (std::int64_t k : order) {
    permuted_in.push_back(in[static_cast<std::size_t>(k)]);
    permuted_out.push_back(out[static_cast<std::size_t>(k)]);
  }
  // The plane count comes from the input shape but also steps through the output, so the axes that
  // are not resized must have the same length in both.
  std::uint64_t planes = 1;
  for (std::size_t k = 0; k + 2 < rank; ++k) planes *= permuted_in[k];
  std::vector<T> transposed_in(in_count);
  transpose_copy_by_value(source, transposed_in.data(), in, sizeof(T), order, permuted_in);
  std::vector<T> transposed_out(shape_element_count(out), T{});
  const auto in_plane = static_cast<std::size_t>(h_in * w_in);
  const auto out_plane = static_cast<std::size_t>(h_out * w_out);
  for (std::uint64_t p = 0; p < planes; ++p) {
    resample_plane_2d(transposed_in.data() + p * in_plane, w_in, h_in, w_out, h_out, filter, boxes,
                      transposed_out.data() + p * out_plane);
  }
  // Undoes the order by inserting the last two axes at their old places. In the example {0, 1}
  // becomes {0, 2, 1} and then {0, 2, 3, 1}. The smaller position has to go first, or the second
  // insertion would shift it.
  axis_order inverse;
  for (std::size_t k = 0; k + 2 < rank; ++k) inverse.push_back(static_cast<std::int64_t>(k));
  inverse.insert(inverse.begin() + static_cast<std::ptrdiff_t>(a0), static_cast<std::int64_t>(rank - 2));
  inverse.insert(inverse.begin() + static_cast<std::ptrdiff_t>(a1), static_cast<std::int64_t>(rank - 1));
  transpose_copy_by_value(transposed_out.data(), destination, permuted_out, sizeof(T), inverse, out);
}

// The template bodies live here while the header declares these instances extern, so an element
// type without an instance below would fail to link.
template void resample_plane_2d<std::int8_t>(const std::int8_t*, std::int64_t, std::int64_t, std::int64_t,
                                             std::int64_t, const resize_filter&,
                                             const std::vector<resample_box>&, std::int8_t*);
template void resample_plane_2d<std::uint8_t>(const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t,
                                              std::int64_t, const resize_filter&,
                                              const std::vector<resample_box>&, std::uint8_t*);
template void resample_plane_2d<float>(const float*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                       const resize_filter&, const std::vector<resample_box>&, float*);
template void resize_separable_filter_kernel<std::int8_t>(const resize_kernel_context&, const std::int8_t*,
                                                          std::int8_t*, const resize_filter&);
template void resize_separable_filter_kernel<std::uint8_t>(const resize_kernel_context&, const std::uint8_t*,
                                                           std::uint8_t*, const resize_filter&);
template void resize_separable_filter_kernel<float>(const resize_kernel_context&, const float*, float*,
                                                    const resize_filter&);

}  // namespace inferium::ops
