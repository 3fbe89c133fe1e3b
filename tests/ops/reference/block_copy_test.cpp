/*
 * Checks the concatenation, split, tile and broadcast copies against slow references that work
 * out, one element at a time, which input position an output position must read. split_index and
 * join_index convert between flat row-major indices and coordinates, and the references are built
 * on them. Broadcasting is checked with the tiling reference, because expanding a unit axis is the
 * same as repeating it. Many outputs are pre-filled with a marker or given an extra element, so
 * that a stray write, or a write before a refusal, becomes visible.
 */
#include "inferium/ops/reference/block_copy.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// An empty shape gives 1, the element count of a scalar, and an axis of length 0 gives 0.
std::uint64_t count_of(const shape_lengths& s) {
  std::uint64_t n = 1;
  for (std::uint64_t l : s) n *= l;
  return n;
}

// Peels coordinates off from the last axis, which varies fastest: index 5 in {2, 3} gives 5 % 3 =
// 2, then 1 % 2 = 1, so {1, 2}. No axis may be 0, as it is used as a divisor. The callers loop up
// to the element count, so a shape with an empty axis never gets here.
std::vector<std::uint64_t> split_index(std::uint64_t index, const shape_lengths& shape) {
  std::vector<std::uint64_t> c(shape.size());
  for (std::size_t i = shape.size(); i-- > 0;) {
    c[i] = index % shape[i];
    index /= shape[i];
  }
  return c;
}

// The inverse of split_index: {1, 2} in {2, 3} gives (0 * 2 + 1) * 3 + 2 = 5.
std::uint64_t join_index(const std::vector<std::uint64_t>& c, const shape_lengths& shape) {
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) index = index * shape[i] + c[i];
  return index;
}

// Element values that name their input: 1000 * input + index.
std::vector<std::vector<std::int32_t>> numbered_inputs(const std::vector<shape_lengths>& shapes) {
  std::vector<std::vector<std::int32_t>> inputs;
  for (std::size_t j = 0; j < shapes.size(); ++j) {
    std::vector<std::int32_t> v(count_of(shapes[j]));
    // Inputs stay distinguishable as long as each has at most 1000 elements, which holds for the
    // small shapes used here.
    std::iota(v.begin(), v.end(), static_cast<std::int32_t>(1000 * j));
    inputs.push_back(v);
  }
  return inputs;
}

// The input and index that output coordinate c of a concatenation reads.
std::pair<std::size_t, std::uint64_t> concat_source(std::vector<std::uint64_t> c,
                                                    const std::vector<shape_lengths>& shapes,
                                                    std::size_t axis) {
  // Walks along the inputs, taking off each length that c lies beyond. With lengths 4, 0 and 3,
  // coordinate 5 becomes 1 after the first input, passes the empty one unchanged and lands in
  // input 2 at index 1. The loop has no bound of its own: it ends because c lies inside the joined
  // axis.
  std::size_t j = 0;
  while (c[axis] >= shapes[j][axis]) c[axis] -= shapes[j++][axis];
  return {j, join_index(c, shapes[j])};
}

struct concat_case {
  std::vector<shape_lengths> shapes;
  std::size_t axis;
};

// Shared by the 32-bit and the packed 4-bit tests. The cases join along first, middle and last
// axes with unequal lengths. {4}, {0}, {3} adds an empty input and an odd total of 7, which leaves
// half a byte over in packed form.
const std::vector<concat_case> concat_cases = {
    {{{2, 2}, {2, 3}}, 1},        {{{2, 2}, {3, 2}}, 0}, {{{2, 1, 3}, {2, 2, 3}, {2, 3, 3}}, 1},
    {{{1, 2, 3}, {1, 2, 1}}, 2},  {{{4}, {0}, {3}}, 0},  {{{2, 3, 1, 2}, {2, 3, 2, 2}}, 2},
    {{{2, 3}, {2, 1}, {2, 2}}, 1}};

// Takes the other axes from the first input, so the shapes must agree outside the joined axis.
shape_lengths concat_output_shape(const concat_case& c) {
  shape_lengths out = c.shapes[0];
  out[c.axis] = 0;
  for (const shape_lengths& s : c.shapes) out[c.axis] += s[c.axis];
  return out;
}

TEST(ConcatenationCopyTest, BytesMatchCoordinateMapping) {
  for (const concat_case& c : concat_cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shapes));
    const auto inputs = numbered_inputs(c.shapes);
    std::vector<const void*> pointers;
    for (const auto& v : inputs) pointers.push_back(v.data());
    const shape_lengths out_shape = concat_output_shape(c);
    std::vector<std::int32_t> out(count_of(out_shape));
    // The 4 is the element size in bytes and has to match the std::int32_t storage.
    concatenation_copy(pointers, out.data(), c.shapes, out_shape, c.axis, 4, core::element_type_i32);
    for (std::uint64_t o = 0; o < out.size(); ++o) {
      const auto [j, index] = concat_source(split_index(o, out_shape), c.shapes, c.axis);
      EXPECT_EQ(out[o], inputs[j][index]);
    }
  }
  // [2, 2] and [2, 3] along axis 1: rows (a0 a1 b0 b1 b2) and (a2 a3 b3 b4 b5).
  const std::vector<std::int32_t> a = {0, 1, 2, 3}, b = {10, 11, 12, 13, 14, 15};
  // The type is f32 while the storage holds 32-bit integers. Both are four bytes wide, and the
  // values must arrive unchanged.
  std::vector<std::int32_t> out(10);
  concatenation_copy({a.data(), b.data()}, out.data(), {{2, 2}, {2, 3}}, {2, 5}, 1, 4,
                     core::element_type_f32);
  EXPECT_EQ(out, (std::vector<std::int32_t>{0, 1, 10, 11, 12, 2, 3, 13, 14, 15}));
}

// A std::string owns its storage, so copying its bytes would leave two objects owning one buffer.
// The long text needs heap storage in common library implementations, and the "stale" outputs show
// that existing strings are replaced by assignment.
TEST(ConcatenationCopyTest, StringsAreAssignedInTheSameOrder) {
  const std::vector<std::string> a = {"alpha", "beta", "a much longer text than fits inline", "delta"};
  const std::vector<std::string> b = {"x", "", "yz", "w", "v", "u"};
  std::vector<std::string> out(10, "stale");
  concatenation_copy({a.data(), b.data()}, out.data(), {{2, 2}, {2, 3}}, {2, 5}, 1, sizeof(std::string),
                     core::element_type_string);
  EXPECT_EQ(out, (std::vector<std::string>{"alpha", "beta", "x", "", "yz",
                                           "a much longer text than fits inline", "delta", "w", "v", "u"}));
}

// Nibble `index` of packed 4-bit data, the even element in the low half.
std::uint8_t nibble(const std::vector<std::uint8_t>& data, std::uint64_t index) {
  // For the byte 0x10, index 0 gives 0 and index 1 gives 1.
  return index % 2 == 0 ? data[index / 2] & 0x0f : data[index / 2] >> 4;
}

// Blocks need not start on a byte boundary. Joining {2, 2} and {2, 3} along axis 1 gives output
// rows of five nibbles, so row 1 starts at nibble 5, in the high half of byte 2, and its part of
// the second input starts at nibble 3. Such blocks have to be shifted and merged with a neighbour
// already in the same byte.
TEST(ConcatenationCopyTest, PackedFourBitDataStaysInsideItsBytes) {
  for (core::element_type type : {core::element_type_u4, core::element_type_i4}) {
    for (const concat_case& c : concat_cases) {
      SCOPED_TRACE(::testing::PrintToString(c.shapes));
      std::vector<std::vector<std::uint8_t>> inputs;
      std::vector<const void*> pointers;
      for (std::size_t j = 0; j < c.shapes.size(); ++j) {
        // Exactly the bytes the elements need, filled with distinct nibbles.
        std::vector<std::uint8_t> bytes((count_of(c.shapes[j]) + 1) / 2);
        for (std::size_t k = 0; k < bytes.size(); ++k)
          bytes[k] = static_cast<std::uint8_t>(k * 37 + j * 101 + 5);
        inputs.push_back(bytes);
      }
      for (const auto& v : inputs) pointers.push_back(v.data());
      const shape_lengths out_shape = concat_output_shape(c);
      const std::uint64_t n = count_of(out_shape);
      // One byte more than the packed output needs, as a guard behind it.
      std::vector<std::uint8_t> out((n + 1) / 2 + 1, 0xa5);
      // An element size of 1 cannot express half a byte, so the element type is what marks the
      // data as packed.
      concatenation_copy(pointers, out.data(), c.shapes, out_shape, c.axis, 1, type);
      for (std::uint64_t o = 0; o < n; ++o) {
        const auto [j, index] = concat_source(split_index(o, out_shape), c.shapes, c.axis);
        EXPECT_EQ(nibble(out, o), nibble(inputs[j], index)) << o;
      }
      EXPECT_EQ(out.back(), 0xa5);
      // With an odd count the last byte is only half used. For n = 7 that is byte 3, whose high
      // half must keep the 0xa of the 0xa5 fill.
      if (n % 2 == 1) {
        EXPECT_EQ(out[n / 2] >> 4, 0xa);
      }
    }
  }
  // Two [2, 4] tensors along axis 1: row 0 of the first (2 bytes), of the second, row 1 of each.
  const std::vector<std::uint8_t> a = {0x10, 0x32, 0x54, 0x76}, b = {0x98, 0xba, 0xdc, 0xfe};
  std::vector<std::uint8_t> out(8);
  concatenation_copy({a.data(), b.data()}, out.data(), {{2, 4}, {2, 4}}, {2, 8}, 1, 1, core::element_type_u4);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x10, 0x32, 0x98, 0xba, 0x54, 0x76, 0xdc, 0xfe}));
}

TEST(ConcatenationCopyTest, AnOutputThatIsNotTheJoinedInputsIsRefused) {
  struct mismatch_case {
    std::vector<shape_lengths> shapes;
    shape_lengths output;
    std::uint64_t axis;
  };
  // top is 2^64 - 1, so top + 2 wraps to 1. A plain comparison of the sum with the output length 1
  // would accept that case.
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const std::vector<mismatch_case> cases = {
      {{{2, 2}, {2, 3}}, {2, 2}, 1},    // the output is smaller than the inputs
      {{{2, 2}, {2, 3}}, {2, 6}, 1},    // and larger
      {{{2, 2}, {3, 2}}, {2, 4}, 1},    // another axis disagrees
      {{{2, 2}, {2, 2}}, {3, 2}, 0},    // the axis lengths do not add up
      {{{1, top}, {1, 2}}, {1, 1}, 1},  // their sum wraps to the output length
      {{{2, 2}, {2, 2}}, {2, 4}, 2},    // the axis lies outside the rank
      {{{2, 2}, {2}}, {2, 4}, 1},       // an input of another rank
  };
  for (const mismatch_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shapes) + " to " + ::testing::PrintToString(c.output));
    const std::vector<std::int32_t> a(8, 1), b(8, 2);
    std::vector<std::int32_t> out(4, -1);
    EXPECT_THROW(concatenation_copy({a.data(), b.data()}, out.data(), c.shapes, c.output, c.axis, 4,
                                    core::element_type_i32),
                 core::check_failure_error);
    // The refusal has to come before the first write.
    EXPECT_EQ(out, std::vector<std::int32_t>(4, -1));
  }
  // An element count beyond 64 bits that wraps to a small one.
  const std::vector<std::int32_t> a(1), b(1);
  std::vector<std::int32_t> out(2, -1);
  // The axis lengths 1 and 2^32 do add up to 2^32 + 1, so the shapes agree. Only the product, 2^64
  // + 2^32, goes past 64 bits and wraps to 2^32.
  const shape_lengths huge = {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 1};
  EXPECT_THROW(concatenation_copy({a.data(), b.data()}, out.data(), {{huge[0], 1}, {huge[0], huge[1] - 1}},
                                  huge, 1, 4, core::element_type_i32),
               core::check_failure_error);
}

TEST(SplitCopyTest, EqualPartsAlongAnAxis) {
  struct split_case {
    shape_lengths shape;
    std::uint64_t axis, parts;
  };
  // {6} in one part is a plain copy. {2, 0, 2} has no elements, so its parts are empty and the
  // call only has to return without an error.
  const std::vector<split_case> cases = {
      {{4, 6}, 1, 3}, {{4, 6}, 0, 2}, {{2, 3, 4}, 2, 4}, {{6}, 0, 1}, {{2, 0, 2}, 2, 2}};
  for (const split_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    std::vector<std::int32_t> in(count_of(c.shape));
    std::iota(in.begin(), in.end(), 0);
    shape_lengths part_shape = c.shape;
    part_shape[c.axis] /= c.parts;
    std::vector<std::vector<std::int32_t>> outs(c.parts, std::vector<std::int32_t>(count_of(part_shape)));
    std::vector<void*> pointers;
    for (auto& v : outs) pointers.push_back(v.data());
    split_copy(in.data(), c.shape, 4, c.axis, c.parts, pointers);
    for (std::uint64_t p = 0; p < c.parts; ++p) {
      for (std::uint64_t o = 0; o < outs[p].size(); ++o) {
        std::vector<std::uint64_t> x = split_index(o, part_shape);
        // Shifts the part's coordinate to its place in the whole. For {4, 6} in three parts along
        // axis 1, element 3 of part 1 is {1, 1}, becomes {1, 3} and reads input element 9.
        x[c.axis] += p * part_shape[c.axis];
        EXPECT_EQ(outs[p][o], in[join_index(x, c.shape)]);
      }
    }
  }
  std::vector<std::int32_t> in(24), a(8), b(8);
  // Refused in turn: zero parts, an axis equal to the rank, and three parts with only two output
  // pointers.
  EXPECT_THROW(split_copy(in.data(), {4, 6}, 4, 1, 0, {}), core::check_failure_error);
  EXPECT_THROW(split_copy(in.data(), {4, 6}, 4, 2, 2, {a.data(), b.data()}), core::check_failure_error);
  EXPECT_THROW(split_copy(in.data(), {4, 6}, 4, 1, 3, {a.data(), b.data()}), core::check_failure_error);
}

// Tiling by its definition: output coordinate c reads padded input coordinate c mod s.
std::vector<std::int32_t> tile_reference(const std::vector<std::int32_t>& in, shape_lengths s,
                                         const shape_lengths& out_shape) {
  // Leading unit axes bring the input up to the output rank, and any coordinate modulo 1 is 0.
  // With {3} tiled to {2, 3}, output element 4 is {1, 1}, which becomes {0, 1} and reads input
  // element 1. The output rank must not be smaller than the input rank, or the subtraction wraps.
  s.insert(s.begin(), out_shape.size() - s.size(), 1);
  std::vector<std::int32_t> out(count_of(out_shape));
  for (std::uint64_t o = 0; o < out.size(); ++o) {
    std::vector<std::uint64_t> x = split_index(o, out_shape);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] %= s[i];
    out[o] = in[join_index(x, s)];
  }
  return out;
}

TEST(TileCopyTest, RepeatsMatchModularIndexing) {
  struct tile_case {
    shape_lengths shape;
    std::vector<std::uint64_t> repeats;
  };
  const std::vector<tile_case> cases = {{{2, 3}, {2, 2}},
                                        {{2, 3}, {1, 1}},
                                        {{3}, {2, 1}},
                                        {{3}, {4}},
                                        {{2, 1, 3}, {3, 4, 2}},
                                        {{2, 2}, {1, 2, 3, 1}},
                                        {{1, 2, 1, 2}, {2, 1, 3, 2}}};
  for (const tile_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + ::testing::PrintToString(c.repeats));
    std::vector<std::int32_t> in(count_of(c.shape));
    std::iota(in.begin(), in.end(), 1);
    shape_lengths s = c.shape;
    // The repeats list may be longer than the shape. {3} with repeats {2, 1} is treated as {1, 3}
    // and gives {2, 3}.
    s.insert(s.begin(), c.repeats.size() - s.size(), 1);
    shape_lengths out_shape(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out_shape[i] = s[i] * c.repeats[i];
    std::vector<std::int32_t> out(count_of(out_shape) + 1, -1);
    // The byte size passed includes the guard element, so the size check cannot stop a write into
    // it. Only the marker test below reveals one.
    tile_copy(in.data(), out.data(), out.size() * 4, c.shape, out_shape, 4, c.repeats);
    EXPECT_EQ(out.back(), -1);
    out.pop_back();
    EXPECT_EQ(out, tile_reference(in, c.shape, out_shape));
  }
  const std::vector<std::int32_t> in = {1, 2, 3};
  std::int32_t untouched = -1;
  // A repeat of 0 gives an output without elements: the call succeeds and writes nothing.
  tile_copy(in.data(), &untouched, 4, {3}, {0, 3}, 4, {0, 1});
  EXPECT_EQ(untouched, -1);
  EXPECT_THROW(tile_copy(in.data(), &untouched, 4, {3}, {2, 3}, 4, {2}), core::check_failure_error);
  EXPECT_THROW(tile_copy(in.data(), &untouched, 4, {3}, {2, 4}, 4, {2, 1}), core::check_failure_error);
}

TEST(TileCopyTest, OutputsLargerThanTheDestinationAreRefused) {
  const std::vector<std::int32_t> in = {1, 2, 3, 4, 5, 6};
  struct size_case {
    shape_lengths input, output;
    std::vector<std::uint64_t> repeats;
  };
  const std::vector<size_case> cases = {
      {{3}, {6}, {2}},
      {{2, 3}, {4, 3}, {2, 1}},
      {{3}, {2, 3}, {2, 1}},
      {{1}, {1}, {1}},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    // The limit is exact. {3} repeated twice needs 24 bytes, so 23 are refused and 24 accepted.
    // Repeats of 1 go through the same check.
    const std::uint64_t bytes = count_of(c.output) * 4;
    std::vector<std::int32_t> out(16, -1);
    EXPECT_THROW(tile_copy(in.data(), out.data(), bytes - 1, c.input, c.output, 4, c.repeats),
                 core::check_failure_error);
    EXPECT_EQ(out, std::vector<std::int32_t>(16, -1));
    tile_copy(in.data(), out.data(), bytes, c.input, c.output, 4, c.repeats);
    // The first element after the output, which the accepted call must leave alone.
    EXPECT_EQ(out[count_of(c.output)], -1);
  }
}

TEST(TileCopyTest, RepeatsWhoseProductWrapsAreRefused) {
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  struct wrap_case {
    shape_lengths input, output;
    std::vector<std::uint64_t> repeats;
  };
  const std::vector<wrap_case> cases = {
      // 2 * (2^63 + 1) wraps to 2, the output length.
      {{2}, {2}, {half + 1}},
      {{1, 2}, {1, 2}, {1, half + 1}},
      // Every axis fits, but the element count 2^64 + 2^32 wraps to 2^32.
      {{1, 1},
       {(std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 32},
       {(std::uint64_t{1} << 32) + 1, std::uint64_t{1} << 32}},
  };
  // In the first two cases the wrapped shape needs exactly the 8 bytes that out offers, so neither
  // the shape comparison nor the size check would notice unless the multiplication itself is
  // checked for overflow.
  for (const wrap_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.repeats));
    const std::vector<std::int32_t> in = {1, 2};
    std::vector<std::int32_t> out(2, -1);
    EXPECT_THROW(tile_copy(in.data(), out.data(), out.size() * 4, c.input, c.output, 4, c.repeats),
                 core::check_failure_error);
    EXPECT_EQ(out, (std::vector<std::int32_t>{-1, -1}));
  }
}

TEST(BroadcastCopyTest, ExpandsByRepetition) {
  struct broadcast_case {
    shape_lengths in_shape, out_shape;
    // Positions in the output shape that the input has no axis for.
    std::set<std::int64_t> axes;
    shape_lengths padded;  // the input with its inserted unit axes
  };
  // padded is written out by hand, so the expected values do not depend on how the copy inserts
  // axes. {3} to {3, 2} with axis 1 becomes {3, 1} and yields 1 1 2 2 3 3. Unit axes the input
  // already has expand too, as in {2, 1} to {2, 4}, where no axis is inserted.
  const std::vector<broadcast_case> cases = {{{3}, {2, 3}, {0}, {1, 3}},
                                             {{2, 1}, {2, 4}, {}, {2, 1}},
                                             {{3}, {3, 2}, {1}, {3, 1}},
                                             {{2, 3}, {2, 4, 3}, {1}, {2, 1, 3}},
                                             {{1}, {5}, {}, {1}},
                                             {{4}, {2, 3, 4}, {0, 1}, {1, 1, 4}},
                                             {{2}, {2, 3, 5}, {1, 2}, {2, 1, 1}},
                                             {{1, 3}, {2, 2, 3}, {0}, {1, 1, 3}}};
  for (const broadcast_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in_shape) + " to " + ::testing::PrintToString(c.out_shape));
    std::vector<std::int32_t> in(count_of(c.in_shape));
    std::iota(in.begin(), in.end(), 1);
    std::vector<std::int32_t> out(count_of(c.out_shape));
    broadcast_copy(in.data(), out.data(), c.in_shape, c.out_shape, c.axes, 4);
    EXPECT_EQ(out, tile_reference(in, c.padded, c.out_shape));
  }
  const std::vector<std::int32_t> in = {1, 2, 3};
  std::vector<std::int32_t> out(8);
  // Length 3 cannot expand to 4.
  EXPECT_THROW(broadcast_copy(in.data(), out.data(), {3}, {2, 4}, {0}, 4), core::check_failure_error);
  // With no inserted axis, rank 1 does not reach the output rank of 2.
  EXPECT_THROW(broadcast_copy(in.data(), out.data(), {3}, {2, 3}, {}, 4), core::check_failure_error);
  // Axis 5 lies outside the output rank.
  EXPECT_THROW(broadcast_copy(in.data(), out.data(), {3}, {2, 3}, {5}, 4), core::check_failure_error);
  std::int32_t scalar = 0;
  // Empty shapes mean one element. Starting at the second value shows that the copy reads from the
  // pointer it is given.
  broadcast_copy(in.data() + 1, &scalar, {}, {}, {}, 4);
  EXPECT_EQ(scalar, 2);
}

}  // namespace
}  // namespace inferium::ops
