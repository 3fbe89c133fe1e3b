#pragma once
// Reference kernel of padding: every output element is an input element found by a mode-specific
// mapping of the output coordinate or, in constant mode, a given pad value. Works on bytes with
// an element size so that one kernel serves every element type.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/ops/framework/pad_fill_mode.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

using pad_widths = std::vector<std::int64_t>;

// The per-call state of one fill mode.
class pad_context {
 public:
  pad_context(const void* source, const void* pad_value, void* destination, std::uint64_t destination_size,
              std::uint64_t element_size, const shape_lengths& input_shape, const shape_lengths& output_shape,
              const pad_widths& pads_begin, const pad_widths& pads_end, pad_fill_mode mode);
  virtual ~pad_context() = default;

  // The input coordinate that output coordinate `out` reads, or nothing for the pad value.
  virtual const std::vector<std::int64_t>* map(const coordinate& out) = 0;
  // Rejects widths the mapping cannot serve.
  virtual void check_widths() const {}

  const char* source;
  const void* pad_value;
  char* destination;
  // Bytes the destination holds; the walk writes output count * element size bytes.
  std::uint64_t destination_size;
  std::uint64_t element_size;
  const shape_lengths& input_shape;
  const shape_lengths& output_shape;
  const pad_widths& pads_begin;
  const pad_widths& pads_end;
  pad_fill_mode mode;

 protected:
  std::vector<std::int64_t> input_coordinate_;
};

// Runs the mode's width check, then fills the destination in row-major output order. A mode
// outside 0 to 3 copies nothing. Pads lists shorter than the input rank throw std::out_of_range;
// an output shape other than input + begin + end per axis (in exact arithmetic), lengths or pads
// whose coordinates do not fit signed 64 bits, and an edge or reflect pad of an empty axis into a
// non-empty output, are check failures, and so is an output whose bytes exceed 64 bits or the
// destination's `destination_size` bytes. Every check runs before anything is written.
void pad_copy(const void* source, const void* pad_value, void* destination, std::uint64_t destination_size,
              std::uint64_t element_size, const shape_lengths& input_shape, const shape_lengths& output_shape,
              const pad_widths& pads_begin, const pad_widths& pads_end, pad_fill_mode mode);

void pad_copy_walk(pad_context& context);

}  // namespace inferium::ops
