#include "inferium/ops/reference/transpose_copy.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/parallel_split.hpp"
#include "inferium/ops/reference/element_move.hpp"

namespace inferium::ops {

namespace {

// Below this many elements per unit of concurrency a copy stays on the calling thread.
constexpr std::uint64_t serial_elements_per_thread = 512;

constexpr const char* swap_rank_message = "swapping the last two axes needs at least two axes, got ";

std::uint64_t max_concurrency() {
  const int c = tbb::this_task_arena::max_concurrency();
  return c > 0 ? static_cast<std::uint64_t>(c) : 1;
}

template <std::uint64_t ES>
inline void move_element(char* destination, const char* source, std::uint64_t element_size) {
  if constexpr (ES == 0) {
    std::memcpy(destination, source, element_size);
  } else {
    copy_element_of_size(destination, source, ES);
  }
}

// Writes output elements [start, start + count) in row-major order. `lengths` are the output
// lengths and `strides` the byte strides in the source of each output axis; the source offset
// is kept up to date as the output coordinate advances, one innermost run at a time.
template <std::size_t R, std::uint64_t ES>
void walk_output_block(const char* source, char* destination, const std::array<std::uint64_t, R>& lengths,
                       const std::array<std::uint64_t, R>& strides, std::uint64_t start, std::uint64_t count,
                       std::uint64_t element_size) {
  std::array<std::uint64_t, R> c{};
  std::uint64_t rest = start;
  for (std::size_t k = R; k-- > 0;) {
    c[k] = rest % lengths[k];
    rest /= lengths[k];
  }
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < R; ++k) offset += c[k] * strides[k];
  char* out = destination + start * element_size;
  const std::uint64_t last_length = lengths[R - 1];
  const std::uint64_t last_stride = strides[R - 1];
  while (count > 0) {
    const std::uint64_t run = std::min(count, last_length - c[R - 1]);
    const char* in = source + offset;
    for (std::uint64_t j = 0; j < run; ++j) {
      move_element<ES>(out, in, element_size);
      out += element_size;
      in += last_stride;
    }
    count -= run;
    if (count == 0) break;
    offset -= c[R - 1] * last_stride;
    c[R - 1] = 0;
    for (std::size_t k = R - 1; k-- > 0;) {
      ++c[k];
      offset += strides[k];
      if (c[k] < lengths[k]) break;
      offset -= c[k] * strides[k];
      c[k] = 0;
    }
  }
}

struct transpose_job {
  const char* source;
  char* destination;
  const shape_lengths& input_shape;
  const axis_order& order;
  const shape_lengths& output_shape;
  std::uint64_t element_size;
};

template <std::size_t R, std::uint64_t ES>
void run_block(const transpose_job& job, std::uint64_t start, std::uint64_t count) {
  const std::vector<std::uint64_t> strides =
      permuted_byte_strides(R, job.element_size, job.order, job.input_shape);
  std::array<std::uint64_t, R> l{};
  std::array<std::uint64_t, R> s{};
  for (std::size_t k = 0; k < R; ++k) {
    l[k] = job.output_shape[k];
    s[k] = strides[k];
  }
  walk_output_block<R, ES>(job.source, job.destination, l, s, start, count, job.element_size);
}

template <std::size_t R>
void run_block_of_rank(const transpose_job& job, std::uint64_t start, std::uint64_t count) {
  switch (job.element_size) {
    case 1:
      return run_block<R, 1>(job, start, count);
    case 2:
      return run_block<R, 2>(job, start, count);
    case 4:
      return run_block<R, 4>(job, start, count);
    case 8:
      return run_block<R, 8>(job, start, count);
    default:
      return run_block<R, 0>(job, start, count);
  }
}

// One thread's share of the output (the whole output for the serial walk).
void transpose_thread_block(const transpose_job& job, std::uint64_t start, std::uint64_t count) {
  if (count == 0) return;
  switch (job.output_shape.size()) {
    case 2:
      return run_block_of_rank<2>(job, start, count);
    case 3:
      return run_block_of_rank<3>(job, start, count);
    case 4:
      return run_block_of_rank<4>(job, start, count);
    case 5:
      return run_block_of_rank<5>(job, start, count);
    default:
      return run_block_of_rank<6>(job, start, count);
  }
}

// Seven or more axes: a coordinate walk over the permuted shape, serial.
void transpose_copy_general(const transpose_job& job) {
  const std::vector<std::uint64_t> strides =
      permute_by_order(row_major_element_strides(job.input_shape), job.order);
  const coordinate_range range(permute_by_order(job.input_shape, job.order));
  const coordinate_iterator end = range.end();
  const std::uint64_t total = shape_element_count(job.output_shape);
  char* out = job.destination;
  std::uint64_t written = 0;
  for (coordinate_iterator it = range.begin(); written < total && it.not_equal(end); it.increment()) {
    copy_element_of_size(out, job.source + coordinate_dot_strides(*it, strides) * job.element_size,
                         job.element_size);
    out += job.element_size;
    ++written;
  }
}

void transpose_copy_fixed_rank(const transpose_job& job) {
  const std::uint64_t total = shape_element_count(job.input_shape);
  const std::uint64_t concurrency = max_concurrency();
  if (total <= serial_elements_per_thread * concurrency) {
    transpose_thread_block(job, 0, shape_element_count(job.output_shape));
    return;
  }
  transpose_detail::transpose_fixed_rank_blocks(job.source, job.destination, job.input_shape, job.order,
                                                job.output_shape, job.element_size,
                                                std::min(shape_element_count(job.output_shape), concurrency));
}

// The order must name every axis once and the output lengths must be the permuted input lengths;
// anything else would make the walks read outside the source.
void check_transpose_arguments(const shape_lengths& input_shape, const axis_order& order,
                               const shape_lengths& output_shape) {
  const std::size_t rank = input_shape.size();
  INFERIUM_CHECK(order.size() == rank && output_shape.size() == rank, "transpose order of ", order.size(),
                 " entries and output rank ", output_shape.size(), " for an input of rank ", rank);
  std::vector<bool> seen(rank, false);
  for (std::size_t k = 0; k < rank; ++k) {
    const std::int64_t axis = order[k];
    INFERIUM_CHECK(axis >= 0 && static_cast<std::uint64_t>(axis) < rank && !seen[axis],
                   "transpose order entry ", axis, " is not an unused axis of rank ", rank);
    seen[axis] = true;
    INFERIUM_CHECK(output_shape[k] == input_shape[axis], "transpose output length ", output_shape[k],
                   " at axis ", k, " differs from input length ", input_shape[axis]);
  }
}

}  // namespace

void transpose_copy(const void* source, void* destination, const shape_lengths& input_shape,
                    const axis_order& order, const shape_lengths& output_shape, std::uint64_t element_size) {
  check_transpose_arguments(input_shape, order, output_shape);
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  axis_order sorted = order;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::uint64_t count = shape_element_count(input_shape);
  if (sorted == order) {
    if (count != 0) std::memcpy(out, in, count * element_size);
    return;
  }
  if (count == 1) {
    copy_element_of_size(out, in, element_size);
    return;
  }
  const transpose_job job{in, out, input_shape, order, output_shape, element_size};
  if (input_shape.size() >= 7) {
    transpose_copy_general(job);
  } else if (input_shape.size() == 1) {
    std::memcpy(out, in, input_shape[0] * element_size);
  } else {
    transpose_copy_fixed_rank(job);
  }
}

void transpose_copy_by_value(const void* source, void* destination, const shape_lengths& input_shape,
                             std::uint64_t element_size, axis_order order,
                             const shape_lengths& output_shape) {
  transpose_copy(source, destination, input_shape, order, output_shape, element_size);
}

std::vector<std::uint64_t> permuted_byte_strides(std::uint64_t rank, std::uint64_t element_size,
                                                 const axis_order& order, const shape_lengths& input_shape) {
  std::vector<std::uint64_t> result(rank);
  if (rank == 0) return result;
  std::vector<std::uint64_t> inverse(rank);
  for (std::uint64_t i = 0; i < rank; ++i) inverse[order[i]] = i;
  result[inverse[rank - 1]] = element_size;
  for (std::uint64_t k = rank - 1; k >= 1; --k) result[inverse[k - 1]] = input_shape[k] * result[inverse[k]];
  return result;
}

std::vector<std::uint64_t> permute_by_order(const std::vector<std::uint64_t>& values,
                                            const axis_order& order) {
  INFERIUM_CHECK(order.size() >= values.size(), "an order of ", order.size(), " entries for ", values.size(),
                 " values");
  std::vector<std::uint64_t> result(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (order[i] < 0) throw std::out_of_range("order entry below zero");
    result[i] = values.at(static_cast<std::size_t>(order[i]));
  }
  return result;
}

axis_order order_swapping_last_two_axes(const shape_lengths& shape) {
  INFERIUM_CHECK(shape.size() >= 2, swap_rank_message, shape.size());
  axis_order order(shape.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  std::swap(order[order.size() - 1], order[order.size() - 2]);
  return order;
}

thread_block thread_block_partition(std::uint64_t item_count, std::uint64_t thread_count,
                                    std::uint64_t index) {
  const host::split_range share = host::split_evenly(item_count, thread_count, index);
  return {share.start, share.count};
}

namespace transpose_detail {

void transpose_fixed_rank_serial(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths& output_shape,
                                 std::uint64_t element_size) {
  const transpose_job job{static_cast<const char*>(source),
                          static_cast<char*>(destination),
                          input_shape,
                          order,
                          output_shape,
                          element_size};
  transpose_thread_block(job, 0, shape_element_count(output_shape));
}

void transpose_fixed_rank_blocks(const void* source, void* destination, const shape_lengths& input_shape,
                                 const axis_order& order, const shape_lengths& output_shape,
                                 std::uint64_t element_size, std::uint64_t thread_count) {
  const transpose_job job{static_cast<const char*>(source),
                          static_cast<char*>(destination),
                          input_shape,
                          order,
                          output_shape,
                          element_size};
  const std::uint64_t n = shape_element_count(output_shape);
  if (n == 0) return;
  if (thread_count <= 1) {
    transpose_thread_block(job, 0, n);
    return;
  }
  tbb::parallel_for(std::uint64_t{0}, thread_count, [&](std::uint64_t index) {
    const thread_block block = thread_block_partition(n, thread_count, index);
    transpose_thread_block(job, block.start, block.count);
  });
}

}  // namespace transpose_detail

}  // namespace inferium::ops
