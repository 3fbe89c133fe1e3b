/*
 * Fills a padded output from an input of any element type by moving raw bytes. pad_copy picks the
 * context class for the mode and hands it to pad_copy_walk, which runs the checks, asks the
 * context's mapping for the input coordinate behind each output coordinate and copies one element.
 * The mappings do no bounds checks of their own against bad pads, so they rely on those checks
 * having passed. A context answers through one buffer it owns, so an answer holds only until the
 * next map call, and it keeps references to the shapes and pads, which must outlive it.
 */
#include "inferium/ops/reference/pad_copy.hpp"

#include <limits>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/element_move.hpp"

namespace inferium::ops {

namespace {

constexpr const char* reflect_begin_message = "pads begin too wide to reflect the input along an axis";
constexpr const char* reflect_end_message = "pads end too wide to reflect the input along an axis";

// Wide enough that a length plus two widths, or a coordinate minus a width, cannot wrap.
using wide_int = __int128;
constexpr wide_int int64_max = std::numeric_limits<std::int64_t>::max();

// The one mapping that can answer null, which tells the walk to write the pad value.
class constant_pad_context final : public pad_context {
 public:
  using pad_context::pad_context;
  const std::vector<std::int64_t>* map(const coordinate& out) override { return pad_map_constant(out); }

  const std::vector<std::int64_t>* pad_map_constant(const coordinate& out) {
    for (std::size_t i = 0; i < input_shape.size(); ++i) {
      // With input length 3 and 2 pads in front, output 1 gives -1 and output 5 gives 3, both
      // padding, while output 2 gives input 0. Negative pads crop: with -1, output 0 reads input
      // 1.
      const std::int64_t d = static_cast<std::int64_t>(out[i]) - pads_begin.at(i);
      // Leaving early can keep coordinates of an earlier call in the later axes. They are not
      // seen, because null is returned and a later successful call rewrites every axis.
      if (d < 0 || d >= static_cast<std::int64_t>(input_shape[i])) return nullptr;
      input_coordinate_[i] = d;
    }
    return &input_coordinate_;
  }
};

class edge_pad_context final : public pad_context {
 public:
  using pad_context::pad_context;
  const std::vector<std::int64_t>* map(const coordinate& out) override { return pad_map_edge(out); }

  const std::vector<std::int64_t>* pad_map_edge(const coordinate& out) {
    for (std::size_t i = 0; i < input_shape.size(); ++i) {
      const std::int64_t d = static_cast<std::int64_t>(out[i]) - pads_begin.at(i);
      const auto last = static_cast<std::int64_t>(input_shape[i]) - 1;
      // Clamps to the nearest input element: length 3 with 2 pads in front and 1 behind reads 0 0
      // 0 1 2 2. An empty axis would make `last` -1 and the result useless, so check_pad_shapes
      // rejects that case.
      input_coordinate_[i] = d < 0 ? 0 : (d > last ? last : d);
    }
    return &input_coordinate_;
  }
};

// Reflect (mirror about the edge element) and symmetric (the edge element repeats).
class reflect_pad_context final : public pad_context {
 public:
  reflect_pad_context(const void* source, const void* pad_value, void* destination,
                      std::uint64_t destination_size, std::uint64_t element_size,
                      const shape_lengths& input_shape, const shape_lengths& output_shape,
                      const pad_widths& pads_begin, const pad_widths& pads_end, pad_fill_mode mode)
      : pad_context(source, pad_value, destination, destination_size, element_size, input_shape, output_shape,
                    pads_begin, pads_end, mode),
        symmetric_(mode == pad_fill_mode::symmetric ? 1 : 0) {}

  const std::vector<std::int64_t>* map(const coordinate& out) override { return pad_map_reflect(out); }
  void check_widths() const override { pad_check_reflect_widths(); }

  const std::vector<std::int64_t>* pad_map_reflect(const coordinate& out) {
    for (std::size_t i = 0; i < input_shape.size(); ++i) {
      std::int64_t d = static_cast<std::int64_t>(out[i]) - pads_begin.at(i);
      const auto length = static_cast<std::int64_t>(input_shape[i]);
      // For length 4, d = -1 becomes 1 in reflect mode and 0 in symmetric mode; past the end, d =
      // 4 becomes 2 and 3. Each side is folded once, so a pad wider than the check below allows
      // would land outside the input.
      if (d < 0) d = -d - symmetric_;
      // 2 * length + symmetric - d - 2, grouped so that no partial sum can overflow.
      input_coordinate_[i] = d < length ? d : (length - d) + (length + symmetric_ - 2);
    }
    return &input_coordinate_;
  }

  void pad_check_reflect_widths() const {
    // In 128 bits: a width near the 64-bit limits must not wrap, nor a length above them.
    for (std::size_t i = 0; i < pads_begin.size(); ++i) {
      const auto length = static_cast<wide_int>(input_shape.at(i));
      // Reflect can add at most length - 1 elements on a side, symmetric at most length: 3 and 4
      // for length 4. Negative widths pass, since cropping needs no mirrored element.
      INFERIUM_CHECK(!(wide_int{pads_begin[i]} - symmetric_ >= length), reflect_begin_message);
      INFERIUM_CHECK(!(wide_int{pads_end.at(i)} - symmetric_ >= length), reflect_end_message);
    }
  }

 private:
  std::int64_t symmetric_;
};

// What the mappings need to stay inside the input: one width per axis, output lengths that are
// input + begin + end, and no edge or reflect reads from an empty axis.
void check_pad_shapes(const pad_context& c) {
  const std::size_t rank = c.input_shape.size();
  // Comes first because the loop below indexes both lists without a bounds check.
  if (c.pads_begin.size() < rank || c.pads_end.size() < rank) {
    throw std::out_of_range("pads list shorter than the input rank");
  }
  INFERIUM_CHECK(c.output_shape.size() == rank, "pad output rank ", c.output_shape.size(), " for input rank ",
                 rank);
  bool output_empty = false;
  for (std::size_t i = 0; i < rank; ++i) {
    // Exact arithmetic: in 64 bits a huge output length reads as negative and a sum can wrap.
    const wide_int input = c.input_shape[i];
    const wide_int output = c.output_shape[i];
    // Input 3 with pads -1 and 2 must have output length 4. Cropping more than the input holds
    // makes this negative, which no output length equals.
    const wide_int expected = input + c.pads_begin[i] + c.pads_end[i];
    INFERIUM_CHECK(expected == output, "pad output length ", c.output_shape[i], " at axis ", i,
                   " is not the input length ", c.input_shape[i], " plus pads ", c.pads_begin[i], " and ",
                   c.pads_end[i]);
    // The mappings work in signed 64 bits: lengths and every input coordinate they form,
    // output coordinate - pads begin, must fit.
    INFERIUM_CHECK(input <= int64_max && output <= int64_max && -wide_int{c.pads_begin[i]} <= int64_max &&
                       output - 1 - c.pads_begin[i] <= int64_max,
                   "pad lengths and pads at axis ", i, " do not fit the signed 64-bit coordinates");
    output_empty = output_empty || c.output_shape[i] == 0;
  }
  std::uint64_t bytes = 0;
  // The product is compared with the destination size only if it did not wrap. The walk advances
  // its output pointer without a bound, so this is the test that keeps it inside the buffer.
  INFERIUM_CHECK(!__builtin_mul_overflow(shape_element_count(c.output_shape), c.element_size, &bytes) &&
                     bytes <= c.destination_size,
                 "pad output of ", shape_element_count(c.output_shape), " elements of ", c.element_size,
                 " bytes does not fit the destination of ", c.destination_size, " bytes");
  // An empty output maps no coordinate, and in constant mode an empty axis always yields the pad
  // value, so neither reads the input.
  if (output_empty || c.mode == pad_fill_mode::constant) return;
  for (std::size_t i = 0; i < rank; ++i) {
    INFERIUM_CHECK(c.input_shape[i] != 0, "cannot pad from the empty input axis ", i, " in this mode");
  }
}

}  // namespace

pad_context::pad_context(const void* source, const void* pad_value, void* destination,
                         std::uint64_t destination_size, std::uint64_t element_size,
                         const shape_lengths& input_shape, const shape_lengths& output_shape,
                         const pad_widths& pads_begin, const pad_widths& pads_end, pad_fill_mode mode)
    : source(static_cast<const char*>(source)),
      pad_value(pad_value),
      destination(static_cast<char*>(destination)),
      destination_size(destination_size),
      element_size(element_size),
      input_shape(input_shape),
      output_shape(output_shape),
      pads_begin(pads_begin),
      pads_end(pads_end),
      mode(mode),
      input_coordinate_(input_shape.begin(), input_shape.end()) {}

void pad_copy_walk(pad_context& context) {
  context.check_widths();
  check_pad_shapes(context);
  const coordinate_range range(context.output_shape);
  const coordinate_iterator end = range.end();
  char* out = context.destination;
  coordinate input(context.input_shape.size());
  for (coordinate_iterator it = range.begin(); it.not_equal(end); it.increment()) {
    const std::vector<std::int64_t>* mapped = context.map(*it);
    if (mapped != nullptr) {
      // The conversion to unsigned relies on the checks above, which keep mapped coordinates from
      // being negative.
      for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint64_t>((*mapped)[i]);
      copy_element_of_size(
          out,
          context.source + context.element_size * broadcast_coordinate_offset(input, context.input_shape),
          context.element_size);
    } else {
      // Reached in constant mode only; the edge and reflect mappings never return null, so they
      // leave the pad value unread.
      copy_element_of_size(out, context.pad_value, context.element_size);
    }
    // Moves on after padding as well as after a copy, so the output pointer stays in step with the
    // coordinate.
    out += context.element_size;
  }
}

void pad_copy(const void* source, const void* pad_value, void* destination, std::uint64_t destination_size,
              std::uint64_t element_size, const shape_lengths& input_shape, const shape_lengths& output_shape,
              const pad_widths& pads_begin, const pad_widths& pads_end, pad_fill_mode mode) {
  std::unique_ptr<pad_context> context;
  switch (mode) {
    case pad_fill_mode::constant:
      context = std::make_unique<constant_pad_context>(source, pad_value, destination, destination_size,
                                                       element_size, input_shape, output_shape, pads_begin,
                                                       pads_end, mode);
      break;
    case pad_fill_mode::edge:
      context =
          std::make_unique<edge_pad_context>(source, pad_value, destination, destination_size, element_size,
                                             input_shape, output_shape, pads_begin, pads_end, mode);
      break;
    case pad_fill_mode::reflect:
    // One class serves both modes; its constructor tells them apart by `mode`.
    case pad_fill_mode::symmetric:
      context = std::make_unique<reflect_pad_context>(source, pad_value, destination, destination_size,
                                                      element_size, input_shape, output_shape, pads_begin,
                                                      pads_end, mode);
      break;
    default:
      // Returns before the checks, so an unknown mode raises nothing, whatever the shapes are.
      return;
  }
  pad_copy_walk(*context);
}

}  // namespace inferium::ops
