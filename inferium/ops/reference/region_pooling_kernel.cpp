/*
 * Pools each box of a feature map into a fixed grid of bins by bilinear sampling, keeping the
 * largest or the average sample value. The run entry picks the element format from the first
 * input, reads the batch indices as 64-bit integers and calls the templated kernel, which checks
 * shapes and indices before pooling starts. For each box it builds one table of corner offsets and
 * weights, then replays it over every channel, so entries must be written in the order the bins
 * read them. Boxes are split among threads, which write separate output blocks.
 */
#include "inferium/ops/reference/region_pooling_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/detection/region_pooling_ops.hpp"

namespace inferium::ops {

namespace {

// Arithmetic of one element code: values are held widened to f32 and every result is rounded to
// the code's own format (nothing to round for f32).
template <core::element_code C>
struct pool_arithmetic;

template <>
struct pool_arithmetic<core::element_code::f32> {
  static float load(float v) { return v; }
  static float store(float v) { return v; }
  static float round(float v) { return v; }
};
// Rounding goes to the 16-bit format and back, so an intermediate result is a value the format can
// hold; the kernel applies it after single operations, not once at the end.
template <>
struct pool_arithmetic<core::element_code::f16> {
  static float load(std::uint16_t v) { return core::f16_to_f32(v); }
  static std::uint16_t store(float v) { return core::f32_to_f16(v); }
  static float round(float v) { return core::f16_to_f32(core::f32_to_f16(v)); }
};
template <>
struct pool_arithmetic<core::element_code::bf16> {
  static float load(std::uint16_t v) { return core::bf16_to_f32(v); }
  static std::uint16_t store(float v) { return core::f32_to_bf16(v); }
  static float round(float v) { return core::bf16_to_f32(core::f32_to_bf16(v)); }
};

// A sample count from a bin extent: the ceiling, which must be a non-negative 32-bit count.
std::int32_t samples_of(float extent) {
  // A NaN extent fails the comparisons below and raises the error. An extent of 2.3 gives 3
  // samples, -0.5 rounds up to -0 and gives 0, and -1.5 gives -1 and raises the error.
  const float c = std::ceil(extent);
  INFERIUM_CHECK(c >= 0.0f && c <= static_cast<float>(std::numeric_limits<std::int32_t>::max()),
                 "region pooling: a bin extent of ", extent, " gives no valid sample count");
  return static_cast<std::int32_t>(c);
}

}  // namespace

template <core::element_code C>
void region_pooling_kernel(const core::element_type_t<C>* feature, const core::element_type_t<C>* boxes,
                           const std::vector<std::int64_t>& batch_indices, core::element_type_t<C>* output,
                           const core::static_shape& feature_shape, const core::static_shape& box_shape,
                           const core::static_shape& output_shape, const region_pooling_settings& s) {
  using A = pool_arithmetic<C>;
  auto R = [](float v) { return A::round(v); };
  // Each box coordinate v becomes (offset_in + v) * scale + offset_out. With v = 9 and a scale of
  // 0.5, asymmetric gives 4.5, half_pixel_nearest 4.0 and half_pixel 4.25.
  float offset_in = 0.0f;
  float offset_out = 0.0f;
  const auto alignment = static_cast<region_pooling_alignment>(s.alignment_mode);
  switch (alignment) {
    case region_pooling_alignment::asymmetric:
      break;
    case region_pooling_alignment::half_pixel_nearest:
      offset_out = -0.5f;
      break;
    case region_pooling_alignment::half_pixel:
      offset_in = 0.5f;
      offset_out = -0.5f;
      break;
    default:
      INFERIUM_THROW("region pooling: unsupported alignment mode ", s.alignment_mode);
  }
  // Both forms of the operation give their pooling modes the same values; any mode but the
  // maximum averages.
  static_assert(static_cast<std::int32_t>(region_pooling_mode::maximum) ==
                static_cast<std::int32_t>(region_pooling_v2_mode::maximum));
  const bool maximum = s.pooling_mode == static_cast<std::int32_t>(region_pooling_mode::maximum);
  INFERIUM_CHECK(feature_shape.size() == 4 && box_shape.size() == 2 && output_shape.size() == 4,
                 "region pooling needs a 4-D feature map, 2-D boxes and a 4-D output");
  const std::uint64_t N = feature_shape[0], channels = feature_shape[1], H = feature_shape[2],
                      W = feature_shape[3];
  const std::uint64_t boxes_count = box_shape[0], box_values = box_shape[1];
  if (boxes_count == 0) return;
  INFERIUM_CHECK(box_values >= 4, "region pooling boxes need at least 4 values each, not ", box_values);
  INFERIUM_CHECK(s.pooled_height > 0 && s.pooled_width > 0, "region pooling needs a positive grid, not ",
                 s.pooled_height, "x", s.pooled_width);
  const auto ph_count = static_cast<std::uint64_t>(s.pooled_height);
  const auto pw_count = static_cast<std::uint64_t>(s.pooled_width);
  INFERIUM_CHECK(output_shape[0] == boxes_count && output_shape[1] == channels &&
                     output_shape[2] == ph_count && output_shape[3] == pw_count,
                 "the region pooling output must be [", boxes_count, ", ", channels, ", ", ph_count, ", ",
                 pw_count, "]");
  INFERIUM_CHECK(batch_indices.size() >= boxes_count,
                 "region pooling needs a batch index per box: ", batch_indices.size(), " for ", boxes_count,
                 " boxes");
  if (channels == 0) return;
  // The sampling loop computes H - 1 and W - 1 in unsigned arithmetic, which would wrap on a zero
  // length.
  INFERIUM_CHECK(H > 0 && W > 0, "region pooling needs a feature map with rows and columns, not ", H, "x", W);
  INFERIUM_CHECK(
      H <= std::numeric_limits<std::uint32_t>::max() && W <= std::numeric_limits<std::uint32_t>::max(),
      "region pooling: the feature map is too large");
  // Every index is checked before the threads start, because the pooling loop uses it directly to
  // address the feature data.
  for (std::uint64_t r = 0; r < boxes_count; ++r) {
    // A feature map of one image serves every box, whatever its index.
    INFERIUM_CHECK(N == 1 || (batch_indices[r] >= 0 && static_cast<std::uint64_t>(batch_indices[r]) < N),
                   "region pooling: box ", r, " names image ", batch_indices[r], " of ", N);
  }

  const std::uint64_t plane = H * W;
  const std::uint64_t bins = ph_count * pw_count;
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  // The boxes go over the run's threads, each building its table of samples once for every channel.
  // A sample count the ceiling of a bin's extent may give is checked as the box is reached: a part
  // that fails ends the run with its error.
  const auto pool_boxes = [&](std::uint64_t first_box, std::uint64_t end_box) {
    // A box's sample corners: each one's place in a channel's plane and its weight, by bin row,
    // bin column, sample row and sample column, read for every channel.
    std::vector<std::uint64_t> offsets;
    std::vector<float> weights;
    for (std::uint64_t r = first_box; r < end_box; ++r) {
      // Boxes lie box_values apart, but only the first four values of each are read, as x1, y1,
      // x2, y2.
      const auto* box = boxes + r * box_values;
      float v[4];
      for (int k = 0; k < 4; ++k)
        v[k] = R(R(R(offset_in + A::load(box[k])) * R(s.coordinate_scale)) + offset_out);
      const float x1 = v[0], y1 = v[1];
      float box_w = R(v[2] - v[0]);
      float box_h = R(v[3] - v[1]);
      // Raises extents below 1, inverted boxes included: x from 5 to 3 gives -2 and becomes 1. The
      // half-pixel modes keep the signed extent.
      if (alignment == region_pooling_alignment::asymmetric) {
        box_w = std::max(box_w, 1.0f);
        box_h = std::max(box_h, 1.0f);
      }
      const float bin_w = R(box_w / R(static_cast<float>(s.pooled_width)));
      const float bin_h = R(box_h / R(static_cast<float>(s.pooled_height)));
      std::int32_t sx = s.bin_sample_count, sy = s.bin_sample_count;
      // A configured count of 0 derives the count from the bin's extent: a box 14 wide over 4
      // columns has bin_w = 3.5, so sx = 4 and step_x = 0.875.
      if (s.bin_sample_count == 0) {
        sx = samples_of(bin_w);
        sy = samples_of(bin_h);
      }
      INFERIUM_CHECK(sx >= 0 && sy >= 0, "region pooling: negative sample count ", sx, "x", sy);
      // Multiplied in 64 bits, as two 32-bit counts can exceed that range. If either count is 0,
      // its step divides by zero, but the sampling body then never runs and the bins store 0.
      const std::int64_t count = static_cast<std::int64_t>(sx) * sy;
      const float step_x = R(bin_w / R(static_cast<float>(sx)));
      const float step_y = R(bin_h / R(static_cast<float>(sy)));

      const std::uint64_t entries = 4 * static_cast<std::uint64_t>(count) * bins;
      offsets.clear();
      weights.clear();
      offsets.reserve(entries);
      weights.reserve(entries);
      auto add = [&](std::uint32_t row, std::uint32_t column, float weight) {
        offsets.push_back(static_cast<std::uint64_t>(row) * W + column);
        weights.push_back(weight);
      };
      // Appends exactly four entries per sample, bin by bin, so that a bin's entries begin at bin
      // * count * 4, where the pooling loop looks for them.
      for (std::uint64_t ph = 0; ph < ph_count; ++ph) {
        for (std::uint64_t pw = 0; pw < pw_count; ++pw) {
          for (std::int32_t iy = 0; iy < sy; ++iy) {
            for (std::int32_t ix = 0; ix < sx; ++ix) {
              // A sample sits at the centre of its cell. With y1 = 2, bin_h = 3 and sy = 2, step_y
              // is 1.5, and ph = 1, iy = 0 gives 2 + 3 + 0.75 = 5.75. The nesting of R fixes the
              // order of rounding, which affects 16-bit results.
              float y = R(R(y1 + R(R(static_cast<float>(ph)) * bin_h)) +
                          R(R(R(static_cast<float>(iy)) + 0.5f) * step_y));
              float x = R(R(x1 + R(R(static_cast<float>(pw)) * bin_w)) +
                          R(R(R(static_cast<float>(ix)) + 0.5f) * step_x));
              // Samples more than one cell outside the map, and NaN positions, which fail the
              // comparisons, get four zero-weight entries at offset 0. These keep the
              // four-per-sample layout, and the sample still counts in the average's divisor.
              if (!(x >= -1.0f && x <= fw && y >= -1.0f && y <= fh)) {
                for (int k = 0; k < 4; ++k) add(0, 0, 0.0f);
                continue;
              }
              // Positions from -1 up to 0 move onto the first row or column, so the casts below
              // get a non-negative value and their truncation acts as a floor.
              y = std::max(y, 0.0f);
              x = std::max(x, 0.0f);
              auto y_low = static_cast<std::uint32_t>(y), x_low = static_cast<std::uint32_t>(x);
              std::uint32_t y_high = 0, x_high = 0;
              // On the last row both corners are H - 1 and the fraction becomes 0: with H = 4, y =
              // 3.6 gives y_low = y_high = 3 and ly = 0. Using y_low + 1 there would address a row
              // past the map.
              if (y_low < H - 1) {
                y_high = y_low + 1;
              } else {
                y_low = y_high = static_cast<std::uint32_t>(H - 1);
                y = R(static_cast<float>(H - 1));
              }
              if (x_low < W - 1) {
                x_high = x_low + 1;
              } else {
                x_low = x_high = static_cast<std::uint32_t>(W - 1);
                x = R(static_cast<float>(W - 1));
              }
              const float ly = R(y - R(static_cast<float>(y_low)));
              const float lx = R(x - R(static_cast<float>(x_low)));
              const float hy = R(1.0f - ly), hx = R(1.0f - lx);
              // Each corner is weighted by its nearness: y = 1.25 and x = 2.5 give hy = 0.75 and
              // hx = 0.5, so the weights are 0.375, 0.375, 0.125 and 0.125, which sum to 1.
              add(y_low, x_low, R(hy * hx));
              add(y_low, x_high, R(hy * lx));
              add(y_high, x_low, R(ly * hx));
              add(y_high, x_high, R(ly * lx));
            }
          }
        }
      }

      const std::uint64_t image = N == 1 ? 0 : static_cast<std::uint64_t>(batch_indices[r]);
      const float divisor = R(static_cast<float>(count));
      for (std::uint64_t c = 0; c < channels; ++c) {
        const auto* map = feature + (image * channels + c) * plane;
        // Each pair of box and channel owns a block of `bins` elements, so threads working on
        // different boxes never write the same element.
        auto* out = output + (r * channels + c) * bins;
        for (std::uint64_t bin = 0; bin < bins; ++bin) {
          float acc = 0.0f;
          const std::uint64_t first = bin * static_cast<std::uint64_t>(count) * 4;
          const std::uint64_t* at = offsets.data() + first;
          const float* w = weights.data() + first;
          for (std::int64_t k = 0; k < count; ++k, at += 4, w += 4) {
            float value = 0.0f;
            for (int t = 0; t < 4; ++t) value = R(value + R(w[t] * A::load(map[at[t]])));
            if (maximum) {
              if (value > acc) acc = value;
            } else {
              // Dividing before adding keeps the running value within the format: two f16 samples
              // of 40000 add as 20000 + 20000, whereas their sum of 80000 would pass the f16
              // maximum of 65504.
              acc = R(acc + R(value / divisor));
            }
          }
          out[bin] = A::store(acc);
        }
      }
    }
  };
  host::parallel_parts(static_cast<std::int64_t>(boxes_count), 1, [&](std::int64_t begin, std::int64_t end) {
    pool_boxes(static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end));
  });
}

// The template body is in this .cpp, so other translation units rely on the instantiations listed
// here. Another element code would also need its own pool_arithmetic and a place in `codes`.
template void region_pooling_kernel<core::element_code::f32>(
    const float*, const float*, const std::vector<std::int64_t>&, float*, const core::static_shape&,
    const core::static_shape&, const core::static_shape&, const region_pooling_settings&);
template void region_pooling_kernel<core::element_code::f16>(const std::uint16_t*, const std::uint16_t*,
                                                             const std::vector<std::int64_t>&, std::uint16_t*,
                                                             const core::static_shape&,
                                                             const core::static_shape&,
                                                             const core::static_shape&,
                                                             const region_pooling_settings&);
template void region_pooling_kernel<core::element_code::bf16>(const std::uint16_t*, const std::uint16_t*,
                                                              const std::vector<std::int64_t>&,
                                                              std::uint16_t*, const core::static_shape&,
                                                              const core::static_shape&,
                                                              const core::static_shape&,
                                                              const region_pooling_settings&);

// An unsupported type returns false before the batch indices are converted, while a wrong input
// count raises an error. The type comes from the first input alone; boxes and output are accessed
// as that same type.
bool region_pooling_run_kernel(const std::vector<core::tensor_handle>& inputs, core::tensor_handle& output,
                               const region_pooling_settings& settings) {
  INFERIUM_CHECK(inputs.size() == 3, "region pooling takes 3 inputs, not ", inputs.size());
  using codes =
      core::element_code_list<core::element_code::f32, core::element_code::bf16, core::element_code::f16>;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (!codes::contains(type)) return false;
  const std::vector<std::int64_t> batch = graph::tensor_values_as_int64(inputs[2]);
  return core::dispatch_element_type<codes>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    region_pooling_kernel<C>(core::tensor_handle_data_as<const T>(inputs[0], type),
                             core::tensor_handle_data_as<const T>(inputs[1], type), batch,
                             core::tensor_handle_data_as<T>(output, type),
                             core::tensor_handle_shape(inputs[0]), core::tensor_handle_shape(inputs[1]),
                             core::tensor_handle_shape(output), settings);
  });
}

}  // namespace inferium::ops
