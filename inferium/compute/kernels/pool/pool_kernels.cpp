// Max pooling (the version without indices) and average pooling (both versions) of f32 tensors of
// static shape through oneDNN's pooling primitive, on channels blocked by eight (or on the plain layout; see
// pool_kernel); max pooling over two spatial axes on the blocked layout by a loop of its own there. The
// paddings and output lengths are the operation's own (its shape rules); the end padding given to oneDNN is
// what its output-length rule needs for those lengths, which differs from the node's under ceiling rounding.
// That is exact for max pooling and for average pooling that excludes padding; average pooling that counts
// padding divides by the whole window, so it is taken only where no window runs past the end padding. Windows
// that lie entirely in padding, other element types and shapes known only at run time keep the earlier
// kernels (the host evaluation, the loop kernel of average pooling).

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/conv/conv_support.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/dnnl_other_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/padding/padding_op_base.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/average_pool_shape_inference.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"
#include "inferium/ops/pooling/pool_shape_inference.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// oneDNN's fast pooling works on channels blocked by eight: the kernel reorders the plain input
// into that layout, pools there and reorders the result back, the blocked tensors held in buffers
// of the calling thread. (oneDNN's pooling of the plain layout itself is several times slower.)
dnnl::memory::format_tag blocked_tag(std::size_t rank) {
  if (rank == 3) return dnnl::memory::format_tag::nCw8c;
  if (rank == 4) return dnnl::memory::format_tag::nChw8c;
  return dnnl::memory::format_tag::nCdhw8c;
}

using dnnl_conv::buffer_slot;
using dnnl_conv::thread_buffer;

class pool_kernel final : public kernel {
 public:
  pool_kernel(dnnl::algorithm algorithm, const core::static_shape& in, const core::static_shape& out,
              const dnnl::memory::dims& strides, const dnnl::memory::dims& window,
              const dnnl::memory::dims& pads_l, const dnnl::memory::dims& pads_r)
      : src_(plain_f32(signed_lengths(in))), dst_(plain_f32(signed_lengths(out))), out_shape_(out) {
    const dnnl::memory::dims in_dims(in.begin(), in.end()), out_dims(out.begin(), out.end());
    const dnnl::memory::dims dilations(window.size(), 0);
    // The scratchpad is the calling thread's, so that one primitive runs from several threads.
    dnnl::primitive_attr attr;
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    const dnnl::memory::format_tag tag = blocked_tag(in.size());
    blocked_src_ = dnnl::memory::desc(in_dims, dnnl::memory::data_type::f32, tag);
    blocked_dst_ = dnnl::memory::desc(out_dims, dnnl::memory::data_type::f32, tag);
    const dnnl::pooling_v2_forward::desc d(dnnl::prop_kind::forward_inference, algorithm, blocked_src_,
                                           blocked_dst_, strides, window, dilations, pads_l, pads_r);
    const dnnl::pooling_v2_forward::primitive_desc pd(d, attr, cpu_engine());
    primitive_ = dnnl::pooling_v2_forward(pd);
    scratchpad_ = pd.scratchpad_desc();
    to_blocked_ =
        dnnl::reorder(dnnl::reorder::primitive_desc(cpu_engine(), src_, cpu_engine(), blocked_src_));
    to_plain_ = dnnl::reorder(dnnl::reorder::primitive_desc(cpu_engine(), blocked_dst_, cpu_engine(), dst_));
    if (algorithm == dnnl::algorithm::pooling_max && in.size() == 4 && has_avx2()) {
      blocked_max_ = {static_cast<std::int64_t>(in[0] * ((in[1] + 7) / 8)),
                      static_cast<std::int64_t>(in[2]),
                      static_cast<std::int64_t>(in[3]),
                      static_cast<std::int64_t>(out[2]),
                      static_cast<std::int64_t>(out[3]),
                      strides[0],
                      strides[1],
                      window[0],
                      window[1],
                      pads_l[0],
                      pads_l[1]};
      blocked_max_geometry& g = blocked_max_;
      g.inner_first = std::min(g.ow, (g.px + g.sx - 1) / g.sx);
      g.inner_end = g.w - g.kx + g.px < 0
                        ? g.inner_first
                        : std::max(g.inner_first, std::min(g.ow, (g.w - g.kx + g.px) / g.sx + 1));
      own_max_ = true;
    }
  }

  // The blocked layouts, which a value between this kernel and another that takes them keeps.
  std::string native_output_layout() const override {
    return dnnl_conv::native_layout_of(dst_, blocked_dst_);
  }
  std::string native_input_layout(std::size_t index) const override {
    return index == 0 ? dnnl_conv::native_layout_of(src_, blocked_src_) : std::string();
  }
  std::uint64_t native_output_bytes() const override { return blocked_dst_.get_size(); }
  void use_native_output_layout() override { native_output_ = true; }
  void use_native_input_layout(std::size_t index) override {
    if (index == 0) native_input_ = true;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape_);
    std::unordered_map<int, dnnl::memory> args;
    if (scratchpad_.get_size() != 0) {
      args[DNNL_ARG_SCRATCHPAD] = dnnl::memory(
          scratchpad_, cpu_engine(), thread_buffer(buffer_slot::scratchpad, scratchpad_.get_size()));
    }
    void* in_data = core::tensor_handle_data(inputs.at(0));
    void* out_data = core::tensor_handle_data(out);
    const dnnl::memory x = native_input_
                               ? dnnl::memory(blocked_src_, cpu_engine(), in_data)
                               : dnnl::memory(blocked_src_, cpu_engine(),
                                              thread_buffer(buffer_slot::source, blocked_src_.get_size()));
    const dnnl::memory y =
        native_output_ ? dnnl::memory(blocked_dst_, cpu_engine(), out_data)
                       : dnnl::memory(blocked_dst_, cpu_engine(),
                                      thread_buffer(buffer_slot::destination, blocked_dst_.get_size()));
    if (!native_input_) execute(to_blocked_, {{DNNL_ARG_FROM, wrap(src_, in_data)}, {DNNL_ARG_TO, x}});
    if (own_max_) {
      max_pool_blocks(static_cast<const float*>(x.get_data_handle()),
                      static_cast<float*>(y.get_data_handle()));
    } else {
      args[DNNL_ARG_SRC] = x;
      args[DNNL_ARG_DST] = y;
      execute(primitive_, args);
    }
    if (!native_output_) execute(to_plain_, {{DNNL_ARG_FROM, y}, {DNNL_ARG_TO, wrap(dst_, out_data)}});
  }

 private:
  // Max pooling of two spatial axes on the blocked layout, eight channels a vector: oneDNN's
  // primitive took 0.9 ms on one thread for Inception v3's first pooling (64 channels of 109x109,
  // 3x3 windows by 2), which reads 3 MB and writes 0.75. Each output row of a block folds the rows
  // its windows cover into one (the data read once a row, in order), then each window of the
  // folded row; the rows of all blocks are split over the run's threads, each row the same on any
  // of them, a part's rows those of every block at the same height: the step before (a
  // convolution's bands of rows) most likely wrote them on the part's own core, where a block's rows
  // all came from the other cores (SqueezeNet on eight threads took 0.93 ms a run so, 0.87 now;
  // ResNet-18 2.25, 2.19). As in the host evaluation, the lowest value starts each window and only
  // a greater value replaces it (a NaN never does); the padded channels of a last block hold
  // zeros, which stay zeros.
  struct blocked_max_geometry {
    std::int64_t blocks = 0, h = 0, w = 0, oh = 0, ow = 0, sy = 1, sx = 1, ky = 1, kx = 1, py = 0, px = 0;
    // The windows of output columns [inner_first, inner_end) lie within the columns, all kx of them.
    std::int64_t inner_first = 0, inner_end = 0;
  };

  void max_pool_blocks(const float* x, float* y) const {
    const blocked_max_geometry& g = blocked_max_;
    // Parts of about 32 thousand read elements at least.
    const std::int64_t least = std::max<std::int64_t>(1, 32768 / std::max<std::int64_t>(1, g.w * 8 * g.ky));
    const auto pool_row = has_avx512() ? &pool_kernel::max_pool_row512 : &pool_kernel::max_pool_row;
    parallel_parts(g.blocks * g.oh, least, [&](std::int64_t begin, std::int64_t end) {
      auto* folded =
          static_cast<float*>(thread_buffer(buffer_slot::weights, static_cast<std::size_t>(g.w) * 32));
      if (has_avx512() && begin % g.blocks == 0 && end % g.blocks == 0) {
        // A part of whole heights (one thread's) goes block by block, each block's rows one after
        // the other: the rows that the windows of consecutive output rows share are read again from
        // the core's nearest cache. Height by height GoogLeNet's max poolings took 387 us a run on
        // one thread in all, 327 so. (On eight threads, parts of whole heights took 291-316 us
        // against 271 by rows.)
        for (std::int64_t b = 0; b < g.blocks; ++b)
          for (std::int64_t oy = begin / g.blocks; oy < end / g.blocks; ++oy)
            (this->*pool_row)(x, b, oy, folded, y);
      } else {
        // The block and the height of each row counted on, not divided out of it.
        std::int64_t b = begin % g.blocks, oy = begin / g.blocks;
        for (std::int64_t row = begin; row < end; ++row) {
          (this->*pool_row)(x, b, oy, folded, y);
          if (++b == g.blocks) {
            b = 0;
            ++oy;
          }
        }
      }
    });
  }

  // The rows that the windows of block b's output row oy cover (at least one: no window lies wholly
  // in padding): the first one's data, and their count.
  std::pair<const float*, std::int64_t> window_rows(const float* x, std::int64_t b, std::int64_t oy) const {
    const blocked_max_geometry& g = blocked_max_;
    const std::int64_t first_row = std::max<std::int64_t>(0, oy * g.sy - g.py);
    const std::int64_t last_row = std::min(g.h, oy * g.sy - g.py + g.ky);
    return {x + (b * g.h + first_row) * g.w * 8, last_row - first_row};
  }

  // Block b's output row oy. The rows the windows cover are folded column by column in one pass;
  // max(v, best) keeps best where v is not greater (a NaN v).
  __attribute__((target("avx2"))) void max_pool_row(const float* x, std::int64_t b, std::int64_t oy,
                                                    float* folded, float* y) const {
    const blocked_max_geometry& g = blocked_max_;
    const auto [top, rows] = window_rows(x, b, oy);
    const std::int64_t row_floats = g.w * 8;
    // Windows of 2 and 3 rows and columns (most networks' poolings) by loops of fixed length,
    // where the loops of the window's length spent most of their time on their own counting: on
    // one thread GoogLeNet's max poolings took 0.81 ms a run in all so against 1.10, Inception
    // v3's 0.29 against 0.39, ResNet-50's 150 us against 185; on eight GoogLeNet's 0.49 ms
    // against 0.53.
    if (rows == 3) {
      for (std::int64_t c = 0; c < g.w; ++c)
        _mm256_storeu_ps(folded + c * 8, fold<3>(top + c * 8, row_floats));
    } else if (rows == 2) {
      for (std::int64_t c = 0; c < g.w; ++c)
        _mm256_storeu_ps(folded + c * 8, fold<2>(top + c * 8, row_floats));
    } else {
      for (std::int64_t c = 0; c < g.w; ++c)
        _mm256_storeu_ps(folded + c * 8, fold(top + c * 8, row_floats, rows));
    }
    float* out = y + (b * g.oh + oy) * g.ow * 8;
    for (std::int64_t ox = 0; ox < g.ow; ++ox) {
      const std::int64_t first = ox * g.sx - g.px;
      const std::int64_t low = std::max<std::int64_t>(first, 0), high = std::min(first + g.kx, g.w);
      const float* at = folded + low * 8;
      const __m256 best = high - low == 3   ? fold<3>(at, 8)
                          : high - low == 2 ? fold<2>(at, 8)
                                            : fold(at, 8, high - low);
      _mm256_storeu_ps(out + ox * 8, best);
    }
  }

  // max_pool_row at AVX-512's width, of block b's output row oy: the rows folded two columns a
  // vector, and the windows that lie within the row's columns apart from those at its ends, without
  // the ends' bounds; of a stride of 1, two windows a vector. The same values in the same order as
  // max_pool_row takes them. GoogLeNet's poolings of 3x3 windows by 1 over 14x14 pixels of 480
  // channels took 27-29 us each on one thread by max_pool_row, 22-24 so (ONNX Runtime 14).
  __attribute__((target("avx512f,avx2"))) void max_pool_row512(const float* x, std::int64_t b,
                                                               std::int64_t oy, float* folded,
                                                               float* y) const {
    const blocked_max_geometry& g = blocked_max_;
    const auto [top, rows] = window_rows(x, b, oy);
    const std::int64_t row_floats = g.w * 8;
    const __m512 lowest = _mm512_set1_ps(std::numeric_limits<float>::lowest());
    std::int64_t c = 0;
    if (rows == 3) {
      for (; c + 2 <= g.w; c += 2) {
        const float* at = top + c * 8;
        __m512 best = _mm512_max_ps(_mm512_loadu_ps(at), lowest);
        best = _mm512_max_ps(_mm512_loadu_ps(at + row_floats), best);
        _mm512_storeu_ps(folded + c * 8, _mm512_max_ps(_mm512_loadu_ps(at + 2 * row_floats), best));
      }
    } else if (rows == 2) {
      for (; c + 2 <= g.w; c += 2) {
        const float* at = top + c * 8;
        const __m512 best = _mm512_max_ps(_mm512_loadu_ps(at), lowest);
        _mm512_storeu_ps(folded + c * 8, _mm512_max_ps(_mm512_loadu_ps(at + row_floats), best));
      }
    } else {
      for (; c + 2 <= g.w; c += 2) {
        __m512 best = lowest;
        for (std::int64_t r = 0; r < rows; ++r)
          best = _mm512_max_ps(_mm512_loadu_ps(top + c * 8 + r * row_floats), best);
        _mm512_storeu_ps(folded + c * 8, best);
      }
    }
    for (; c < g.w; ++c) _mm256_storeu_ps(folded + c * 8, fold(top + c * 8, row_floats, rows));
    float* out = y + (b * g.oh + oy) * g.ow * 8;
    const std::int64_t inner_first = g.inner_first, inner_end = g.inner_end;
    for (std::int64_t ox = 0; ox < inner_first; ++ox) edge_window(folded, ox, out);
    std::int64_t ox = inner_first;
    if (g.kx == 3 && g.sx == 1) {
      for (; ox + 2 <= inner_end; ox += 2) {
        const float* at = folded + (ox - g.px) * 8;
        __m512 best = _mm512_max_ps(_mm512_loadu_ps(at), lowest);
        best = _mm512_max_ps(_mm512_loadu_ps(at + 8), best);
        _mm512_storeu_ps(out + ox * 8, _mm512_max_ps(_mm512_loadu_ps(at + 16), best));
      }
    }
    if (g.kx == 3) {
      for (; ox < inner_end; ++ox)
        _mm256_storeu_ps(out + ox * 8, fold<3>(folded + (ox * g.sx - g.px) * 8, 8));
    } else if (g.kx == 2) {
      for (; ox < inner_end; ++ox)
        _mm256_storeu_ps(out + ox * 8, fold<2>(folded + (ox * g.sx - g.px) * 8, 8));
    }
    for (; ox < g.ow; ++ox) edge_window(folded, ox, out);
  }
  // Window ox of a folded row, within its bounds, written.
  __attribute__((target("avx2"))) void edge_window(const float* folded, std::int64_t ox, float* out) const {
    const blocked_max_geometry& g = blocked_max_;
    const std::int64_t first = ox * g.sx - g.px;
    const std::int64_t low = std::max<std::int64_t>(first, 0), high = std::min(first + g.kx, g.w);
    _mm256_storeu_ps(out + ox * 8, fold(folded + low * 8, 8, high - low));
  }

  // The greatest of `count` vectors `step` floats apart, from the lowest value on, each replacing
  // the greatest so far only where it is greater (a NaN never does).
  template <int count>
  __attribute__((target("avx2"), always_inline)) static __m256 fold(const float* at, std::int64_t step) {
    __m256 best = _mm256_set1_ps(std::numeric_limits<float>::lowest());
#pragma GCC unroll 3
    for (int i = 0; i < count; ++i) best = _mm256_max_ps(_mm256_loadu_ps(at + i * step), best);
    return best;
  }
  // fold of a count known only at run time.
  __attribute__((target("avx2"))) static __m256 fold(const float* at, std::int64_t step, std::int64_t count) {
    __m256 best = _mm256_set1_ps(std::numeric_limits<float>::lowest());
    for (std::int64_t i = 0; i < count; ++i) best = _mm256_max_ps(_mm256_loadu_ps(at + i * step), best);
    return best;
  }

  dnnl::memory::desc src_, dst_, blocked_src_, blocked_dst_, scratchpad_;
  core::static_shape out_shape_;
  bool native_input_ = false;   // the input arrives blocked
  bool native_output_ = false;  // the result stays blocked
  bool own_max_ = false;        // max_pool_blocks, not the primitive, pools
  blocked_max_geometry blocked_max_;
  dnnl::pooling_v2_forward primitive_;
  dnnl::reorder to_blocked_, to_plain_;
};

// Input elements read below which a part of the plain max pooling stays on one thread.
constexpr std::int64_t least_pool_part = 32768;

// Max pooling over two spatial axes on the plain layout, one plane at a time: for each output row
// the rows its windows cover are folded into one (a contiguous loop), then each window of the
// folded row is folded. For fewer than eight channels, where the blocked layout of oneDNN's
// kernel would pad the channels (an image's three to more than twice its bytes); more channels,
// whose padding costs less, keep oneDNN's kernel. The output rows of all planes are split over
// the run's threads (parallel_parts.hpp); a row is the same whichever thread computes it.
// As host evaluation, the lowest value starts each window and only a greater value replaces it.
class plain_max_pool_kernel final : public kernel {
 public:
  plain_max_pool_kernel(const core::static_shape& in, const core::static_shape& out,
                        const dnnl::memory::dims& strides, const dnnl::memory::dims& window,
                        const dnnl::memory::dims& pads_l)
      : out_shape_(out),
        planes_(static_cast<std::int64_t>(in[0] * in[1])),
        h_(static_cast<std::int64_t>(in[2])),
        w_(static_cast<std::int64_t>(in[3])),
        oh_(static_cast<std::int64_t>(out[2])),
        ow_(static_cast<std::int64_t>(out[3])),
        sy_(strides[0]),
        sx_(strides[1]),
        ky_(window[0]),
        kx_(window[1]),
        py_(pads_l[0]),
        px_(pads_l[1]) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, out_shape_);
    const float* src = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    float* dst = static_cast<float*>(core::tensor_handle_data(out));
    // A part reads about the rows of its windows for each output row; it folds them into a row of
    // its own.
    const std::int64_t least_rows =
        std::max<std::int64_t>(1, least_pool_part / std::max<std::int64_t>(1, w_ * ky_));
    parallel_parts(planes_ * oh_, least_rows, [&](std::int64_t begin, std::int64_t end) {
      const std::unique_ptr<float[]> folded(new float[static_cast<std::size_t>(w_)]);
      for (std::int64_t row = begin; row < end; ++row) {
        const std::int64_t p = row / oh_, oy = row % oh_;
        fold_rows(src + p * h_ * w_, oy, folded.get());
        fold_windows(folded.get(), dst + row * ow_);
      }
    });
  }

 private:
  static float greater(float best, float v) { return v > best ? v : best; }

  void fold_rows(const float* plane, std::int64_t oy, float* folded) const {
    for (std::int64_t x = 0; x < w_; ++x) folded[x] = std::numeric_limits<float>::lowest();
    for (std::int64_t k = 0; k < ky_; ++k) {
      const std::int64_t y = oy * sy_ - py_ + k;
      if (y < 0 || y >= h_) continue;
      const float* row = plane + y * w_;
      for (std::int64_t x = 0; x < w_; ++x) folded[x] = greater(folded[x], row[x]);
    }
  }

  void fold_windows(const float* folded, float* row) const {
    if (sx_ == 2 && kx_ == 2 && px_ == 0 && 2 * ow_ <= w_) {
      for (std::int64_t ox = 0; ox < ow_; ++ox) row[ox] = greater(folded[2 * ox], folded[2 * ox + 1]);
      return;
    }
    for (std::int64_t ox = 0; ox < ow_; ++ox) {
      float best = std::numeric_limits<float>::lowest();
      for (std::int64_t k = 0; k < kx_; ++k) {
        const std::int64_t x = ox * sx_ - px_ + k;
        if (x >= 0 && x < w_) best = greater(best, folded[x]);
      }
      row[ox] = best;
    }
  }

  core::static_shape out_shape_;
  std::int64_t planes_, h_, w_, oh_, ow_, sy_, sx_, ky_, kx_, py_, px_;
};

// The kernel of the window over static shapes, or null where the primitive does not take it.
// `pads_end` is the node's effective end padding; `include_pad` marks average pooling that counts
// padded positions.
kernel_ptr make_pool(dnnl::algorithm algorithm, const core::static_shape& in, const core::static_shape& out,
                     const std::vector<std::uint64_t>& kernel, const std::vector<std::uint64_t>& strides,
                     const std::vector<std::uint64_t>& pads_begin, const std::vector<std::uint64_t>& pads_end,
                     bool include_pad) {
  if (in.size() < 3 || in.size() > 5 || out.size() != in.size()) return nullptr;
  const std::size_t k = in.size() - 2;
  if (kernel.size() != k || strides.size() != k || pads_begin.size() != k || pads_end.size() != k)
    return nullptr;
  for (std::uint64_t n : in) {
    if (n == 0) return nullptr;
  }
  for (std::uint64_t n : out) {
    if (n == 0) return nullptr;
  }
  dnnl::memory::dims dk(k), ds(k), dl(k), dr(k);
  for (std::size_t a = 0; a < k; ++a) {
    const auto x = static_cast<std::int64_t>(in[2 + a]), y = static_cast<std::int64_t>(out[2 + a]);
    dk[a] = static_cast<std::int64_t>(kernel[a]);
    ds[a] = static_cast<std::int64_t>(strides[a]);
    dl[a] = static_cast<std::int64_t>(pads_begin[a]);
    dr[a] = (y - 1) * ds[a] + dk[a] - x - dl[a];
    // Floor rounding that leaves the data's last positions out of every window (3x3 windows by 2
    // over an even length): the primitive's rule, which rounds down too, gives the same output
    // length with no end padding.
    if (dr[a] < 0 && dr[a] > -ds[a]) dr[a] = 0;
    // A window wholly in padding has no element to pool.
    if (dk[a] <= 0 || ds[a] <= 0 || dr[a] < 0 || dl[a] >= dk[a] || dr[a] >= dk[a]) return nullptr;
    if (include_pad && dr[a] > static_cast<std::int64_t>(pads_end[a])) return nullptr;
  }
  if (algorithm == dnnl::algorithm::pooling_max && in.size() == 4 && in[1] < 8) {
    return std::make_unique<plain_max_pool_kernel>(in, out, ds, dk, dl);
  }
  try {
    return std::make_unique<pool_kernel>(algorithm, in, out, ds, dk, dl, dr);
  } catch (const dnnl::error&) {
    return nullptr;
  }
}

bool static_f32(const graph::node_base& node) {
  return node.input_element_type(0) == core::element_type_f32 &&
         core::partial_shape_is_static(node.input_partial_shape(0)) &&
         core::partial_shape_is_static(node.output_partial_shape(0));
}

kernel_ptr make_max_pool_v1(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::max_pool_op*>(&node);
  if (op == nullptr || !static_f32(node)) return make_host_evaluation_kernel(node);
  const core::static_shape in = core::partial_shape_to_lengths(node.input_partial_shape(0));
  const core::static_shape out = core::partial_shape_to_lengths(node.output_partial_shape(0));
  ops::pool_size_list dilations;
  ops::default_unit_dilations(dilations, in.size() - 2);
  ops::pool_size_list begin = op->pads_begin(), end = op->pads_end();
  ops::pool_auto_padding_compute(node, op->window_attributes(), node.input_partial_shape(0), dilations, begin,
                                 end);
  kernel_ptr k =
      make_pool(dnnl::algorithm::pooling_max, in, out, op->kernel(), op->strides(), begin, end, false);
  return k != nullptr ? std::move(k) : make_host_evaluation_kernel(node);
}

// The geometry of an average pooling over static f32 shapes: its input and output lengths, window,
// strides, paddings (auto padding worked out) and whether it leaves padding out of the count.
struct average_window {
  core::static_shape in, out;
  std::vector<std::uint64_t> window, strides, begin, end;
  bool exclude = false;
};

template <typename Op>
std::optional<average_window> average_window_of(const graph::node_base& node) {
  const auto* op = dynamic_cast<const Op*>(&node);
  if (op == nullptr || !static_f32(node)) return std::nullopt;
  const core::partial_shape& input = node.input_partial_shape(0);
  average_window w;
  w.begin = op->windowed_op_begin_pads();
  w.end = op->windowed_op_end_pads();
  const core::partial_shape out = ops::average_pool_output_shapes(
      *op, {input}, w.begin, w.end, std::is_same_v<Op, ops::average_pool_op_v14>)[0];
  if (!core::partial_shape_is_static(out)) return std::nullopt;
  w.in = core::partial_shape_to_lengths(input);
  w.out = core::partial_shape_to_lengths(out);
  w.window = op->window_sizes();
  w.strides = op->windowed_op_strides();
  w.exclude = op->windowed_op_flag();
  return w;
}

kernel_ptr make_average_pool(const average_window& w) {
  return make_pool(
      w.exclude ? dnnl::algorithm::pooling_avg_exclude_padding : dnnl::algorithm::pooling_avg_include_padding,
      w.in, w.out, w.window, w.strides, w.begin, w.end, !w.exclude);
}

template <typename Op>
kernel_ptr make_average_pool(const graph::node_base& node, kernel_factory fallback) {
  const std::optional<average_window> w = average_window_of<Op>(node);
  kernel_ptr k = w ? make_average_pool(*w) : nullptr;
  return k != nullptr ? std::move(k) : fallback(node);
}

kernel_ptr make_avg_pool_v1(const graph::node_base& node) {
  return make_average_pool<ops::average_pool_op_v1>(node, conv::make_average_pool_v1_kernel);
}

kernel_ptr make_avg_pool_v14(const graph::node_base& node) {
  return make_average_pool<ops::average_pool_op_v14>(node, conv::make_average_pool_v14_kernel);
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

namespace inferium::compute {

kernel_ptr make_padded_average_pool_kernel(const graph::node_base& pad, const graph::node_base& pool) {
  const auto* padding = dynamic_cast<const ops::padding_op_base*>(&pad);
  if (padding == nullptr || padding->mode() != ops::pad_fill_mode::constant || pad.output_count() != 1 ||
      !dnnl_other::static_f32(pad) || pool.input_source_node_ptr(0) != &pad)
    return nullptr;
  std::optional<dnnl_other::average_window> w = dnnl_other::average_window_of<ops::average_pool_op_v1>(pool);
  if (!w) w = dnnl_other::average_window_of<ops::average_pool_op_v14>(pool);
  if (!w) return nullptr;
  const core::static_shape data = pad.input_static_shape(0);
  const std::vector<std::int64_t> begins = padding->padding_begin_values(),
                                  ends = padding->padding_end_values();
  if (data.size() != w->in.size() || data.size() < 3 || begins.size() != data.size() ||
      ends.size() != data.size() || begins[0] != 0 || ends[0] != 0 || begins[1] != 0 || ends[1] != 0)
    return nullptr;
  // The padded zeros count as elements of the windows: a pooling that leaves its own padding out
  // of the count takes them only when it has none.
  const bool own_padding =
      std::any_of(w->begin.begin(), w->begin.end(), [](std::uint64_t n) { return n != 0; }) ||
      std::any_of(w->end.begin(), w->end.end(), [](std::uint64_t n) { return n != 0; });
  if (w->exclude && own_padding) return nullptr;
  for (std::size_t a = 0; a + 2 < data.size(); ++a) {
    if (begins[a + 2] < 0 || ends[a + 2] < 0) return nullptr;
    w->begin[a] += static_cast<std::uint64_t>(begins[a + 2]);
    w->end[a] += static_cast<std::uint64_t>(ends[a + 2]);
  }
  w->in = data;
  w->exclude = false;
  return dnnl_other::make_average_pool(*w);
}

}  // namespace inferium::compute

void inferium::compute::pool::add_pool_kernels(inferium::compute::kernel_table& table) {
  table.add("max_pool", "opset1", inferium::compute::dnnl_other::make_max_pool_v1);
  table.add("avg_pool", "opset1", inferium::compute::dnnl_other::make_avg_pool_v1);
  table.add("avg_pool", "opset14", inferium::compute::dnnl_other::make_avg_pool_v14);
}
