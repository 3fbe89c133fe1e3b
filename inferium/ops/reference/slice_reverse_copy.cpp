/*
 * Copies strided boxes out of an array and reverses arrays along chosen axes, for elements of any
 * byte size. Two range classes share one pattern: current() describes a run along the last axis
 * and advance() moves the outer axes like an odometer, returning false once they have all wrapped.
 * A run exists before the first advance(), so the copy loops test for empty shapes beforehand. A
 * strided slice chains both copies, gathering forward into scratch memory and then reversing into
 * the destination.
 */
#include "inferium/ops/reference/slice_reverse_copy.hpp"

#include <cstring>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/ops/reference/element_move.hpp"

namespace inferium::ops {

namespace {

constexpr const char* slice_bounds_length_message = "slice runs: lower and upper bounds differ in length";
constexpr const char* slice_rank_message = "slice runs: shape, bounds and steps differ in length";
constexpr const char* axis_flag_message = "reversed axis outside the rank";
constexpr const char* reverse_count_condition = "data and output element counts are equal";

// Alignment of the strided slice's scratch space.
constexpr std::uint64_t scratch_alignment = 64;

void print_shape(std::ostringstream& out, const shape_lengths& shape) {
  out << '[';
  for (std::size_t i = 0; i < shape.size(); ++i) out << (i == 0 ? "" : ",") << shape[i];
  out << ']';
}

// A rank 0 shape has no zero length, so a scalar counts as one element and is still copied.
bool has_zero_length(const shape_lengths& shape) {
  for (std::uint64_t l : shape) {
    if (l == 0) return true;
  }
  return false;
}

}  // namespace

// Checks that the lengths agree, then places the offset on the box's lower corner. For shape [4,
// 5] and lower {1, 2} it starts at 1 * 5 + 2 = 7.
slice_run_range::slice_run_range(const shape_lengths& input_shape, const std::vector<std::int64_t>& lower,
                                 const std::vector<std::int64_t>& upper,
                                 const std::vector<std::int64_t>& steps)
    : shape_(input_shape), lower_(lower), upper_(upper), steps_(steps), offset_(0) {
  if (lower.size() != upper.size()) throw std::invalid_argument(slice_bounds_length_message);
  if (input_shape.size() != lower.size() || steps.size() != lower.size()) {
    throw std::invalid_argument(slice_rank_message);
  }
  strides_ = row_major_element_strides(shape_);
  coordinate_ = lower_;
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    if (shape_[i] > 1) offset_ += static_cast<std::uint64_t>(lower_[i]) * strides_[i];
  }
}

copy_run slice_run_range::current() const {
  if (shape_.empty()) return {offset_, 1, 1, 0};
  const std::size_t last = shape_.size() - 1;
  const auto extent = static_cast<std::uint64_t>(upper_[last] - lower_[last]);
  const auto step = static_cast<std::uint64_t>(steps_[last]);
  // The count is the extent divided by the step, rounded up: bounds 1 to 8 by 3 give (7 + 2) / 3 =
  // 3 elements, at 1, 4 and 7. Neighbours on the last axis are one element apart, so the step is
  // also the stride.
  return {offset_, (extent + step - 1) / step, step, 0};
}

// Moves to the next run. The last axis is left out because current() covers it whole, which is why
// rank 0 and rank 1 have a single run.
bool slice_run_range::advance() {
  if (shape_.size() <= 1) return false;
  for (std::size_t i = shape_.size() - 1; i-- > 0;) {
    coordinate_[i] += steps_[i];
    offset_ += static_cast<std::uint64_t>(steps_[i]) * strides_[i];
    if (coordinate_[i] < upper_[i]) return true;
    // Takes back the whole distance walked on this axis, including the step beyond the bound,
    // before carrying to the next outer axis. With bounds 0 to 5 by 2 the coordinate reaches 6, so
    // 6 strides are subtracted.
    offset_ -= static_cast<std::uint64_t>(coordinate_[i] - lower_[i]) * strides_[i];
    coordinate_[i] = lower_[i];
  }
  return false;
}

// Turns the set into one flag per axis for lookup by index. Negative axes are rejected, not
// counted from the end.
std::vector<std::int32_t> axis_flags_from_set(std::uint64_t rank, const axis_set& axes) {
  std::vector<std::int32_t> flags(rank, 0);
  for (std::int64_t axis : axes) {
    if (axis < 0 || static_cast<std::uint64_t>(axis) >= rank) throw std::invalid_argument(axis_flag_message);
    flags[axis] = 1;
  }
  return flags;
}

reverse_run_range::reverse_run_range(const shape_lengths& shape, const axis_set& reversed_axes)
    : shape_(shape),
      strides_(row_major_element_strides(shape)),
      flags_(axis_flags_from_set(shape.size(), reversed_axes)),
      counters_(shape.size(), 0),
      offset_(0) {
  // Each reversed axis starts at its last element. Shape [2, 3] reversed on axis 1 starts at 2,
  // and the run then reads 2, 1, 0.
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    if (flags_[i]) offset_ += (shape_[i] - 1) * strides_[i];
  }
}

copy_run reverse_run_range::current() const {
  if (shape_.empty()) return {offset_, 1, 1, 0};
  const std::size_t last = shape_.size() - 1;
  return {offset_, shape_[last], strides_[last], flags_[last]};
}

// Counters run upward on every axis; the flag decides only whether the offset falls or rises.
bool reverse_run_range::advance() {
  if (shape_.size() <= 1) return false;
  for (std::size_t i = shape_.size() - 1; i-- > 0;) {
    ++counters_[i];
    if (flags_[i]) {
      offset_ -= strides_[i];
    } else {
      offset_ += strides_[i];
    }
    if (counters_[i] < shape_[i]) return true;
    counters_[i] = 0;
    // The axis has moved by its full length in strides, so that amount is reverted. For shape [2,
    // 3] reversed on axis 0 the offset goes from 3 to 0, and at the wrap one more stride of 3 is
    // taken and 6 added, giving 3 again.
    if (flags_[i]) {
      offset_ += shape_[i] * strides_[i];
    } else {
      offset_ -= shape_[i] * strides_[i];
    }
  }
  return false;
}

void stream_two_shapes(std::ostringstream& out, const std::string& first_text, const shape_lengths& first,
                       const std::string& second_text, const shape_lengths& second) {
  out << first_text;
  print_shape(out, first);
  out << second_text;
  print_shape(out, second);
}

// Gathers the box into consecutive destination elements. All bounds are checked before any element
// is read.
void copy_strided_box(const void* source, void* destination, const shape_lengths& source_shape,
                      const std::vector<std::uint64_t>& lower, const std::vector<std::uint64_t>& upper,
                      const std::vector<std::uint64_t>& steps, const shape_lengths& destination_shape,
                      std::uint64_t element_size) {
  const std::size_t rank = source_shape.size();
  INFERIUM_CHECK(lower.size() == rank && upper.size() == rank && steps.size() == rank &&
                     destination_shape.size() == rank,
                 "box corners, steps and destination shape need one entry per axis of rank ", rank);
  shape_lengths extents(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    INFERIUM_CHECK(steps[i] >= 1 && lower[i] <= upper[i] && upper[i] <= source_shape[i], "box axis ", i,
                   " from ", lower[i], " to ", upper[i], " by ", steps[i], " does not fit the source length ",
                   source_shape[i]);
    // Gives the same rounded-up count as the run range. The empty case is split off because
    // subtracting 1 from an unsigned 0 would wrap to a huge value.
    extents[i] = upper[i] == lower[i] ? 0 : (upper[i] - lower[i] - 1) / steps[i] + 1;
  }
  // The message text is assembled only on a mismatch, so matching shapes do not pay for the string
  // stream.
  if (extents != destination_shape) {
    std::ostringstream message;
    stream_two_shapes(message, "box extents ", extents, " differ from the destination shape ",
                      destination_shape);
    INFERIUM_CHECK(extents == destination_shape, message.str());
  }
  // Comes after the checks, so an empty box with a wrong destination shape still fails.
  if (has_zero_length(source_shape) || has_zero_length(extents)) return;
  std::vector<std::int64_t> lo(lower.begin(), lower.end());
  std::vector<std::int64_t> up(upper.begin(), upper.end());
  std::vector<std::int64_t> st(steps.begin(), steps.end());
  slice_run_range runs(source_shape, lo, up, st);
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  do {
    const copy_run run = runs.current();
    const char* p = in + run.start * element_size;
    const std::uint64_t stride_bytes = run.stride * element_size;
    for (std::uint64_t k = 0; k < run.count; ++k) {
      copy_element_of_size(out, p, element_size);
      out += element_size;
      p += stride_bytes;
    }
  } while (runs.advance());
}

// Walks the data shape and writes the output front to back, so the output shape matters only
// through its element count.
void reverse_copy(const void* source, void* destination, const shape_lengths& data_shape,
                  const shape_lengths& output_shape, const axis_set& reversed_axes,
                  std::uint64_t element_size) {
  const std::uint64_t count = shape_element_count(data_shape);
  if (count != shape_element_count(output_shape)) {
    core::throw_check_failure(__FILE__, __LINE__, reverse_count_condition, core::empty_error_context, "");
  }
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  // With no reversed axis the order is unchanged and a single block copy does the work.
  if (reversed_axes.empty()) {
    if (count != 0) std::memcpy(out, in, count * element_size);
    return;
  }
  reverse_run_range runs(data_shape, reversed_axes);
  // The loop below reads a run before it first advances, so an empty shape has to leave here.
  if (has_zero_length(data_shape)) return;
  do {
    const copy_run run = runs.current();
    for (std::uint64_t k = 0; k < run.count; ++k) {
      const std::uint64_t element = run.reversed ? run.start - k * run.stride : run.start + k * run.stride;
      copy_element_of_size(out, in + element * element_size, element_size);
      out += element_size;
    }
  } while (runs.advance());
}

// Works in two stages: from 10, 20, 30, 40 with bounds 1 to 4, step 2 and axis 0 reversed, the
// scratch receives 20, 40 and the destination 40, 20. An empty slice returns before any of the
// plan is checked.
void strided_slice_copy(const void* source, void* destination, const shape_lengths& input_shape,
                        const slice_plan& plan, std::uint64_t element_size) {
  if (has_zero_length(plan.slice_shape) || has_zero_length(plan.final_shape)) return;
  const std::uint64_t count = shape_element_count(plan.slice_shape);
  // The reversal reads the scratch buffer under the final shape, so both shapes must hold the same
  // number of elements.
  INFERIUM_CHECK(count == shape_element_count(plan.final_shape), "slice of ", count,
                 " elements read under a final shape of ", shape_element_count(plan.final_shape));
  const std::size_t rank = plan.lower.size();
  std::vector<std::uint64_t> lower(rank), upper(plan.upper.size()), steps(plan.steps.size());
  for (std::size_t i = 0; i < rank; ++i) {
    INFERIUM_CHECK(plan.lower[i] >= 0, "slice lower bound ", plan.lower[i], " at axis ", i);
    lower[i] = static_cast<std::uint64_t>(plan.lower[i]);
  }
  // Upper bounds and steps are converted over their own lengths, so a length differing from the
  // lower bounds is reported by copy_strided_box and not indexed past its end.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    INFERIUM_CHECK(plan.upper[i] >= 0, "slice upper bound ", plan.upper[i], " at axis ", i);
    upper[i] = static_cast<std::uint64_t>(plan.upper[i]);
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    INFERIUM_CHECK(plan.steps[i] >= 1, "slice step ", plan.steps[i], " at axis ", i);
    steps[i] = static_cast<std::uint64_t>(plan.steps[i]);
  }
  // The sliced elements, read again under the final shape by the reversal.
  host::aligned_buffer sliced(count * element_size, scratch_alignment);
  copy_strided_box(source, sliced.data(), input_shape, lower, upper, steps, plan.slice_shape, element_size);
  // The reversed axes index the final shape, not the slice shape.
  reverse_copy(sliced.data(), destination, plan.final_shape, plan.final_shape, plan.reverse_axes,
               element_size);
}

}  // namespace inferium::ops
