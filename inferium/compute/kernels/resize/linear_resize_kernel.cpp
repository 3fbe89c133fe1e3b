// The linear resize of the third resize version on f32 tensors of static shape [N, C, H, W] or
// [N, C, W] over the spatial axes: output index o maps to the source coordinate
// (o + 0.5) * in / out - 0.5, clamped to the data at the edges. That is the half-pixel transform
// (and the guarded one where no output length is 1), provided the node's scale is out / in, as it
// is for sizes and for scales the output lengths match exactly. Corner-based linear interpolation
// takes every such case; the window form only without antialiasing and without downscaling (its
// triangle then spans one source step, which is the same interpolation). Floating-point and 8-bit
// data in every other case run the threaded resize (threaded_resize.hpp). (oneDNN's linear
// resampling on the plain layout crashes in the version Debian ships, and on channels blocked by
// eight it wastes most of each block for images of three channels; this loop is as fast.) Element
// types that the host evaluation lacks are refused.

#include <xmmintrin.h>

#include <algorithm>
#include <exception>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/resize/threaded_resize.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/reference/resize_coordinate_mapper.hpp"
#include "inferium/ops/resize/resize_op_3.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Eight channels of a pixel, as two halves.
struct pixel_lanes {
  __m128 low, high;
};

// One output index's two source indices and their weights, over half-pixel centres with the
// source coordinate clamped to the data. The taps are blended as w_lo * lo + w_hi * hi, as the host
// evaluation and PyTorch blend them (lo + w_hi * (hi - lo) would turn an infinity into NaN), and a
// `single` tap is lo itself: where both indices are one (at the end of the data), and in the
// window form where hi weighs 0, since the window leaves such a position out. The corner form
// multiplies a tap of weight 0 as its host evaluation does.
struct linear_tap {
  std::uint64_t lo, hi;
  float w_lo, w_hi;
  bool single;

  float operator()(const float* v) const { return single ? v[lo] : w_lo * v[lo] + w_hi * v[hi]; }
};

std::vector<linear_tap> taps_of(std::uint64_t out, std::uint64_t in, bool window) {
  std::vector<linear_tap> taps(out);
  const double ratio = static_cast<double>(in) / static_cast<double>(out);
  for (std::uint64_t o = 0; o < out; ++o) {
    double s = (static_cast<double>(o) + 0.5) * ratio - 0.5;
    s = std::min(std::max(s, 0.0), static_cast<double>(in - 1));
    const auto lo = static_cast<std::uint64_t>(s);
    const std::uint64_t hi = std::min(lo + 1, in - 1);
    const double w = s - static_cast<double>(lo);
    taps[o] = {lo, hi, static_cast<float>(1.0 - w), static_cast<float>(w), hi == lo || (window && w == 0.0)};
  }
  return taps;
}

// The eight channels of block plane `group` (image n's block g is plane n C / 8 + g) at pixel
// `at` of a plane of `positions` pixels, in either layout.
pixel_lanes lanes_at(const float* v, bool blocked, std::uint64_t group, std::uint64_t at,
                     std::uint64_t positions) {
  if (blocked) {
    const float* p = v + (group * positions + at) * dnnl_other::block;
    return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)};
  }
  const float* p = v + group * dnnl_other::block * positions + at;
  return {_mm_setr_ps(p[0], p[positions], p[2 * positions], p[3 * positions]),
          _mm_setr_ps(p[4 * positions], p[5 * positions], p[6 * positions], p[7 * positions])};
}

// w_lo * a + w_hi * b, or a alone for a single tap: the plain path's arithmetic, lane by lane.
pixel_lanes blend(pixel_lanes a, pixel_lanes b, float w_lo, float w_hi, bool single) {
  if (single) return a;
  const __m128 lo = _mm_set1_ps(w_lo), hi = _mm_set1_ps(w_hi);
  return {_mm_add_ps(_mm_mul_ps(lo, a.low), _mm_mul_ps(hi, b.low)),
          _mm_add_ps(_mm_mul_ps(lo, a.high), _mm_mul_ps(hi, b.high))};
}

// Stores the eight channels of block plane `group` at pixel `at`, in either layout.
void store_lanes(float* v, bool blocked, std::uint64_t group, std::uint64_t at, std::uint64_t positions,
                 pixel_lanes lanes) {
  if (blocked) {
    float* p = v + (group * positions + at) * dnnl_other::block;
    _mm_storeu_ps(p, lanes.low);
    _mm_storeu_ps(p + 4, lanes.high);
    return;
  }
  alignas(16) float values[dnnl_other::block];
  _mm_store_ps(values, lanes.low);
  _mm_store_ps(values + 4, lanes.high);
  float* p = v + group * dnnl_other::block * positions + at;
  for (std::uint64_t k = 0; k < dnnl_other::block; ++k) p[k * positions] = values[k];
}

// Bilinear resize of [planes, H, W] planes: each output row blends two source rows, each
// interpolated along the row once and kept while the next output rows read it. Of 4-D data whose
// channels fill blocks of eight, the data and the output may each be in the convolutions' blocked
// layout ([N][C / 8][H][W][8]), a pixel's eight channels of a block then interpolated at once with
// the same arithmetic: a decoder's upsampling between convolutions keeps their layout, and the
// concatenation of its output with a skip tensor can then be left out (its inputs written in place).
class resize_kernel final : public dnnl_other::blocked_data_kernel {
 public:
  resize_kernel(const core::static_shape& in, const core::static_shape& out, bool window)
      : blocked_data_kernel(0, dnnl_other::whole_blocks_layout_of(in),
                            dnnl_other::whole_blocks_layout_of(out)),
        out_shape_(out) {
    planes_ = in[0] * in[1];
    in_h_ = in.size() == 4 ? in[2] : 1;
    in_w_ = in.back();
    rows_ = taps_of(out.size() == 4 ? out[2] : 1, in_h_, window);
    columns_ = taps_of(out.back(), in_w_, window);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    if (native_input_ || native_output_) {
      run_blocks(x, y);
      return;
    }
    const std::uint64_t out_w = columns_.size(), out_h = rows_.size();
    // Runs of output rows (of 16 KiB at least) over the run's threads, each with two rows of its
    // own: on one thread the 21 score planes that a segmentation network takes from 14x14 to
    // 224x224 took 1 ms on eight.
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 4096 / out_w));
    parallel_parts(
        static_cast<std::int64_t>(planes_ * out_h), least, [&](std::int64_t begin, std::int64_t end) {
          auto* rows = static_cast<float*>(
              dnnl_conv::thread_buffer(dnnl_conv::buffer_slot::scratchpad, 2 * out_w * sizeof(float)));
          float* held[2] = {rows, rows + out_w};
          std::uint64_t held_row[2] = {}, held_plane = ~std::uint64_t{0};
          for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end);
               ++item) {
            const std::uint64_t p = item / out_h, oh = item % out_h;
            if (p != held_plane) {
              held_row[0] = held_row[1] = ~std::uint64_t{0};
              held_plane = p;
            }
            const float* plane = x + p * in_h_ * in_w_;
            const linear_tap& r = rows_[oh];
            const float* top = interpolated(plane, r.lo, held, held_row);
            float* __restrict dst = y + item * out_w;
            if (r.single) {
              std::copy(top, top + out_w, dst);
              continue;
            }
            const float* bottom = interpolated(plane, r.hi, held, held_row);
            const float w_lo = r.w_lo, w_hi = r.w_hi;
            for (std::uint64_t j = 0; j < out_w; ++j) dst[j] = w_lo * top[j] + w_hi * bottom[j];
          }
        });
  }

 private:
  // Source row `row` interpolated along the row, in one of the two held buffers: the one that
  // holds it already, else the one not holding the other row asked for now, which fill(row,
  // buffer) interpolates it into.
  template <typename Value, typename Fill>
  static const Value* held_source_row(std::uint64_t row, Value* held[2], std::uint64_t held_row[2],
                                      const Fill& fill) {
    for (int b = 0; b < 2; ++b) {
      if (held_row[b] == row) return held[b];
    }
    // Replace the buffer holding the smaller row: rows are asked for in increasing order.
    const int b =
        held_row[0] == ~std::uint64_t{0} || (held_row[1] != ~std::uint64_t{0} && held_row[0] < held_row[1])
            ? 0
            : 1;
    fill(row, held[b]);
    held_row[b] = row;
    return held[b];
  }

  const float* interpolated(const float* plane, std::uint64_t row, float* held[2],
                            std::uint64_t held_row[2]) const {
    return held_source_row(row, held, held_row, [&](std::uint64_t r, float* __restrict dst) {
      const float* src = plane + r * in_w_;
      for (std::uint64_t j = 0; j < columns_.size(); ++j) dst[j] = columns_[j](src);
    });
  }

  // The resize with the data or the output (or both) in the blocked layout: items are the output
  // rows of every block plane, each with two source rows interpolated along the row (eight
  // channels a pixel) and kept while the next rows of the same plane read them.
  void run_blocks(const float* x, float* y) const {
    const std::uint64_t out_w = columns_.size(), out_h = rows_.size();
    const std::uint64_t in_positions = in_h_ * in_w_, out_positions = out_h * out_w;
    const std::uint64_t groups = planes_ / dnnl_other::block;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 512 / out_w));
    parallel_parts(
        static_cast<std::int64_t>(groups * out_h), least, [&](std::int64_t begin, std::int64_t end) {
          auto* rows = static_cast<pixel_lanes*>(
              dnnl_conv::thread_buffer(dnnl_conv::buffer_slot::scratchpad, 2 * out_w * sizeof(pixel_lanes)));
          pixel_lanes* held[2] = {rows, rows + out_w};
          std::uint64_t held_row[2] = {}, held_group = ~std::uint64_t{0};
          for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end);
               ++item) {
            const std::uint64_t group = item / out_h, oh = item % out_h;
            if (group != held_group) {
              held_row[0] = held_row[1] = ~std::uint64_t{0};
              held_group = group;
            }
            const auto source_row = [&](std::uint64_t row) {
              return held_source_row(row, held, held_row, [&](std::uint64_t from, pixel_lanes* dst) {
                for (std::uint64_t j = 0; j < out_w; ++j) {
                  const linear_tap& c = columns_[j];
                  const std::uint64_t at = from * in_w_;
                  const pixel_lanes lo = lanes_at(x, native_input_, group, at + c.lo, in_positions);
                  dst[j] = c.single ? lo
                                    : blend(lo, lanes_at(x, native_input_, group, at + c.hi, in_positions),
                                            c.w_lo, c.w_hi, false);
                }
              });
            };
            const linear_tap& r = rows_[oh];
            const pixel_lanes* top = source_row(r.lo);
            const pixel_lanes* bottom = r.single ? top : source_row(r.hi);
            for (std::uint64_t j = 0; j < out_w; ++j) {
              store_lanes(y, native_output_, group, oh * out_w + j, out_positions,
                          blend(top[j], bottom[j], r.w_lo, r.w_hi, r.single));
            }
          }
        });
  }

  core::static_shape out_shape_;
  std::uint64_t planes_ = 0, in_h_ = 1, in_w_ = 1;
  std::vector<linear_tap> rows_, columns_;
};

// A resize of static f32 [N, C, H, W] or [N, C, W] data over its spatial axes alone, without
// padding or antialiasing: its shapes, attributes and the scales of its listed axes (of a scales
// input, or out / in of each axis for sizes); nullopt for any other node.
struct static_resize {
  core::static_shape in, out;
  ops::resize_attributes attributes;
  std::vector<std::int64_t> axes;
  std::vector<float> scales;
};

std::optional<static_resize> static_resize_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::resize_op_3*>(&node);
  if (op == nullptr || node.input_element_type(0) != core::element_type_f32) return std::nullopt;
  const core::partial_shape& in_partial = node.input_partial_shape(0);
  const core::partial_shape& out_partial = node.output_partial_shape(0);
  if (!core::partial_shape_is_static(in_partial) || !core::partial_shape_is_static(out_partial))
    return std::nullopt;
  static_resize r;
  r.in = core::partial_shape_to_lengths(in_partial);
  r.out = core::partial_shape_to_lengths(out_partial);
  const core::static_shape& in = r.in;
  const core::static_shape& out = r.out;
  if (in.size() < 3 || in.size() > 4 || out.size() != in.size() || in[0] != out[0] || in[1] != out[1])
    return std::nullopt;
  r.attributes = op->attributes();
  const ops::resize_attributes& a = r.attributes;
  if (a.antialias) return std::nullopt;
  for (std::int64_t p : a.padding_begin) {
    if (p != 0) return std::nullopt;
  }
  for (std::int64_t p : a.padding_end) {
    if (p != 0) return std::nullopt;
  }
  for (std::uint64_t n : in) {
    if (n == 0) return std::nullopt;
  }
  if (node.input_count() > 3) {
    const ops::optional_value_list<std::int64_t> listed =
        ops::input_constant_values(node, 3, ops::empty_tensor_accessor());
    if (!listed.found) return std::nullopt;
    for (std::int64_t axis : listed.values) {
      const std::int64_t d = axis < 0 ? axis + static_cast<std::int64_t>(in.size()) : axis;
      if (d < 0 || d >= static_cast<std::int64_t>(in.size())) return std::nullopt;
      r.axes.push_back(d);
    }
  } else {
    for (std::size_t d = 0; d < in.size(); ++d) r.axes.push_back(static_cast<std::int64_t>(d));
  }
  if (a.shape_calculation == ops::resize_shape_calculation::scales) {
    const ops::optional_value_list<float> scales =
        ops::input_constant_float_values(node, 2, ops::empty_tensor_accessor());
    if (!scales.found || scales.values.size() != r.axes.size()) return std::nullopt;
    r.scales = scales.values;
  } else {
    for (std::int64_t d : r.axes) {
      const auto k = static_cast<std::size_t>(d);
      r.scales.push_back(static_cast<float>(out[k]) / static_cast<float>(in[k]));
    }
  }
  for (std::size_t j = 0; j < r.axes.size(); ++j) {
    const auto k = static_cast<std::size_t>(r.axes[j]);
    if (!std::isfinite(r.scales[j]) || !(r.scales[j] > 0.0f) || (k < 2 && r.scales[j] != 1.0f))
      return std::nullopt;
  }
  return r;
}

kernel_ptr make_linear_resize(const graph::node_base& node) {
  const std::optional<static_resize> r = static_resize_of(node);
  if (!r) return nullptr;
  const core::static_shape& in = r->in;
  const core::static_shape& out = r->out;
  const ops::resize_attributes& a = r->attributes;
  const bool guarded = a.coordinate_transform == ops::resize_coordinate_transform::half_pixel_guarded;
  if (a.coordinate_transform != ops::resize_coordinate_transform::half_pixel && !guarded) return nullptr;
  if (a.mode != ops::resize_mode::linear_corner && a.mode != ops::resize_mode::linear_window) return nullptr;
  for (std::size_t d = 2; d < in.size(); ++d) {
    if (guarded && out[d] == 1) return nullptr;
    if (a.mode == ops::resize_mode::linear_window && out[d] < in[d]) return nullptr;
  }
  // The scales of the spatial axes must be out / in exactly.
  for (std::size_t j = 0; j < r->axes.size(); ++j) {
    const auto k = static_cast<std::size_t>(r->axes[j]);
    if (r->scales[j] != static_cast<float>(out[k]) / static_cast<float>(in[k])) return nullptr;
  }
  return std::make_unique<resize_kernel>(in, out, a.mode == ops::resize_mode::linear_window);
}

// The nearest resize of 4-D data whose channels fill blocks of eight, each output pixel the source
// pixel of its row and column (the indices of the reference's coordinate rules), with the data
// and the output each in the plain or the blocked layout: the upsampling of a detector's or a
// style-transfer network's pyramid between convolutions keeps their layout, and the concatenation
// of its output with another tensor can then be left out. Over the plain layouts alone it runs the
// threaded resize.
class nearest_resize_kernel final : public dnnl_other::blocked_data_kernel {
 public:
  nearest_resize_kernel(const static_resize& r, std::vector<std::uint64_t> rows,
                        std::vector<std::uint64_t> columns, kernel_ptr plain)
      : blocked_data_kernel(0, dnnl_other::whole_blocks_layout_of(r.in),
                            dnnl_other::whole_blocks_layout_of(r.out)),
        out_shape_(r.out),
        groups_(r.in[0] * r.in[1] / dnnl_other::block),
        in_w_(r.in[3]),
        in_positions_(r.in[2] * r.in[3]),
        rows_(std::move(rows)),
        columns_(std::move(columns)),
        plain_(std::move(plain)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    if (!native_input_ && !native_output_) {
      plain_->run(outputs, inputs, context);
      return;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const std::uint64_t out_w = columns_.size(), out_h = rows_.size(), out_positions = out_h * out_w;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 512 / out_w));
    parallel_parts(static_cast<std::int64_t>(groups_ * out_h), least,
                   [&](std::int64_t begin, std::int64_t end) {
                     for (auto item = static_cast<std::uint64_t>(begin);
                          item < static_cast<std::uint64_t>(end); ++item) {
                       const std::uint64_t group = item / out_h, oh = item % out_h;
                       const std::uint64_t from = rows_[oh] * in_w_;
                       for (std::uint64_t j = 0; j < out_w; ++j)
                         store_lanes(y, native_output_, group, oh * out_w + j, out_positions,
                                     lanes_at(x, native_input_, group, from + columns_[j], in_positions_));
                     }
                   });
  }

 private:
  core::static_shape out_shape_;
  std::uint64_t groups_, in_w_, in_positions_;
  std::vector<std::uint64_t> rows_, columns_;  // the source row of each output row, column of each column
  kernel_ptr plain_;
};

kernel_ptr make_nearest_resize(const graph::node_base& node) {
  const std::optional<static_resize> r = static_resize_of(node);
  if (!r || r->in.size() != 4 || r->in[1] % dnnl_other::block != 0 ||
      r->attributes.mode != ops::resize_mode::nearest)
    return nullptr;
  kernel_ptr plain = norm::make_threaded_resize_v11_kernel(node);
  if (plain == nullptr) return nullptr;
  std::vector<std::vector<std::uint64_t>> index;
  try {
    index = norm::nearest_source_indices(
        ops::resize_coordinate_mapper_build(r->attributes, r->in, r->axes, r->out, r->scales));
  } catch (const std::exception&) {
    // Rules the reference refuses: the threaded resize reports them as it runs.
    return plain;
  }
  for (std::size_t k = 0; k < 2; ++k)
    for (std::uint64_t o = 0; o < index[k].size(); ++o)
      if (index[k][o] != o) return nullptr;
  return std::make_unique<nearest_resize_kernel>(*r, std::move(index[2]), std::move(index[3]),
                                                 std::move(plain));
}

kernel_ptr make_resize_v11(const graph::node_base& node) {
  kernel_ptr k = make_linear_resize(node);
  if (k != nullptr) return k;
  k = make_nearest_resize(node);
  if (k != nullptr) return k;
  // Floating-point and 8-bit data in any mode: the threaded resize.
  k = norm::make_threaded_resize_v11_kernel(node);
  if (k != nullptr) return k;
  // Any other element type is refused when the plan is built rather than failing every run.
  return node.has_evaluate() ? make_host_evaluation_kernel(node) : nullptr;
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

void inferium::compute::resize::add_linear_resize_kernels(inferium::compute::kernel_table& table) {
  table.add("resize", "opset11", inferium::compute::dnnl_other::make_resize_v11);
}
