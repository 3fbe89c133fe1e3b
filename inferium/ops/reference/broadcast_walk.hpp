#pragma once
// The two broadcasting walks behind every element-wise kernel of two inputs, as templates over
// the input element type, the output element type and the element function. Only the few
// source files that instantiate kernels include this header.
//
// Right-aligned walk: shapes line up at their last axis and a length of 1 repeats. The output is
// written in increasing offset order, one contiguous block at a time; a block spans the trailing
// axes over which the broadcasting pattern does not change, so the element function runs in a
// plain loop and the coordinate iterator is touched once per block.
//
// Axis-aligned walk: the second input lines up with the first from a start axis; the output has
// the first input's shape and is written in its row-major order, one coordinate at a time.

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

// The three block forms of the right-aligned walk. The output never overlaps the inputs; the loops
// run in fixed chunks of 16 elements, which the compiler turns into vector code, then the rest.
inline constexpr std::uint64_t broadcast_chunk = 16;

template <typename A, typename O, typename F>
inline void broadcast_block_fixed_first(A x, const A* __restrict q, O* __restrict r, std::uint64_t n, F f) {
  std::uint64_t k = 0;
  for (; k + broadcast_chunk <= n; k += broadcast_chunk) {
    for (std::uint64_t j = 0; j < broadcast_chunk; ++j) r[k + j] = static_cast<O>(f(x, q[k + j]));
  }
  for (; k < n; ++k) r[k] = static_cast<O>(f(x, q[k]));
}
template <typename A, typename O, typename F>
inline void broadcast_block_fixed_second(const A* __restrict p, A y, O* __restrict r, std::uint64_t n, F f) {
  std::uint64_t k = 0;
  for (; k + broadcast_chunk <= n; k += broadcast_chunk) {
    for (std::uint64_t j = 0; j < broadcast_chunk; ++j) r[k + j] = static_cast<O>(f(p[k + j], y));
  }
  for (; k < n; ++k) r[k] = static_cast<O>(f(p[k], y));
}
template <typename A, typename O, typename F>
inline void broadcast_block_both(const A* __restrict p, const A* __restrict q, O* __restrict r,
                                 std::uint64_t n, F f) {
  std::uint64_t k = 0;
  for (; k + broadcast_chunk <= n; k += broadcast_chunk) {
    for (std::uint64_t j = 0; j < broadcast_chunk; ++j) r[k + j] = static_cast<O>(f(p[k + j], q[k + j]));
  }
  for (; k < n; ++k) r[k] = static_cast<O>(f(p[k], q[k]));
}

template <typename A, typename O, typename F>
void numpy_broadcast_walk(const A* a, const A* b, O* out, const shape_lengths& shape_a,
                          const shape_lengths& shape_b, F f) {
  const std::size_t rank_a = shape_a.size();
  const std::size_t rank_b = shape_b.size();
  // One leading axis of length 1 for both inputs, so that axis 0 never differs.
  const std::size_t rank = std::max(rank_a, rank_b) + 1;
  std::vector<std::uint64_t> strides(2 * rank, 0);
  row_major_strides_into(shape_a, strides.data(), rank);
  row_major_strides_into(shape_b, strides.data() + rank, rank);
  const std::uint64_t* stride_a = strides.data();
  const std::uint64_t* stride_b = strides.data() + rank;
  const std::size_t pad_a = rank - rank_a;
  const std::size_t pad_b = rank - rank_b;
  auto length_a = [&](std::size_t k) -> std::uint64_t { return k < pad_a ? 1 : shape_a[k - pad_a]; };
  auto length_b = [&](std::size_t k) -> std::uint64_t { return k < pad_b ? 1 : shape_b[k - pad_b]; };

  shape_lengths out_shape(rank);
  std::size_t split = 0;
  bool empty = false;
  for (std::size_t k = 0; k < rank; ++k) {
    const std::uint64_t la = length_a(k);
    const std::uint64_t lb = length_b(k);
    // A length 0 facing a length 1 gives an empty axis (the 1 yields), never the 1: the output
    // tensor of such a broadcast holds no element.
    out_shape[k] = (la == 0 || lb == 0) ? 0 : std::max(la, lb);
    if (out_shape[k] == 0) empty = true;
    if (la != lb) split = k;
  }

  if (split == 0) {
    broadcast_block_both(a, b, out, stride_a[0], f);
    return;
  }
  if (empty) return;

  enum class block_form { a_fixed, b_fixed, both_vary };
  block_form form = block_form::both_vary;
  std::size_t from = split;
  std::uint64_t inner = stride_a[split];
  if (stride_a[split] == 1 && length_a(split) == 1) {
    form = block_form::a_fixed;
    while (from > 0 && stride_a[from - 1] == 1) --from;
    inner = stride_b[from];
  } else if (stride_b[split] == 1 && length_b(split) == 1) {
    form = block_form::b_fixed;
    while (from > 0 && stride_b[from - 1] == 1) --from;
    inner = stride_a[from];
  }

  const A* p = a;
  const A* q = b;
  O* r = out;
  coordinate_iterator it(out_shape);
  for (;;) {
    switch (form) {
      case block_form::a_fixed:
        broadcast_block_fixed_first(*p, q, r, inner, f);
        p += 1;
        q += inner;
        break;
      case block_form::b_fixed:
        broadcast_block_fixed_second(p, *q, r, inner, f);
        p += inner;
        q += 1;
        break;
      case block_form::both_vary:
        broadcast_block_both(p, q, r, inner, f);
        p += inner;
        q += inner;
        break;
    }
    r += inner;
    const std::uint64_t changed = it.advance_from_axis(from);
    if (changed >= rank) break;
    // An input broadcast along the changed axis goes back to the start of the slice it repeats.
    if (length_a(changed) == 1) p -= stride_a[changed];
    if (length_b(changed) == 1) q -= stride_b[changed];
  }
}

// The aligned copy of the second shape and the axes along which the second input repeats.
struct axis_alignment {
  std::vector<bool> broadcast_axes;
  shape_lengths reduced_shape;
};

// Removes trailing lengths of 1 from the second shape, puts `axis` lengths of 1 in front (never
// more than the first rank), pads with 1 up to the first rank, and splits the axes of the first
// shape into broadcast axes (length 1 in the aligned copy) and the reduced shape of the rest.
axis_alignment align_to_axis(std::size_t rank_a, const shape_lengths& shape_b, std::int64_t axis);

template <typename A, typename O, typename F>
void axis_broadcast_walk(const A* a, const A* b, O* out, const shape_lengths& shape_a,
                         const shape_lengths& shape_b, std::int64_t axis, F f) {
  if (shape_element_count(shape_b) == 0) return;
  const axis_alignment alignment = align_to_axis(shape_a.size(), shape_b, axis);
  coordinate reduced;
  reduced.reserve(alignment.reduced_shape.size());
  for (coordinate_iterator it(shape_a); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    reduced.clear();
    for (std::size_t k = 0; k < c.size(); ++k) {
      if (!alignment.broadcast_axes[k]) reduced.push_back(c[k]);
    }
    const std::uint64_t p = broadcast_coordinate_offset(c, shape_a);
    const std::uint64_t q = broadcast_coordinate_offset(reduced, alignment.reduced_shape);
    out[p] = static_cast<O>(f(a[p], b[q]));
  }
}

// Applies f by the broadcast rule's kind: none, a flat loop over the first shape's element
// count; right-aligned and axis-aligned, the walks above. Callers have rejected unknown kinds.
template <typename A, typename O, typename F>
void binary_walk_by_kind(const A* a, const A* b, O* out, const shape_lengths& shape_a,
                         const shape_lengths& shape_b, const core::broadcast_spec& spec, F f) {
  switch (spec.kind) {
    case core::broadcast_kind::none:
      broadcast_block_both(a, b, out, shape_element_count(shape_a), f);
      break;
    case core::broadcast_kind::right_aligned:
      numpy_broadcast_walk(a, b, out, shape_a, shape_b, f);
      break;
    case core::broadcast_kind::axis_aligned:
      axis_broadcast_walk(a, b, out, shape_a, shape_b, spec.axis, f);
      break;
  }
}

// Arithmetic in the element's own width: narrow elements compute in 32-bit unsigned arithmetic
// (no signed overflow), and every integer result keeps the low bits of the element width.
template <typename T>
using wrapping_t = std::conditional_t<(sizeof(T) < 4 && std::is_integral_v<T>), std::uint32_t, T>;

}  // namespace inferium::ops
