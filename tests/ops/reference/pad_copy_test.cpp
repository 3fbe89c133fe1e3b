/*
 * Checks pad_copy, which pads or crops a tensor in one of four fill modes, against hand-written
 * tables and a slow reference that finds the source of each output element separately. run_pad
 * derives the output shape from the widths, fills the destination with a marker and makes the
 * call, so elements that were not written can be seen. The later tests cover width limits, empty
 * shapes, mismatched arguments, short destinations and overflowing sizes. The size tests also
 * check that a refused call leaves the destination unchanged.
 */
#include "inferium/ops/reference/pad_copy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <stdexcept>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// This pattern and the marker below occur in none of the test inputs, so padding, copied data and
// unwritten elements can be told apart.
constexpr std::uint32_t pad_value = 0xdeadbeef;
constexpr std::uint32_t untouched = 0x5a5a5a5a;

// Source index along one axis for output index o in the numpy meaning of each mode, or -1 for
// the pad value.
std::int64_t axis_source(std::int64_t o, std::int64_t begin, std::int64_t length, pad_fill_mode mode) {
  // The coordinate relative to the first input element. A negative begin moves it to the right:
  // with begin -1, output 0 reads input 1, which crops the front.
  const std::int64_t d = o - begin;
  if (d >= 0 && d < length) return d;
  switch (mode) {
    case pad_fill_mode::constant:
      return -1;
    case pad_fill_mode::edge:
      return d < 0 ? 0 : length - 1;
    case pad_fill_mode::reflect:
      // Mirrors around the border element without repeating it. With length 3 and begin 2, output
      // 0 has d = -2 and reads 2, and output 6 has d = 4 and reads 2 * 2 - 4 = 0. It folds only
      // once, so widths must stay below the length.
      return d < 0 ? -d : 2 * (length - 1) - d;
    default:
      // Symmetric mode repeats the border element. For the same two outputs it reads -1 + 2 = 1
      // and 2 * 3 - 1 - 4 = 1, and a width may equal the length.
      return d < 0 ? -1 - d : 2 * length - 1 - d;
  }
}

std::vector<std::uint32_t> pad_reference(const std::vector<std::uint32_t>& in, const shape_lengths& shape,
                                         const pad_widths& begin, const pad_widths& end, pad_fill_mode mode) {
  shape_lengths out_shape;
  std::uint64_t count = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // Lengths are unsigned and widths signed, so a negative width is added modulo 2^64: 3 and -1
    // still give 2, provided the true sum is not negative.
    out_shape.push_back(shape[i] + begin[i] + end[i]);
    count *= out_shape.back();
  }
  std::vector<std::uint32_t> out(count);
  for (std::uint64_t o = 0; o < count; ++o) {
    std::uint64_t rest = o;
    std::int64_t index = 0, scale = 1;
    bool pad = false;
    // Peels the coordinates off the flat output index from the last axis, which varies fastest,
    // and builds the input offset with strides taken from the input lengths.
    for (std::size_t i = shape.size(); i-- > 0;) {
      const auto c = static_cast<std::int64_t>(rest % out_shape[i]);
      rest /= out_shape[i];
      const std::int64_t s = axis_source(c, begin[i], static_cast<std::int64_t>(shape[i]), mode);
      // One axis in the padding makes the whole element padding. The offset then contains a -1 and
      // means nothing, but the input is not read in that case.
      if (s < 0) pad = true;
      index += s * scale;
      scale *= static_cast<std::int64_t>(shape[i]);
    }
    out[o] = pad ? pad_value : in[index];
  }
  return out;
}

// The caller gives the destination length instead of having it computed from the shapes, so a test
// can offer one element to an empty output and see that it stays untouched.
std::vector<std::uint32_t> run_pad(const std::vector<std::uint32_t>& in, const shape_lengths& shape,
                                   const pad_widths& begin, const pad_widths& end, pad_fill_mode mode,
                                   std::size_t out_count) {
  shape_lengths out_shape;
  for (std::size_t i = 0; i < shape.size(); ++i) out_shape.push_back(shape[i] + begin[i] + end[i]);
  std::vector<std::uint32_t> out(out_count, untouched);
  // The destination size is passed in bytes, followed by the element size, 4 for these words.
  pad_copy(in.data(), &pad_value, out.data(), out.size() * 4, 4, shape, out_shape, begin, end, mode);
  return out;
}

// The order must match the rows of the table in the first test, which pairs modes and rows by
// index.
const pad_fill_mode all_modes[] = {pad_fill_mode::constant, pad_fill_mode::edge, pad_fill_mode::reflect,
                                   pad_fill_mode::symmetric};

// The rows for reflect and symmetric differ only in the border: reflect starts with 102, 101 and
// skips 100, while symmetric starts with 101, 100 and repeats it.
TEST(PadCopyTest, OneAxisTableOfEveryMode) {
  const std::vector<std::uint32_t> x = {100, 101, 102};
  const std::uint32_t v = pad_value;
  const std::vector<std::vector<std::uint32_t>> expected = {
      {v, v, 100, 101, 102, v, v},
      {100, 100, 100, 101, 102, 102, 102},
      {102, 101, 100, 101, 102, 101, 100},
      {101, 100, 100, 101, 102, 102, 101},
  };
  for (int m = 0; m < 4; ++m) EXPECT_EQ(run_pad(x, {3}, {2}, {2}, all_modes[m], 7), expected[m]) << m;
  // Negative widths crop in every mode.
  for (pad_fill_mode mode : all_modes)
    EXPECT_EQ(run_pad(x, {3}, {-1}, {0}, mode, 2), (std::vector<std::uint32_t>{101, 102}));
}

TEST(PadCopyTest, SeveralAxesMatchTheNumpyMeaning) {
  struct pad_case {
    shape_lengths shape;
    pad_widths begin, end;
  };
  // The fourth case crops and pads at once: {4, 1, 3} becomes {4, 2, 2}, with one element dropped
  // and one added on the first axis.
  const std::vector<pad_case> cases = {{{2, 3}, {1, 2}, {1, 0}},
                                       {{3, 4}, {2, 3}, {2, 3}},
                                       {{2, 3, 4}, {1, 0, 2}, {0, 2, 1}},
                                       {{4, 1, 3}, {-1, 0, 1}, {1, 1, -2}},
                                       {{1, 2}, {0, 1}, {0, 1}}};
  for (const pad_case& c : cases) {
    std::uint64_t count = 1;
    for (std::uint64_t l : c.shape) count *= l;
    std::vector<std::uint32_t> in(count);
    // Distinct values make a wrong source index visible in the comparison.
    std::iota(in.begin(), in.end(), 1000u);
    for (pad_fill_mode mode : all_modes) {
      bool fits = true;
      for (std::size_t i = 0; i < c.shape.size(); ++i) {
        // Reflect needs both widths below the length, and symmetric allows the length itself. This
        // skips one combination, the axis of length 1 padded by 1 under reflect: 1 >= 1 fails,
        // while symmetric has limit 2.
        const auto limit = static_cast<std::int64_t>(c.shape[i]) + (mode == pad_fill_mode::symmetric ? 1 : 0);
        if ((mode == pad_fill_mode::reflect || mode == pad_fill_mode::symmetric) &&
            (c.begin[i] >= limit || c.end[i] >= limit))
          fits = false;
      }
      if (!fits) continue;
      SCOPED_TRACE(::testing::PrintToString(c.shape) + " mode " + std::to_string(static_cast<int>(mode)));
      const std::vector<std::uint32_t> expected = pad_reference(in, c.shape, c.begin, c.end, mode);
      EXPECT_EQ(run_pad(in, c.shape, c.begin, c.end, mode, expected.size()), expected);
    }
  }
}

// Three bytes match no built-in integer size, so this checks that padding works on whole elements:
// edge mode puts 1, 2, 3 in front and 4, 5, 6 behind instead of repeating single bytes.
TEST(PadCopyTest, OddElementSizesCopyWholeElements) {
  const std::vector<std::uint8_t> in = {1, 2, 3, 4, 5, 6};  // two 3-byte elements
  const std::uint8_t value[3] = {9, 9, 9};
  std::vector<std::uint8_t> out(12, 0);
  pad_copy(in.data(), value, out.data(), out.size(), 3, {2}, {4}, {1}, {1}, pad_fill_mode::edge);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6}));
  pad_copy(in.data(), value, out.data(), out.size(), 3, {2}, {4}, {1}, {1}, pad_fill_mode::constant);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 9, 9, 1, 2, 3, 4, 5, 6, 9, 9, 9}));
}

// With length 3, reflect can reach two elements past a border and symmetric three. Symmetric width
// 3 reads the whole axis backwards as 3, 2, 1; width 4 would need a fourth element to mirror.
TEST(PadCopyTest, ReflectWidthLimits) {
  const std::vector<std::uint32_t> x = {1, 2, 3};
  EXPECT_THROW(run_pad(x, {3}, {3}, {0}, pad_fill_mode::reflect, 6), core::check_failure_error);
  EXPECT_THROW(run_pad(x, {3}, {0}, {3}, pad_fill_mode::reflect, 6), core::check_failure_error);
  EXPECT_EQ(run_pad(x, {3}, {3}, {0}, pad_fill_mode::symmetric, 6),
            (std::vector<std::uint32_t>{3, 2, 1, 1, 2, 3}));
  EXPECT_THROW(run_pad(x, {3}, {4}, {0}, pad_fill_mode::symmetric, 7), core::check_failure_error);
}

TEST(PadCopyTest, EdgeCasesAndBadArguments) {
  const std::vector<std::uint32_t> x = {7};
  // A rank-0 input copies its one element.
  EXPECT_EQ(run_pad(x, {}, {}, {}, pad_fill_mode::constant, 1), (std::vector<std::uint32_t>{7}));
  // A zero-size output writes nothing; so does a mode outside 0 to 3.
  EXPECT_EQ(run_pad(x, {1}, {-1}, {0}, pad_fill_mode::edge, 1), (std::vector<std::uint32_t>{untouched}));
  // The unknown mode raises no error; the shapes are valid and call for three elements, and all
  // three keep the marker.
  EXPECT_EQ(run_pad(x, {1}, {1}, {1}, static_cast<pad_fill_mode>(4), 3),
            (std::vector<std::uint32_t>(3, untouched)));
  // Constant padding of an empty axis is all pad values; edge padding of it has nothing to read.
  EXPECT_EQ(run_pad(x, {0}, {1}, {1}, pad_fill_mode::constant, 2),
            (std::vector<std::uint32_t>{pad_value, pad_value}));
  EXPECT_THROW(run_pad(x, {0}, {1}, {1}, pad_fill_mode::edge, 2), core::check_failure_error);
  std::vector<std::uint32_t> out(16);
  // The shapes have two axes but there is only one width on each side. The 16-word destination
  // could hold the nine elements, so its size is not what fails.
  EXPECT_THROW(pad_copy(x.data(), &pad_value, out.data(), out.size() * 4, 4, {1, 1}, {3, 3}, {1}, {1},
                        pad_fill_mode::constant),
               std::out_of_range);
  // The output shape must agree with the widths: 1 + 1 + 1 is 3, not the stated 5.
  EXPECT_THROW(
      pad_copy(x.data(), &pad_value, out.data(), out.size() * 4, 4, {1}, {5}, {1}, {1}, pad_fill_mode::edge),
      core::check_failure_error);
}

TEST(PadCopyTest, OutputsLargerThanTheDestinationAreRefused) {
  const std::vector<std::uint32_t> in = {1, 2, 3, 4, 5, 6};
  struct size_case {
    shape_lengths input, output;
    std::int64_t begin, end;
    std::uint64_t destination_bytes;
  };
  // Output lengths input + begin + end, four bytes an element; each destination is one byte short.
  const std::vector<size_case> cases = {
      {{3}, {5}, 1, 1, 19},
      {{3}, {3}, 0, 0, 11},
      {{3}, {1}, -1, -1, 3},
      {{2, 3}, {4, 5}, 1, 1, 79},
  };
  for (const size_case& c : cases) {
    for (pad_fill_mode mode : all_modes) {
      SCOPED_TRACE(::testing::PrintToString(c.output) + " mode " + std::to_string(static_cast<int>(mode)));
      // The largest output here is 20 words, so a write past the stated size would stay inside the
      // vector and show up as a changed marker.
      std::vector<std::uint32_t> out(32, untouched);
      const pad_widths begin(c.input.size(), c.begin), end(c.input.size(), c.end);
      EXPECT_THROW(pad_copy(in.data(), &pad_value, out.data(), c.destination_bytes, 4, c.input, c.output,
                            begin, end, mode),
                   core::check_failure_error);
      EXPECT_EQ(out, std::vector<std::uint32_t>(32, untouched));
      // One byte more is enough.
      pad_copy(in.data(), &pad_value, out.data(), c.destination_bytes + 1, 4, c.input, c.output, begin, end,
               mode);
      // The first word after the output must keep its marker; for output {5} that is index 20 / 4
      // = 5.
      EXPECT_EQ(out[(c.destination_bytes + 1) / 4], untouched);
    }
  }
  // Lengths that each fit the signed range but whose element count does not fit 64 bits.
  std::vector<std::uint32_t> out(4, untouched);
  // 2^32 * 2^32 is 2^64, which wraps to 0, and a wrapped count would seem to need no bytes at all.
  // The lengths themselves agree with the widths, 1 + (2^32 - 1) = 2^32, so the element count is
  // the reason to refuse.
  const shape_lengths huge = {std::uint64_t{1} << 32, std::uint64_t{1} << 32};
  EXPECT_THROW(pad_copy(in.data(), &pad_value, out.data(), out.size() * 4, 4, {1, 1}, huge, {0, 0},
                        {(std::int64_t{1} << 32) - 1, (std::int64_t{1} << 32) - 1}, pad_fill_mode::constant),
               core::check_failure_error);
  EXPECT_EQ(out, std::vector<std::uint32_t>(4, untouched));
}

// In each case a plain 64-bit sum of input length and widths equals the stated output length, so
// comparing the two is not enough to refuse it; the overflow itself has to be noticed before
// anything is written.
TEST(PadCopyTest, ShapesThatOnlyFitWhenArithmeticWrapsAreRefused) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct wrap_case {
    shape_lengths input, output;
    std::int64_t begin, end;
  };
  const std::vector<wrap_case> cases = {
      // 2 - 5 + 0 is -3, which 2^64 - 3 reads as in signed 64 bits.
      {{2}, {top - 2}, -5, 0},
      // 2 + INT64_MAX wraps to the signed reading of 2^63 + 1.
      {{2}, {(std::uint64_t{1} << 63) + 1}, max, 0},
      // Exactly 3 + INT64_MIN + INT64_MAX = 2, but an output coordinate minus INT64_MIN wraps.
      {{3}, {2}, min, max},
      // An input length beyond the signed range.
      {{top}, {top}, 0, 0},
  };
  for (const wrap_case& c : cases) {
    for (pad_fill_mode mode : all_modes) {
      SCOPED_TRACE(::testing::PrintToString(c.output) + " mode " + std::to_string(static_cast<int>(mode)));
      std::vector<std::uint32_t> in(4, 1), out(4, untouched);
      EXPECT_THROW(pad_copy(in.data(), &pad_value, out.data(), out.size() * 4, 4, c.input, c.output,
                            {c.begin}, {c.end}, mode),
                   core::check_failure_error);
      EXPECT_EQ(out, std::vector<std::uint32_t>(4, untouched));
    }
  }
  // Widths at the limits that leave a small output still pad correctly.
  EXPECT_EQ(run_pad({1, 2, 3}, {3}, {-2}, {1}, pad_fill_mode::constant, 2),
            (std::vector<std::uint32_t>{3, pad_value}));
}

}  // namespace
}  // namespace inferium::ops
