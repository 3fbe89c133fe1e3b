#pragma once
// The one broadcasting driver of element-wise operations over two or three inputs. A plan turns
// the input shapes and the broadcast rule into the output's axes with, for every input, the
// element stride along each axis (0 where the input repeats); axes over which every input keeps
// its pattern are merged, so the innermost axis is as long as it can be. The run walks the outer
// axes with one offset per input and hands each innermost row to a plain loop, chosen by which
// inputs move along the row and which stay on one element (a scalar), so that the compiler turns
// it into vector code. Large outputs are cut into contiguous pieces that run in parallel.
//
// The templates are instantiated in one source file (element_wise_kernels.cpp); operations call
// the typed entry points declared in element_wise_kernels.hpp.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/host/executor/parallel_parts.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

struct broadcast_plan {
  static constexpr std::size_t max_inputs = 3;
  std::size_t inputs = 0;
  // Merged output axes, outermost first; at least one axis when the output holds elements.
  shape_lengths lengths;
  // Per merged axis, the element stride of each input along it.
  std::vector<std::array<std::uint64_t, max_inputs>> strides;
  // Output elements; 0 when the output, or any input, holds none (nothing is written then).
  std::uint64_t count = 0;
  // The output's shape before merging.
  shape_lengths output_shape;
};

// Plans the walk over 1 to 3 input shapes under the rule. Kind none: every shape must equal the
// base input's; right-aligned: shapes line up at their last axis and a length of 1 repeats;
// axis-aligned: the output has the base input's shape and every other input lines up with it from
// the rule's axis, its trailing lengths of 1 dropped first. Shapes that do not combine are a check
// failure (never a read outside an input).
broadcast_plan plan_broadcast(std::span<const shape_lengths* const> shapes, const core::broadcast_spec& spec,
                              std::size_t base = 0);

namespace broadcast_detail {

// One innermost row: input I moves along the row when bit I of Moving is set, else stays on its
// first element.
// The row runs in fixed chunks of 16 elements, which the compiler turns into vector code even at
// its cheapest vectorisation setting, then the rest.
inline constexpr std::uint64_t row_chunk = 16;

template <unsigned Moving, typename O, typename F, typename... In, std::size_t... I>
inline void run_row(O* __restrict out, std::uint64_t n, const F& f, std::index_sequence<I...>,
                    const In* __restrict... in) {
  std::uint64_t k = 0;
  for (; k + row_chunk <= n; k += row_chunk) {
    for (std::uint64_t j = 0; j < row_chunk; ++j)
      out[k + j] = static_cast<O>(f(in[((Moving >> I) & 1u) ? k + j : 0]...));
  }
  for (; k < n; ++k) out[k] = static_cast<O>(f(in[((Moving >> I) & 1u) ? k : 0]...));
}

template <typename O, typename F, typename... In, unsigned... Masks>
inline void run_row_by_mask(unsigned moving, std::integer_sequence<unsigned, Masks...>, O* out,
                            std::uint64_t n, const F& f, const In*... in) {
  static_cast<void>(
      ((moving == Masks ? (run_row<Masks>(out, n, f, std::index_sequence_for<In...>{}, in...), true)
                        : false) ||
       ...));
}

}  // namespace broadcast_detail

namespace broadcast_detail {

// Writes the output elements [first, last) of the plan, in row-major order; out points at element 0.
template <typename O, typename F, typename... In>
void run_range(const broadcast_plan& plan, std::uint64_t first, std::uint64_t last, O* out, const F& f,
               const In*... in) {
  constexpr std::size_t n_inputs = sizeof...(In);
  const std::size_t rank = plan.lengths.size();
  const std::size_t inner = rank - 1;
  const std::uint64_t row = plan.lengths[inner];
  std::array<std::uint64_t, n_inputs> step{};
  unsigned moving = 0;
  for (std::size_t i = 0; i < n_inputs; ++i) {
    step[i] = plan.strides[inner][i];
    if (step[i] != 0) moving |= 1u << i;
  }
  const std::array<const void*, n_inputs> bases{static_cast<const void*>(in)...};
  // The outer coordinate of the first row, and every input's offset at its start.
  std::vector<std::uint64_t> index(rank, 0);
  std::array<std::uint64_t, n_inputs> offset{};
  std::uint64_t column = first % row;
  for (std::uint64_t rest = first / row, k = inner; k-- > 0;) {
    index[k] = rest % plan.lengths[k];
    rest /= plan.lengths[k];
    for (std::size_t i = 0; i < n_inputs; ++i) offset[i] += index[k] * plan.strides[k][i];
  }
  using masks = std::make_integer_sequence<unsigned, (1u << n_inputs)>;
  out += first;
  for (std::uint64_t left = last - first;;) {
    const std::uint64_t n = row - column < left ? row - column : left;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      run_row_by_mask(moving, masks{}, out, n, f,
                      (static_cast<const In*>(bases[I]) + offset[I] + column * step[I])...);
    }
    (std::index_sequence_for<In...>{});
    out += n;
    left -= n;
    if (left == 0) return;
    column = 0;
    // Next outer coordinate: the axes before the innermost one, last fastest.
    std::size_t k = inner;
    for (;;) {
      if (k == 0) return;
      --k;
      if (++index[k] < plan.lengths[k]) {
        for (std::size_t i = 0; i < n_inputs; ++i) offset[i] += plan.strides[k][i];
        break;
      }
      for (std::size_t i = 0; i < n_inputs; ++i) offset[i] -= plan.strides[k][i] * (plan.lengths[k] - 1);
      index[k] = 0;
    }
  }
}

// Outputs below this many elements run on the calling thread; larger ones are cut into pieces of
// at least this size, run in parallel.
inline constexpr std::uint64_t parallel_piece = std::uint64_t{1} << 16;

}  // namespace broadcast_detail

// Writes out[i] = f(in...[...]) over the plan's output in row-major order. Large outputs are split
// into contiguous pieces run in parallel; every element is computed the same way either way, so the
// result does not depend on the split.
template <typename O, typename F, typename... In>
void broadcast_run(const broadcast_plan& plan, O* out, const F& f, const In*... in) {
  constexpr std::size_t n_inputs = sizeof...(In);
  static_assert(n_inputs >= 1 && n_inputs <= broadcast_plan::max_inputs);
  if (plan.count == 0) return;
  using broadcast_detail::parallel_piece;
  const std::uint64_t workers = static_cast<std::uint64_t>(host::parallel_thread_count());
  if (plan.count < 2 * parallel_piece || workers < 2) {
    broadcast_detail::run_range(plan, 0, plan.count, out, f, in...);
    return;
  }
  // One piece a thread, each a whole number of 16-element chunks.
  std::uint64_t pieces = workers;
  if (pieces > plan.count / parallel_piece) pieces = plan.count / parallel_piece;
  std::uint64_t size = (plan.count + pieces - 1) / pieces;
  size = (size + broadcast_detail::row_chunk - 1) / broadcast_detail::row_chunk * broadcast_detail::row_chunk;
  pieces = (plan.count + size - 1) / size;
  const auto n = static_cast<std::int64_t>(pieces);
  host::run_parts(n, n, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t piece = begin; piece < end; ++piece) {
      const std::uint64_t first = static_cast<std::uint64_t>(piece) * size;
      const std::uint64_t last = first + size < plan.count ? first + size : plan.count;
      broadcast_detail::run_range(plan, first, last, out, f, in...);
    }
  });
}

}  // namespace inferium::ops
