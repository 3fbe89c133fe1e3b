#pragma once
// Slicing and reversing in runs. A run is a stretch of elements along the last axis that starts
// at an element offset and steps by a fixed stride, forwards or backwards. The slice run range
// produces the runs of the box lower <= coordinate < upper with a step per axis, the reverse run
// range those of reading a tensor with some axes reversed. The copies built on them work on bytes
// with an element size.

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

using axis_set = std::set<std::int64_t>;

struct copy_run {
  std::uint64_t start;    // element offset of the first element
  std::uint64_t count;    // number of elements
  std::uint64_t stride;   // element stride between them
  std::int32_t reversed;  // 1: the run walks backwards from its start
};

class slice_run_range {
 public:
  // The four lists must have one entry per axis of the shape (std::invalid_argument otherwise);
  // steps must be at least 1 and lower <= upper on every axis (callers guarantee it; not checked).
  slice_run_range(const shape_lengths& input_shape, const std::vector<std::int64_t>& lower,
                  const std::vector<std::int64_t>& upper, const std::vector<std::int64_t>& steps);
  copy_run current() const;
  // Moves to the next run; false when there is none.
  bool advance();

 private:
  shape_lengths shape_;
  std::vector<std::int64_t> lower_;
  std::vector<std::int64_t> upper_;
  std::vector<std::int64_t> steps_;
  std::vector<std::uint64_t> strides_;
  std::vector<std::int64_t> coordinate_;
  std::uint64_t offset_;
};

class reverse_run_range {
 public:
  // An axis of the set not smaller than the rank throws std::invalid_argument.
  reverse_run_range(const shape_lengths& shape, const axis_set& reversed_axes);
  copy_run current() const;
  bool advance();

 private:
  shape_lengths shape_;
  std::vector<std::uint64_t> strides_;
  std::vector<std::int32_t> flags_;
  std::vector<std::uint64_t> counters_;
  std::uint64_t offset_;
};

// One flag per axis, 1 for the axes of the set; an axis outside [0, rank) throws
// std::invalid_argument.
std::vector<std::int32_t> axis_flags_from_set(std::uint64_t rank, const axis_set& axes);

// Writes text, shape, text, shape in that order.
void stream_two_shapes(std::ostringstream& out, const std::string& first_text, const shape_lengths& first,
                       const std::string& second_text, const shape_lengths& second);

// Copies the box [lower, upper) with the given steps from the source into a dense destination in
// row-major order. Lists must have one entry per source axis; steps must be at least 1 and the box
// must lie inside the source (lower <= upper <= length); the destination shape must equal the box
// extents (0 where upper = lower, else (upper - lower - 1) / step + 1). Each is a check failure.
void copy_strided_box(const void* source, void* destination, const shape_lengths& source_shape,
                      const std::vector<std::uint64_t>& lower, const std::vector<std::uint64_t>& upper,
                      const std::vector<std::uint64_t>& steps, const shape_lengths& destination_shape,
                      std::uint64_t element_size);

// Copies the data with the listed axes reversed, strictly sequentially into the destination.
// Data and output shapes of different element counts are a check failure.
void reverse_copy(const void* source, void* destination, const shape_lengths& data_shape,
                  const shape_lengths& output_shape, const axis_set& reversed_axes,
                  std::uint64_t element_size);

struct slice_plan {
  std::vector<std::int64_t> lower;  // one entry per input axis
  std::vector<std::int64_t> upper;
  std::vector<std::int64_t> steps;  // positive
  shape_lengths slice_shape;        // the box extents
  shape_lengths final_shape;        // the same elements with unit axes added or removed
  axis_set reverse_axes;            // axes of the final shape to reverse
};

// Slices with positive steps, reads the result under the final shape and reverses the plan's
// axes. A slice or final shape with a length of 0 writes nothing; a final shape with another
// element count than the slice shape is a check failure.
void strided_slice_copy(const void* source, void* destination, const shape_lengths& input_shape,
                        const slice_plan& plan, std::uint64_t element_size);

}  // namespace inferium::ops
