// The product of two computed stacks of f32 matrices (batched_product.hpp). The work is cut into
// items of 6 rows by up to 64 columns of one output matrix, in the order (matrix, group of columns,
// rows), and a thread's part is a run of consecutive items: the part copies the columns of the
// second operand that its items read into panels of 16 columns, depth by depth, in its own buffer
// (once for each group its items meet, most parts meeting one or two), and each item sums its 6 x
// 64 values in registers over the whole depth, one broadcast value of the first operand by up to
// four panel lines a multiply-add (at AVX2's width, panel by panel, by two halves of a line). The
// operands' strides take either transposition as it lies: MaxViT's scores of queries by keys
// ("BGHID,BGHJD->BGHIJ") read the keys as the transposed matrix they are.

#include "inferium/compute/kernels/matrix/batched_product.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"

namespace inferium::compute::dnnl_conv {
namespace {

constexpr std::int64_t tile_rows = 6;
constexpr std::int64_t panel_columns = 16;
constexpr std::int64_t group_panels = 4;
constexpr std::int64_t group_columns = panel_columns * group_panels;
// The deepest product the kernel takes: a group's panels, 64 columns of it, in a thread's buffer
// of 512 KiB, which stays in the core's cache.
constexpr std::int64_t most_depth = 2048;

// c[r][0, 16 P) = sum over k of a(r, k) packed[k][0, 16 P) for r < R: a(r, k) at a + r * row_stride
// + k * depth_stride, packed's lines 16 P floats apart (64-byte aligned), c's rows `ldc` floats
// apart, the last panel's columns where `last` has bits.
template <int R, int P>
__attribute__((target("avx512f"))) void product_tile(const float* a, std::int64_t row_stride,
                                                     std::int64_t depth_stride, const float* packed,
                                                     std::int64_t depth, float* c, std::int64_t ldc,
                                                     __mmask16 last) {
  // Every loop over the tile's rows and panels unrolled: the sums stay in registers.
  __m512 acc[R][P];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) acc[r][p] = _mm512_setzero_ps();
  for (std::int64_t k = 0; k < depth; ++k, a += depth_stride, packed += P * panel_columns) {
    __m512 line[P];
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) line[p] = _mm512_load_ps(packed + p * panel_columns);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512 v = _mm512_set1_ps(a[r * row_stride]);
#pragma GCC unroll 4
      for (int p = 0; p < P; ++p) acc[r][p] = _mm512_fmadd_ps(v, line[p], acc[r][p]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    float* row = c + r * ldc;
#pragma GCC unroll 4
    for (int p = 0; p + 1 < P; ++p) _mm512_storeu_ps(row + p * panel_columns, acc[r][p]);
    _mm512_mask_storeu_ps(row + (P - 1) * panel_columns, last, acc[r][P - 1]);
  }
}

using tile_function = void (*)(const float*, std::int64_t, std::int64_t, const float*, std::int64_t, float*,
                               std::int64_t, __mmask16);

template <int R, std::size_t... P>
constexpr std::array<tile_function, sizeof...(P)> tiles_of_rows(std::index_sequence<P...>) {
  return {&product_tile<R, static_cast<int>(P) + 1>...};
}

template <std::size_t... R>
constexpr std::array<std::array<tile_function, group_panels>, sizeof...(R)> tiles_of(
    std::index_sequence<R...>) {
  return {tiles_of_rows<static_cast<int>(R) + 1>(std::make_index_sequence<group_panels>{})...};
}

// tiles[R - 1][P - 1]: the tile of R rows by P panels.
constexpr auto tiles = tiles_of(std::make_index_sequence<tile_rows>{});

// product_tile at AVX2's width, of one panel: c[r][0, width) = sum over k of a(r, k)
// packed[k][0, width) for r < R, packed's lines `line` floats apart. Its 12 sums, the panel line's
// two halves and the broadcast value fill 15 of the 16 registers.
template <int R>
__attribute__((target("avx2,fma"))) void panel_tile_avx2(const float* a, std::int64_t row_stride,
                                                         std::int64_t depth_stride, const float* packed,
                                                         std::int64_t line, std::int64_t depth, float* c,
                                                         std::int64_t ldc, std::int64_t width) {
  __m256 acc[R][2];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = _mm256_setzero_ps();
  for (std::int64_t k = 0; k < depth; ++k, a += depth_stride, packed += line) {
    const __m256 low = _mm256_loadu_ps(packed), high = _mm256_loadu_ps(packed + 8);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256 v = _mm256_broadcast_ss(a + r * row_stride);
      acc[r][0] = _mm256_fmadd_ps(v, low, acc[r][0]);
      acc[r][1] = _mm256_fmadd_ps(v, high, acc[r][1]);
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    float* row = c + r * ldc;
    if (width == panel_columns) {
      _mm256_storeu_ps(row, acc[r][0]);
      _mm256_storeu_ps(row + 8, acc[r][1]);
      continue;
    }
    alignas(32) float sums[panel_columns];
    _mm256_store_ps(sums, acc[r][0]);
    _mm256_store_ps(sums + 8, acc[r][1]);
    std::copy_n(sums, width, row);
  }
}

using panel_function = void (*)(const float*, std::int64_t, std::int64_t, const float*, std::int64_t,
                                std::int64_t, float*, std::int64_t, std::int64_t);

template <std::size_t... R>
constexpr std::array<panel_function, sizeof...(R)> panel_tiles_of(std::index_sequence<R...>) {
  return {&panel_tile_avx2<static_cast<int>(R) + 1>...};
}

// panel_tiles[R - 1]: the AVX2 tile of R rows by one panel.
constexpr auto panel_tiles = panel_tiles_of(std::make_index_sequence<tile_rows>{});

class batched_product_kernel final : public kernel {
 public:
  batched_product_kernel(const core::static_shape& output_shape, std::int64_t rows, std::int64_t depth,
                         std::int64_t columns, batched_operand a, batched_operand b, kernel_ptr fallback)
      : output_shape_(output_shape),
        rows_(rows),
        depth_(depth),
        columns_(columns),
        a_(std::move(a)),
        b_(std::move(b)),
        fallback_(std::move(fallback)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    core::tensor_handle* out =
        dense_output_or_fallback(outputs, inputs, 2, output_shape_, fallback_.get(), context);
    if (out == nullptr) return;
    const auto* a = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const auto* b = static_cast<const float*>(core::tensor_handle_data(inputs[1]));
    auto* c = static_cast<float*>(core::tensor_handle_data(*out));
    const auto matrices = static_cast<std::int64_t>(a_.offsets.size());
    const std::int64_t row_tiles = (rows_ + tile_rows - 1) / tile_rows;
    const std::int64_t groups = (columns_ + group_columns - 1) / group_columns;
    // Parts of at least about 128 thousand multiply-adds.
    const std::int64_t least = std::max<std::int64_t>(1, 131072 / (tile_rows * group_columns * depth_));
    const bool wide = has_avx512();
    parallel_parts(matrices * groups * row_tiles, least, [&](std::int64_t begin, std::int64_t end) {
      auto* packed = static_cast<float*>(
          thread_buffer(buffer_slot::weights, static_cast<std::size_t>(depth_ * group_columns) * 4));
      std::int64_t held = -1;  // the (matrix, group) whose panels `packed` holds
      for (std::int64_t item = begin; item < end; ++item) {
        const std::int64_t pair = item / row_tiles, tile = item % row_tiles;
        const std::int64_t i = pair / groups, group = pair % groups;
        const std::int64_t first = group * group_columns;
        const std::int64_t width = std::min(group_columns, columns_ - first);
        const std::int64_t panels = (width + panel_columns - 1) / panel_columns;
        if (pair != held) {
          pack(b + b_.offsets[static_cast<std::size_t>(i)], first, width, panels * panel_columns, packed);
          held = pair;
        }
        const std::int64_t row = tile * tile_rows;
        const std::int64_t count = std::min(tile_rows, rows_ - row);
        const std::int64_t tail = width - (panels - 1) * panel_columns;
        const float* rows_of_a = a + a_.offsets[static_cast<std::size_t>(i)] + row * a_.row_stride;
        float* to = c + (i * rows_ + row) * columns_ + first;
        if (!wide) {
          // Panel by panel, each line of the group's panels a depth apart.
          for (std::int64_t p = 0; p < panels; ++p)
            panel_tiles[static_cast<std::size_t>(count - 1)](
                rows_of_a, a_.row_stride, a_.column_stride, packed + p * panel_columns,
                panels * panel_columns, depth_, to + p * panel_columns, columns_,
                p + 1 < panels ? panel_columns : tail);
          continue;
        }
        const auto last = static_cast<__mmask16>((1u << tail) - 1u);
        tiles[static_cast<std::size_t>(count - 1)][static_cast<std::size_t>(panels - 1)](
            rows_of_a, a_.row_stride, a_.column_stride, packed, depth_, to, columns_, last);
      }
    });
  }

 private:
  // Columns [first, first + width) of matrix `m` of the second operand, depth by depth, as lines
  // of `line` floats (the width padded with zeros to whole panels).
  void pack(const float* m, std::int64_t first, std::int64_t width, std::int64_t line, float* to) const {
    const std::int64_t rs = b_.row_stride, cs = b_.column_stride;
    if (cs == 1) {
      for (std::int64_t k = 0; k < depth_; ++k) {
        float* l = to + k * line;
        std::memcpy(l, m + k * rs + first, static_cast<std::size_t>(width) * 4);
        std::fill(l + width, l + line, 0.0f);
      }
      return;
    }
    // Column by column, each read along the depth as it lies (the transposed matrix's rows).
    for (std::int64_t n = 0; n < width; ++n) {
      const float* from = m + (first + n) * cs;
      for (std::int64_t k = 0; k < depth_; ++k) to[k * line + n] = from[k * rs];
    }
    for (std::int64_t k = 0; k < depth_ && width < line; ++k)
      std::fill(to + k * line + width, to + (k + 1) * line, 0.0f);
  }

  core::static_shape output_shape_;
  std::int64_t rows_, depth_, columns_;
  batched_operand a_, b_;
  kernel_ptr fallback_;
};

}  // namespace

bool batched_product_takes(std::int64_t batch, std::int64_t rows, std::int64_t depth, std::int64_t columns) {
  return has_avx2_fma() && batch >= 1 && rows >= 1 && columns >= 1 && depth >= 1 && depth <= most_depth;
}

bool batched_product_fits(std::int64_t batch, std::int64_t rows, std::int64_t depth, std::int64_t columns) {
  return has_avx512() && batched_product_takes(batch, rows, depth, columns);
}

kernel_ptr make_batched_product_kernel(const core::static_shape& output_shape, std::int64_t rows,
                                       std::int64_t depth, std::int64_t columns, batched_operand a,
                                       batched_operand b, kernel_ptr fallback) {
  const auto batch = static_cast<std::int64_t>(a.offsets.size());
  if (!batched_product_takes(batch, rows, depth, columns) || b.offsets.size() != a.offsets.size())
    return nullptr;
  return std::make_unique<batched_product_kernel>(output_shape, rows, depth, columns, std::move(a),
                                                  std::move(b), std::move(fallback));
}

}  // namespace inferium::compute::dnnl_conv
