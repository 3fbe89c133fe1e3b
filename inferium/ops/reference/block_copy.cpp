/*
 * Joins, cuts, repeats and expands dense tensors by moving contiguous runs of elements.
 * Concatenation and tiling write their output strictly front to back, so a running position
 * replaces per-element index arithmetic. Splitting hands one box per part to the strided box copy,
 * and broadcasting only pads shapes and derives repeat counts before it calls the tile copy.
 * Shapes are checked before the block loops start, since those loops do no bounds tests of their
 * own.
 */
#include "inferium/ops/reference/block_copy.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/slice_reverse_copy.hpp"

namespace inferium::ops {

namespace {

bool is_packed_nibble_type(core::element_type type) { return core::element_type_bit_width(type) == 4; }

// Element 5 is the high nibble of byte 2. The result lies in 0 to 15, which write_nibble relies
// on.
std::uint8_t read_nibble(const std::uint8_t* data, std::uint64_t index) {
  const std::uint8_t byte = data[index / 2];
  return index % 2 == 0 ? byte & 0x0f : byte >> 4;
}

// Only half of the byte changes, so the neighbouring element survives, and after an odd total the
// last high nibble keeps its old content. The value must be below 16: in the even case higher bits
// would spill into the neighbour.
void write_nibble(std::uint8_t* data, std::uint64_t index, std::uint8_t value) {
  std::uint8_t& byte = data[index / 2];
  byte = index % 2 == 0 ? static_cast<std::uint8_t>((byte & 0xf0) | value)
                        : static_cast<std::uint8_t>((byte & 0x0f) | (value << 4));
}

// Whether the element count of the shape fits in 64 bits (an empty shape always does), so that
// a count that wraps cannot stand for a small buffer the copy would then overrun.
bool element_count_fits(const shape_lengths& shape) {
  // Zeros are looked for first, because in a shape such as {2^40, 2^40, 0} the product would
  // overflow before the zero is reached.
  for (std::uint64_t length : shape) {
    if (length == 0) return true;
  }
  std::uint64_t count = 1;
  for (std::uint64_t length : shape) {
    if (__builtin_mul_overflow(count, length, &count)) return false;
  }
  return true;
}

void concatenation_copy_strings(const std::string* source, std::string* destination, std::uint64_t count) {
  for (std::uint64_t k = 0; k < count; ++k) {
    // Strings own their storage, so they are assigned and not copied as bytes; an element that
    // already sits at its destination is skipped.
    if (&source[k] != &destination[k]) destination[k] = source[k];
  }
}

void concatenation_copy_bytes(const char* source, char* destination, std::uint64_t bytes) {
  if (bytes != 0) std::memcpy(destination, source, bytes);
}

}  // namespace

// For each combination of positions before the axis, one block from each input is appended in
// input order. Elements along the axis and after it are contiguous within an input, so a block
// moves as one run.
void concatenation_copy(const std::vector<const void*>& inputs, void* destination,
                        const std::vector<shape_lengths>& input_shapes, const shape_lengths& output_shape,
                        std::uint64_t axis, std::uint64_t element_size, core::element_type type) {
  INFERIUM_CHECK(axis < output_shape.size(), "concatenation axis ", axis, " outside rank ",
                 output_shape.size());
  INFERIUM_CHECK(inputs.size() == input_shapes.size(), inputs.size(), " inputs with ", input_shapes.size(),
                 " shapes");
  // The output must be exactly the inputs joined: every other axis agrees and the axis lengths
  // add up (checked, so that a sum that wraps cannot pass), or the copy would overrun it.
  std::uint64_t joined = 0;
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    INFERIUM_CHECK(input_shapes[j].size() == output_shape.size(), "concatenation input ", j, " of rank ",
                   input_shapes[j].size(), " for output rank ", output_shape.size());
    for (std::size_t i = 0; i < output_shape.size(); ++i) {
      INFERIUM_CHECK(i == axis || input_shapes[j][i] == output_shape[i], "concatenation input ", j,
                     " has length ", input_shapes[j][i], " at axis ", i, " where the output has ",
                     output_shape[i]);
    }
    // The checked sum also bounds each input by the output, so once the output's element count
    // fits in 64 bits the inputs' counts fit too.
    const bool wraps = __builtin_add_overflow(joined, input_shapes[j][axis], &joined);
    INFERIUM_CHECK(!wraps, "concatenation axis lengths of the inputs overflow");
  }
  INFERIUM_CHECK(joined == output_shape[axis], "concatenation output length ", output_shape[axis],
                 " at axis ", axis, " is not the sum ", joined, " of the input lengths");
  INFERIUM_CHECK(element_count_fits(output_shape),
                 "concatenation output has more elements than 64 bits count");
  std::uint64_t outer = 1;
  for (std::uint64_t i = 0; i < axis; ++i) outer *= output_shape[i];
  // Besides having nothing to write, an outer count of 0 would make the division below fail.
  if (outer == 0) return;
  std::vector<std::uint64_t> blocks(inputs.size());
  bool all_even = true;
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    // A block is the input's axis length times the lengths after the axis: shape {2, 3, 4} joined
    // on axis 1 gives 24 / 2 = 12 elements.
    blocks[j] = shape_element_count(input_shapes[j]) / outer;
    // One odd block would leave later blocks starting in the middle of a byte, so a single odd
    // input rules out the byte copy for all of them.
    all_even = all_even && blocks[j] % 2 == 0;
  }
  const bool strings = type == core::element_type_string;
  const bool nibbles = is_packed_nibble_type(type);
  std::uint64_t running = 0;
  for (std::uint64_t i = 0; i < outer; ++i) {
    for (std::size_t j = 0; j < inputs.size(); ++j) {
      const std::uint64_t block = blocks[j];
      if (strings) {
        concatenation_copy_strings(static_cast<const std::string*>(inputs[j]) + i * block,
                                   static_cast<std::string*>(destination) + running, block);
      } else if (nibbles && all_even) {
        // With blocks of 6 and 8 elements, the first input's second block goes from source byte 3
        // to destination byte 7 and is 3 bytes long. The halves are exact because both offsets are
        // sums of even blocks.
        concatenation_copy_bytes(static_cast<const char*>(inputs[j]) + i * block / 2,
                                 static_cast<char*>(destination) + running / 2, block / 2);
      } else if (nibbles) {
        const auto* in = static_cast<const std::uint8_t*>(inputs[j]);
        auto* out = static_cast<std::uint8_t*>(destination);
        // With blocks of 3 and 2, the second input's first element becomes output element 3, the
        // high nibble of byte 1.
        for (std::uint64_t k = 0; k < block; ++k)
          write_nibble(out, running + k, read_nibble(in, i * block + k));
      } else {
        // The element size matters in this branch only; strings and packed nibbles ignore it.
        concatenation_copy_bytes(static_cast<const char*>(inputs[j]) + i * block * element_size,
                                 static_cast<char*>(destination) + running * element_size,
                                 block * element_size);
      }
      running += block;
    }
  }
}

// A window of one part's length slides along the axis while the other axes stay at full range:
// length 6 in 3 parts gives [0, 2), [2, 4) and [4, 6).
void split_copy(const void* source, const shape_lengths& input_shape, std::uint64_t element_size,
                std::uint64_t axis, std::uint64_t part_count, const std::vector<void*>& destinations) {
  INFERIUM_CHECK(axis < input_shape.size(), "split axis ", axis, " outside rank ", input_shape.size());
  INFERIUM_CHECK(part_count != 0 && part_count == destinations.size(), "split into ", part_count,
                 " parts with ", destinations.size(), " destinations");
  const std::uint64_t part = input_shape[axis] / part_count;
  shape_lengths part_shape = input_shape;
  part_shape[axis] = part;
  std::vector<std::uint64_t> lower(input_shape.size(), 0);
  std::vector<std::uint64_t> upper(part_shape.begin(), part_shape.end());
  const std::vector<std::uint64_t> steps(input_shape.size(), 1);
  for (void* destination : destinations) {
    copy_strided_box(source, destination, input_shape, lower, upper, steps, part_shape, element_size);
    lower[axis] += part;
    upper[axis] += part;
  }
}

// Reads the source once, row by row, and makes the repetitions by copying output already written.
// Input {2, 3} with repeats {2, 2} writes row 0 twice, row 1 twice, then copies that block of 12
// elements once, for 24 in total.
void tile_copy(const void* source, void* destination, std::uint64_t destination_size,
               const shape_lengths& input_shape, const shape_lengths& output_shape,
               std::uint64_t element_size, const std::vector<std::uint64_t>& repeats) {
  const std::size_t rank = output_shape.size();
  INFERIUM_CHECK(rank >= 1 && repeats.size() == rank && input_shape.size() <= rank,
                 "tile of an input of rank ", input_shape.size(), " to rank ", rank, " with ", repeats.size(),
                 " repeat counts");
  // Missing leading axes get length 1, so an input {3} for output rank 2 is treated as {1, 3}.
  shape_lengths s(rank - input_shape.size(), 1);
  s.insert(s.end(), input_shape.begin(), input_shape.end());
  for (std::size_t a = 0; a < rank; ++a) {
    // Checked: a product that wraps could match a small output that the copy then overruns.
    std::uint64_t length = 0;
    const bool wraps = __builtin_mul_overflow(s[a], repeats[a], &length);
    INFERIUM_CHECK(!wraps && output_shape[a] == length, "tile output length ", output_shape[a], " at axis ",
                   a, " is not ", s[a], " times ", repeats[a]);
  }
  INFERIUM_CHECK(element_count_fits(output_shape), "tile output has more elements than 64 bits count");
  const std::uint64_t count = shape_element_count(output_shape);
  std::uint64_t bytes = 0;
  INFERIUM_CHECK(!__builtin_mul_overflow(count, element_size, &bytes) && bytes <= destination_size,
                 "tile output of ", count, " elements of ", element_size,
                 " bytes does not fit the destination of ", destination_size, " bytes");
  // The loop below writes a row before it tests anything, so an empty output has to leave here.
  if (count == 0) return;
  const std::vector<std::uint64_t> out_strides = row_major_element_strides(output_shape);
  const std::uint64_t row = s[rank - 1] * element_size;
  const char* in = static_cast<const char*>(source);
  char* out = static_cast<char*>(destination);
  // Counts the input positions finished on each axis but the last, which the row copy covers. At
  // rank 1 it is empty and the loop runs once.
  std::vector<std::uint64_t> counters(rank - 1, 0);
  for (;;) {
    std::memcpy(out, in, row);
    in += row;
    out += row;
    for (std::uint64_t r = 1; r < repeats[rank - 1]; ++r) {
      std::memcpy(out, out - row, row);
      out += row;
    }
    // Carry: each axis that completes appends copies of the block it has just finished.
    std::size_t a = rank - 1;
    bool next_row = false;
    // The test precedes the decrement, so the axes run from rank - 2 down to 0 without the
    // unsigned index being used after it wraps.
    while (a-- > 0) {
      if (++counters[a] < s[a]) {
        next_row = true;
        break;
      }
      counters[a] = 0;
      // The axes inside this one already have their output lengths while this one still has its
      // input length, hence input length times output stride.
      const std::uint64_t block = s[a] * out_strides[a] * element_size;
      for (std::uint64_t r = 1; r < repeats[a]; ++r) {
        std::memcpy(out, out - block, block);
        out += block;
      }
    }
    if (!next_row) return;
  }
}

void broadcast_copy(const void* source, void* destination, const shape_lengths& input_shape,
                    const shape_lengths& output_shape, const std::set<std::int64_t>& axes,
                    std::uint64_t element_size) {
  const std::size_t r = std::max(input_shape.size(), output_shape.size());
  // Two scalars are handled here because the tile copy requires a rank of at least 1.
  if (r == 0) {
    std::memcpy(destination, source, element_size);
    return;
  }
  shape_lengths padded_in = input_shape;
  for (std::int64_t axis : axes) {
    // Each position refers to the shape as padded so far, which is why ascending order matters:
    // {3, 4} with axes {0, 2} becomes {1, 3, 4}, then {1, 3, 1, 4}. Axes left over once the rank
    // is reached are ignored.
    if (padded_in.size() >= r) break;
    INFERIUM_CHECK(axis >= 0 && static_cast<std::uint64_t>(axis) <= padded_in.size(), "broadcast axis ", axis,
                   " cannot take a unit axis in rank ", padded_in.size());
    padded_in.insert(padded_in.begin() + axis, 1);
  }
  INFERIUM_CHECK(padded_in.size() == r, "broadcast axes bring the input to rank ", padded_in.size(), ", not ",
                 r);
  // An output of lower rank gets leading unit axes, so the input lengths opposite them must be 1
  // to pass the check below.
  shape_lengths padded_out(r - output_shape.size(), 1);
  padded_out.insert(padded_out.end(), output_shape.begin(), output_shape.end());
  std::vector<std::uint64_t> repeats(r);
  for (std::size_t i = 0; i < r; ++i) {
    // The zero test guards the remainder. Length 2 expanded to 6 repeats 3 times; an input length
    // of 0 needs an output length of 0 and takes the repeat count 1.
    INFERIUM_CHECK(padded_in[i] != 0 ? padded_out[i] % padded_in[i] == 0 : padded_out[i] == 0,
                   "output length ", padded_out[i], " at axis ", i, " is not a multiple of the input length ",
                   padded_in[i]);
    repeats[i] = padded_in[i] != 0 ? padded_out[i] / padded_in[i] : 1;
  }
  // The destination holds the output shape: its size comes from that shape, so the check in the tile
  // copy covers the shape arithmetic only.
  std::uint64_t bytes = 0;
  INFERIUM_CHECK(element_count_fits(padded_out) &&
                     !__builtin_mul_overflow(shape_element_count(padded_out), element_size, &bytes),
                 "broadcast output has more bytes than 64 bits count");
  tile_copy(source, destination, bytes, padded_in, padded_out, element_size, repeats);
}

}  // namespace inferium::ops
