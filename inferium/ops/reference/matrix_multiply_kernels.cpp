#include "inferium/ops/reference/matrix_multiply_kernels.hpp"

#include <type_traits>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

constexpr const char* scalar_text = "Matrix multiplication needs operands of rank 1 or more";
constexpr const char* depth_text = "Matrix multiplication depths differ: ";
constexpr const char* batch_text = "Matrix multiplication batch axes do not broadcast: ";
constexpr const char* output_text = "Matrix multiplication output shape does not fit its operands: expected ";

std::uint64_t product(const core::static_shape& s, std::size_t from, std::size_t to) {
  std::uint64_t p = 1;
  for (std::size_t i = from; i < to; ++i) p *= s[i];
  return p;
}

core::static_shape swapped_last_two(core::static_shape s) {
  if (s.size() >= 2) std::swap(s[s.size() - 1], s[s.size() - 2]);
  return s;
}

// The operand with its last two axes exchanged, batch by batch.
template <typename T>
std::vector<T> transposed_copy(const T* data, const core::static_shape& shape) {
  const std::uint64_t rows = shape[shape.size() - 2];
  const std::uint64_t cols = shape[shape.size() - 1];
  const std::uint64_t batches = product(shape, 0, shape.size() - 2);
  std::vector<T> out(batches * rows * cols);
  for (std::uint64_t b = 0; b < batches; ++b) {
    const T* src = data + b * rows * cols;
    T* dst = out.data() + b * rows * cols;
    for (std::uint64_t i = 0; i < rows; ++i)
      for (std::uint64_t j = 0; j < cols; ++j) dst[j * rows + i] = src[i * cols + j];
  }
  return out;
}

// The flat batch number of operand `shape` (rank > 2, batch axes right-aligned with the output's)
// that output batch `batch` reads; axes of length 1 repeat.
std::uint64_t source_batch(std::uint64_t batch, const core::static_shape& out_batches,
                           const core::static_shape& shape) {
  const std::size_t ob = out_batches.size();
  const std::size_t sb = shape.size() - 2;
  std::uint64_t index = 0;
  std::uint64_t stride = 1;
  for (std::size_t k = 0; k < ob; ++k) {
    const std::size_t oa = ob - 1 - k;
    const std::uint64_t coordinate = batch % out_batches[oa];
    batch /= out_batches[oa];
    if (k < sb) {
      const std::uint64_t len = shape[sb - 1 - k];
      index += (len == 1 ? 0 : coordinate) * stride;
      stride *= len;
    }
  }
  return index;
}

}  // namespace

core::static_shape matrix_multiply_output_lengths(const core::static_shape& first,
                                                  const core::static_shape& second, bool transpose_first,
                                                  bool transpose_second) {
  INFERIUM_CHECK(!first.empty() && !second.empty(), scalar_text);
  core::static_shape a = transpose_first ? swapped_last_two(first) : first;
  core::static_shape b = transpose_second ? swapped_last_two(second) : second;
  const bool a_vector = a.size() == 1;
  const bool b_vector = b.size() == 1;
  if (a_vector) a.insert(a.begin(), 1);
  if (b_vector) b.push_back(1);
  INFERIUM_CHECK(a[a.size() - 1] == b[b.size() - 2], depth_text, a[a.size() - 1], " and ", b[b.size() - 2]);
  while (a.size() < b.size()) a.insert(a.begin(), 1);
  while (b.size() < a.size()) b.insert(b.begin(), 1);
  const std::size_t d = a.size();
  core::static_shape out(d);
  for (std::size_t i = 0; i + 2 < d; ++i) {
    INFERIUM_CHECK(a[i] == b[i] || a[i] == 1 || b[i] == 1, batch_text, a[i], " and ", b[i], " on axis ", i);
    out[i] = a[i] == 1 ? b[i] : a[i];
  }
  out[d - 2] = a[d - 2];
  out[d - 1] = b[d - 1];
  if (a_vector) out.erase(out.begin() + static_cast<std::ptrdiff_t>(d - 2));
  if (b_vector) out.pop_back();
  return out;
}

template <typename T>
void matrix_block_accumulate(const T* first, const T* second, T* out, const core::static_shape& first_block,
                             const core::static_shape& second_block, const core::static_shape& out_block) {
  const std::uint64_t out_count = product(out_block, 0, out_block.size());
  for (std::uint64_t i = 0; i < out_count; ++i) out[i] = T(0);
  const std::uint64_t rows = first_block.size() == 1 ? 1 : first_block[first_block.size() - 2];
  std::uint64_t columns = 1;
  std::uint64_t depth = 0;
  if (second_block.size() == 1) {
    depth = second_block[0];
  } else {
    columns = second_block[second_block.size() - 1];
    depth = second_block[second_block.size() - 2];
  }
  // Integers multiply and add in their unsigned form, so that overflow wraps.
  using U = std::conditional_t<std::is_integral_v<T>,
                               std::make_unsigned_t<std::conditional_t<std::is_integral_v<T>, T, int>>, T>;
  for (std::uint64_t i = 0; i < rows; ++i) {
    U* row = reinterpret_cast<U*>(out + i * columns);
    for (std::uint64_t k = 0; k < depth; ++k) {
      const U x = static_cast<U>(first[i * depth + k]);
      const T* s = second + k * columns;
      std::uint64_t j = 0;
      for (; j + 4 <= columns; j += 4) {
        row[j] = row[j] + static_cast<U>(s[j]) * x;
        row[j + 1] = row[j + 1] + static_cast<U>(s[j + 1]) * x;
        row[j + 2] = row[j + 2] + static_cast<U>(s[j + 2]) * x;
        row[j + 3] = row[j + 3] + static_cast<U>(s[j + 3]) * x;
      }
      for (; j < columns; ++j) row[j] = row[j] + static_cast<U>(s[j]) * x;
    }
  }
}

template <typename T>
void matrix_multiply_kernel(const T* first, const T* second, T* out, const core::static_shape& first_shape,
                            const core::static_shape& second_shape, const core::static_shape& out_shape,
                            bool transpose_first, bool transpose_second) {
  const core::static_shape expected =
      matrix_multiply_output_lengths(first_shape, second_shape, transpose_first, transpose_second);
  INFERIUM_CHECK(expected == out_shape, output_text, core::partial_shape_from_static_shape(expected),
                 ", got ", core::partial_shape_from_static_shape(out_shape));
  core::static_shape a = first_shape;
  core::static_shape b = second_shape;
  std::vector<T> a_copy, b_copy;
  if (transpose_first && a.size() >= 2) {
    a_copy = transposed_copy(first, a);
    a = swapped_last_two(a);
    first = a_copy.data();
  }
  if (transpose_second && b.size() >= 2) {
    b_copy = transposed_copy(second, b);
    b = swapped_last_two(b);
    second = b_copy.data();
  }
  const std::size_t ra = a.size(), rb = b.size(), ro = out_shape.size();
  if (ra <= 2 && rb <= 2) {
    matrix_block_accumulate(first, second, out, a, b, out_shape);
    return;
  }
  const core::static_shape a_block = ra > 2 ? core::static_shape(a.end() - 2, a.end()) : a;
  const core::static_shape b_block = rb > 2 ? core::static_shape(b.end() - 2, b.end()) : b;
  const bool matrix_out = ra >= 2 && rb >= 2;
  const std::size_t out_block_rank = matrix_out ? 2 : 1;
  const core::static_shape out_block(out_shape.end() - static_cast<std::ptrdiff_t>(out_block_rank),
                                     out_shape.end());
  // The output's batch axes: those before its block.
  const core::static_shape out_batches(out_shape.begin(),
                                       out_shape.end() - static_cast<std::ptrdiff_t>(out_block_rank));
  const std::uint64_t batches = product(out_batches, 0, out_batches.size());
  const std::uint64_t a_stride = product(a_block, 0, a_block.size());
  const std::uint64_t b_stride = product(b_block, 0, b_block.size());
  const std::uint64_t o_stride = product(out_block, 0, out_block.size());
  (void)ro;
  for (std::uint64_t n = 0; n < batches; ++n) {
    const std::uint64_t an = ra > 2 ? source_batch(n, out_batches, a) : 0;
    const std::uint64_t bn = rb > 2 ? source_batch(n, out_batches, b) : 0;
    matrix_block_accumulate(first + an * a_stride, second + bn * b_stride, out + n * o_stride, a_block,
                            b_block, out_block);
  }
}

template void matrix_block_accumulate<float>(const float*, const float*, float*, const core::static_shape&,
                                             const core::static_shape&, const core::static_shape&);
template void matrix_multiply_kernel<float>(const float*, const float*, float*, const core::static_shape&,
                                            const core::static_shape&, const core::static_shape&, bool, bool);
template void matrix_multiply_kernel<std::int32_t>(const std::int32_t*, const std::int32_t*, std::int32_t*,
                                                   const core::static_shape&, const core::static_shape&,
                                                   const core::static_shape&, bool, bool);
template void matrix_multiply_kernel<std::int64_t>(const std::int64_t*, const std::int64_t*, std::int64_t*,
                                                   const core::static_shape&, const core::static_shape&,
                                                   const core::static_shape&, bool, bool);

}  // namespace inferium::ops
