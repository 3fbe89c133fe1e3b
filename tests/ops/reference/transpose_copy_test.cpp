/*
 * Checks transpose_copy against naive_transpose, a byte-by-byte index mapping, over many ranks,
 * axis orders and element sizes. The same data also goes straight into the serial walk and the
 * walk split over a given number of threads, so that each path is tested whatever transpose_copy
 * would pick for that size. Buffers are plain bytes, filled by pattern_bytes, because a transpose
 * moves elements without interpreting them. Further tests cover bit patterns that floating-point
 * moves could disturb, hand-worked results, rejected arguments and the small helpers for
 * partitions, strides and orders.
 */
#include "inferium/ops/reference/transpose_copy.hpp"

#include <gtest/gtest.h>

#include "tests/support/sanitizer_sampling.hpp"
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// Bytes of `count` elements of `element_size` bytes, each byte distinct enough to show moves.
std::vector<std::uint8_t> pattern_bytes(std::uint64_t count, std::uint64_t element_size) {
  // As 131 is odd, i * 131 runs through all 256 byte values and then repeats. The term i / 251
  // shifts each repetition, so bytes 256 apart differ and a move by that distance is noticed.
  std::vector<std::uint8_t> bytes(count * element_size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
  return bytes;
}

// Axis k of the output is axis order[k] of the input: {2, 3, 4} with order {2, 0, 1} gives {4, 2,
// 3}.
shape_lengths permuted(const shape_lengths& shape, const axis_order& order) {
  shape_lengths out(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = shape[order[k]];
  return out;
}

// Naive index mapping: output element at coordinate c reads input coordinate i with
// i[order[k]] = c[k].
std::vector<std::uint8_t> naive_transpose(const std::vector<std::uint8_t>& in, const shape_lengths& shape,
                                          const axis_order& order, std::uint64_t element_size) {
  const shape_lengths out_shape = permuted(shape, order);
  // The product is 1 for rank 0, so a scalar still moves one element, and 0 when any length is
  // zero, so the loop with its divisions is skipped.
  std::uint64_t count = 1;
  for (std::uint64_t l : shape) count *= l;
  std::vector<std::uint8_t> out(count * element_size);
  const std::size_t rank = shape.size();
  for (std::uint64_t o = 0; o < count; ++o) {
    std::vector<std::uint64_t> c(rank), i(rank);
    std::uint64_t rest = o;
    // Splits the output index over the output shape, innermost axis first.
    for (std::size_t k = rank; k-- > 0;) {
      c[k] = rest % out_shape[k];
      rest /= out_shape[k];
    }
    // Output coordinates are scattered to the input axes they come from. For shape {2, 3} and
    // order {1, 0}, output element 1 has c = (0, 1), so i = (1, 0) and the input index is 1 * 3 +
    // 0 = 3.
    for (std::size_t k = 0; k < rank; ++k) i[order[k]] = c[k];
    std::uint64_t index = 0;
    for (std::size_t k = 0; k < rank; ++k) index = index * shape[k] + i[k];
    std::copy_n(in.begin() + index * element_size, element_size, out.begin() + o * element_size);
  }
  return out;
}

std::vector<axis_order> orders_of_rank(std::size_t rank) {
  axis_order identity(rank);
  std::iota(identity.begin(), identity.end(), 0);
  std::vector<axis_order> orders = {identity};
  // Ranks 0 and 1 have one order only, and the swap of the last two axes below needs at least two.
  if (rank < 2) return orders;
  axis_order reversed(identity.rbegin(), identity.rend());
  axis_order rotated = identity;
  // Moves the first axis to the end, so rank 3 gives {1, 2, 0}. For rank 2 the reversed, rotated
  // and swapped orders are the same, which only repeats a case.
  std::rotate(rotated.begin(), rotated.begin() + 1, rotated.end());
  axis_order swapped = identity;
  std::swap(swapped[rank - 1], swapped[rank - 2]);
  axis_order shuffled = identity;
  // Seeding with the rank makes the shuffled order repeatable from run to run with the same
  // standard library, so a failure can be reproduced.
  std::mt19937 engine(static_cast<unsigned>(rank));
  std::shuffle(shuffled.begin(), shuffled.end(), engine);
  orders.insert(orders.end(), {reversed, rotated, swapped, shuffled});
  return orders;
}

const shape_lengths& shape_of_rank(std::size_t rank) {
  // The index is the rank, so entry r must have r axes and rank may be at most 8. The table is
  // static because the function returns a reference into it.
  static const std::vector<shape_lengths> shapes = {{},
                                                    {7},
                                                    {3, 5},
                                                    {2, 3, 4},
                                                    {3, 1, 4, 2},
                                                    {2, 3, 2, 1, 3},
                                                    {2, 1, 3, 2, 2, 3},
                                                    {2, 2, 1, 3, 2, 1, 2},
                                                    {2, 1, 2, 3, 1, 2, 2, 2}};
  return shapes[rank];
}

TEST(TransposeCopyTest, EqualsNaiveIndexMappingForRanksAndElementSizes) {
  for (std::size_t rank = 1; rank <= 8; ++rank) {
    const shape_lengths& shape = shape_of_rank(rank);
    for (const axis_order& order : orders_of_rank(rank)) {
      // Size 3 has no matching built-in integer type and stands for elements that are not a power
      // of two in size.
      for (std::uint64_t element_size : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(::testing::PrintToString(order) + " size " + std::to_string(element_size));
        std::uint64_t count = 1;
        for (std::uint64_t l : shape) count *= l;
        const std::vector<std::uint8_t> in = pattern_bytes(count, element_size);
        // Prefilling with 0xee makes bytes the copy skips stand out, unless the expected byte
        // happens to be 0xee as well.
        std::vector<std::uint8_t> out(in.size(), 0xee);
        transpose_copy(in.data(), out.data(), shape, order, permuted(shape, order), element_size);
        EXPECT_EQ(out, naive_transpose(in, shape, order, element_size));
      }
    }
  }
}

// Every one of the 720 orders of rank 6, on shapes that reach the different walks: a length-1
// axis that drops out, axes that merge, innermost runs shorter and longer than one 8 x 8 block,
// and a narrow innermost axis grouped with its neighbours. The serial walk and the walk split over
// three threads both match the index mapping.
TEST(TransposeCopyTest, EveryRankSixOrderEqualsNaiveIndexMapping) {
  const std::vector<shape_lengths> shapes = {{2, 3, 1, 4, 2, 3}, {3, 2, 17, 2, 9, 4}, {2, 3, 4, 5, 6, 16}};
  // next_permutation visits every order only when it starts from the sorted one; it returns false
  // after the last, which ends the loop.
  axis_order order = {0, 1, 2, 3, 4, 5};
  std::size_t orders = 0;
  do {
    // The counter goes up before an order is skipped, and continue in a do-while loop still
    // evaluates next_permutation. The final count is therefore 720 for any sampling stride.
    if (orders++ % testing::small_scan_stride != 0) continue;
    for (const shape_lengths& shape : shapes) {
      for (std::uint64_t element_size : {1u, 3u, 4u, 8u}) {
        SCOPED_TRACE(::testing::PrintToString(order) + " shape " + ::testing::PrintToString(shape) +
                     " size " + std::to_string(element_size));
        std::uint64_t count = 1;
        for (std::uint64_t l : shape) count *= l;
        const std::vector<std::uint8_t> in = pattern_bytes(count, element_size);
        const std::vector<std::uint8_t> expected = naive_transpose(in, shape, order, element_size);
        const shape_lengths out_shape = permuted(shape, order);
        std::vector<std::uint8_t> out(in.size(), 0xee);
        transpose_copy(in.data(), out.data(), shape, order, out_shape, element_size);
        // ASSERT ends the test at the first mismatch, so one broken walk does not print thousands
        // of failures.
        ASSERT_EQ(out, expected);
        std::vector<std::uint8_t> split(in.size(), 0xee);
        // The last argument is the thread count. Calling the split walk directly uses it even for
        // these small shapes.
        transpose_detail::transpose_fixed_rank_blocks(in.data(), split.data(), shape, order, out_shape,
                                                      element_size, 3);
        ASSERT_EQ(split, expected);
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 720u);
}

TEST(TransposeCopyTest, SerialAndBlockedPathsGiveIdenticalBytes) {
  const std::vector<shape_lengths> shapes = {
      {37, 29}, {5, 7, 11}, {3, 4, 5, 6}, {2, 3, 4, 5, 3}, {2, 3, 2, 4, 3, 2}};
  for (const shape_lengths& shape : shapes) {
    for (const axis_order& order : orders_of_rank(shape.size())) {
      for (std::uint64_t element_size : {1u, 3u, 4u, 8u}) {
        SCOPED_TRACE(::testing::PrintToString(order) + " size " + std::to_string(element_size));
        std::uint64_t count = 1;
        for (std::uint64_t l : shape) count *= l;
        const std::vector<std::uint8_t> in = pattern_bytes(count, element_size);
        const std::vector<std::uint8_t> expected = naive_transpose(in, shape, order, element_size);
        std::vector<std::uint8_t> serial(in.size());
        // The serial walk is compared with the index mapping first, and then serves as the
        // expected result for each thread split.
        transpose_detail::transpose_fixed_rank_serial(in.data(), serial.data(), shape, order,
                                                      permuted(shape, order), element_size);
        EXPECT_EQ(serial, expected);
        // One thread is the trivial split. 7 and 16 exceed many of the axis lengths, and 3 does
        // not divide most of them evenly, which exercises uneven shares.
        for (std::uint64_t threads : {1u, 3u, 7u, 16u}) {
          std::vector<std::uint8_t> blocked(in.size(), 0xee);
          transpose_detail::transpose_fixed_rank_blocks(in.data(), blocked.data(), shape, order,
                                                        permuted(shape, order), element_size, threads);
          EXPECT_EQ(blocked, serial) << threads << " threads";
        }
      }
    }
  }
}

TEST(TransposeCopyTest, LargeCopiesTakeTheParallelLoopWithTheSameResult) {
  const shape_lengths shape = {16, 40, 24};
  const axis_order order = {2, 0, 1};
  // The input has 15360 elements of 4 bytes, 61440 bytes in all.
  const std::vector<std::uint8_t> in = pattern_bytes(16 * 40 * 24, 4);
  const std::vector<std::uint8_t> expected = naive_transpose(in, shape, order, 4);
  std::vector<std::uint8_t> out(in.size());
  transpose_copy(in.data(), out.data(), shape, order, permuted(shape, order), 4);
  EXPECT_EQ(out, expected);
  // One unit of concurrency: the same size now takes one inline block.
  tbb::task_arena single(1);
  std::vector<std::uint8_t> single_out(in.size());
  // execute returns after the lambda has finished, so capturing the local buffers by reference is
  // fine. Inside it, the arena limits the work to one thread.
  single.execute(
      [&] { transpose_copy(in.data(), single_out.data(), shape, order, permuted(shape, order), 4); });
  EXPECT_EQ(single_out, expected);
}

// Shapes large enough for whole tiles, tile edges, tall strips of narrow innermost axes (2 to 7
// channels moved last), narrow innermost axes grouped with the output axes outside them, merged
// axes and axes of length 1, on the serial walk and on several
// thread splits, for every element-size path.
TEST(TransposeCopyTest, TiledPathsEqualNaiveIndexMappingOnLargerShapes) {
  struct shape_case {
    shape_lengths shape;
    axis_order order;
  };
  // Some cases reduce to simpler ones. {17, 1, 64, 1} with order {2, 3, 0, 1} is a plain 17 x 64
  // matrix transpose once the axes of length 1 are left out, and {8, 9, 10} with {1, 2, 0} keeps
  // axes 1 and 2 together, so it equals an 8 x 90 one. Order {0, 2, 3, 1} moves the channels last.
  const std::vector<shape_case> cases = {
      {{1, 3, 40, 37}, {0, 2, 3, 1}},
      {{2, 5, 33, 9}, {0, 2, 3, 1}},
      {{2, 7, 19, 8}, {0, 2, 3, 1}},
      {{4, 2, 300}, {0, 2, 1}},
      {{6, 200, 4}, {2, 1, 0}},
      {{3, 24, 17, 16}, {0, 2, 3, 1}},
      {{40, 33}, {1, 0}},
      {{17, 1, 64, 1}, {2, 3, 0, 1}},
      {{3, 4, 5, 6, 7, 8}, {1, 4, 0, 5, 3, 2}},
      {{5, 6, 7, 8}, {0, 1, 3, 2}},
      {{8, 9, 10}, {1, 2, 0}},
      {{2, 3, 4, 5, 6, 7, 2}, {6, 0, 2, 1, 5, 3, 4}},
      {{6, 5, 4, 3}, {3, 2, 1, 0}},
      {{2, 64, 2, 64}, {0, 3, 2, 1}},
      {{2, 4, 50, 3}, {0, 2, 3, 1}},
      {{1, 6, 70}, {0, 2, 1}},
      {{9, 3, 2, 17}, {3, 0, 2, 1}},
      {{2, 3, 10, 4, 5, 16}, {1, 4, 0, 5, 3, 2}},
      {{2, 3, 19, 13}, {0, 2, 3, 1}},
  };
  for (const shape_case& c : cases) {
    for (std::uint64_t element_size : {1u, 2u, 3u, 4u, 8u}) {
      SCOPED_TRACE(::testing::PrintToString(c.shape) + " " + ::testing::PrintToString(c.order) + " size " +
                   std::to_string(element_size));
      std::uint64_t count = 1;
      for (std::uint64_t l : c.shape) count *= l;
      const std::vector<std::uint8_t> in = pattern_bytes(count, element_size);
      const std::vector<std::uint8_t> expected = naive_transpose(in, c.shape, c.order, element_size);
      std::vector<std::uint8_t> out(in.size(), 0xee);
      transpose_copy(in.data(), out.data(), c.shape, c.order, permuted(c.shape, c.order), element_size);
      EXPECT_EQ(out, expected);
      // The thread counts are set apart from the machine's own: one block, an uneven split, and
      // 64, more than the length of most axes listed above.
      for (std::uint64_t threads : {1u, 5u, 64u}) {
        std::vector<std::uint8_t> blocked(in.size(), 0xee);
        transpose_detail::transpose_fixed_rank_blocks(in.data(), blocked.data(), c.shape, c.order,
                                                      permuted(c.shape, c.order), element_size, threads);
        EXPECT_EQ(blocked, expected) << threads << " threads";
      }
    }
  }
}

TEST(TransposeCopyTest, FourByteElementsKeepEveryBitPattern) {
  // NaN payloads, signed zeros and denormals move as they are through the vector paths.
  const shape_lengths shape = {2, 3, 24, 20};
  // The three orders move channels last, swap the two innermost axes, and reverse all axes.
  const axis_order orders[] = {{0, 2, 3, 1}, {0, 1, 3, 2}, {3, 2, 1, 0}};
  std::vector<std::uint32_t> in(2 * 3 * 24 * 20);
  const std::uint32_t specials[] = {0x7fc00001u, 0xffa00002u, 0x80000000u, 0x00000001u, 0x7f800000u};
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Five of every seven elements are special patterns. The XOR puts the low six bits of i into
    // bits 8 to 13, so equal specials differ by position and the infinity pattern mostly turns
    // into NaNs with varying payloads. The other elements hold i itself, which as a float is a
    // denormal.
    in[i] = i % 7 < 5 ? specials[i % 7] ^ static_cast<std::uint32_t>(i << 8 & 0x3f00u)
                      : static_cast<std::uint32_t>(i);
  }
  for (const axis_order& order : orders) {
    std::vector<std::uint8_t> bytes(in.size() * 4);
    // Comparing bytes is essential: as floats, a NaN is unequal even to itself and the two zeros
    // are equal, so a changed pattern could pass or a correct one fail.
    std::memcpy(bytes.data(), in.data(), bytes.size());
    std::vector<std::uint8_t> out(bytes.size());
    transpose_copy(bytes.data(), out.data(), shape, order, permuted(shape, order), 4);
    EXPECT_EQ(out, naive_transpose(bytes, shape, order, 4)) << ::testing::PrintToString(order);
  }
}

TEST(TransposeCopyTest, SmallCasesFromHandWorkedExamples) {
  // 2 x 3 matrix (a b c / d e f) with order (1, 0) gives (a d / b e / c f).
  const std::vector<std::uint32_t> m = {'a', 'b', 'c', 'd', 'e', 'f'};
  std::vector<std::uint32_t> t(6);
  transpose_copy(m.data(), t.data(), {2, 3}, {1, 0}, {3, 2}, 4);
  EXPECT_EQ(t, (std::vector<std::uint32_t>{'a', 'd', 'b', 'e', 'c', 'f'}));
  // One element of any rank moves exactly that element; a zero length copies nothing.
  const std::uint64_t one = 0x1122334455667788u;
  std::uint64_t moved[2] = {0, 0};
  // With each length equal to 1 any order gives the same result. The second slot must stay 0,
  // which shows that one element and no more is written.
  transpose_copy(&one, moved, {1, 1, 1}, {2, 0, 1}, {1, 1, 1}, 8);
  EXPECT_EQ(moved[0], one);
  EXPECT_EQ(moved[1], 0u);
  transpose_copy(&one, moved, {}, {}, {}, 8);
  EXPECT_EQ(moved[0], one);
  std::uint8_t untouched = 0x5a;
  // The output is a single byte, smaller than one 4-byte element, so the zero length has to stop
  // the copy before any write.
  transpose_copy(m.data(), &untouched, {0, 3}, {1, 0}, {3, 0}, 4);
  EXPECT_EQ(untouched, 0x5a);
}

TEST(TransposeCopyTest, BadOrdersAndShapesAreCheckFailures) {
  const std::vector<std::uint8_t> in(24), out_buffer(24);
  std::vector<std::uint8_t> out(24);
  // Axis 0 is named twice and axis 2 is missing. The output shape {2, 2, 3} agrees with that
  // order, so the repeated axis is the only thing left to reject.
  EXPECT_THROW(transpose_copy(in.data(), out.data(), {2, 3, 4}, {0, 0, 1}, {2, 2, 3}, 1),
               core::check_failure_error);
  // Axis 3 does not exist for rank 3.
  EXPECT_THROW(transpose_copy(in.data(), out.data(), {2, 3, 4}, {0, 3, 1}, {2, 4, 3}, 1),
               core::check_failure_error);
  // The order has two entries for three axes, although the output shape agrees with it.
  EXPECT_THROW(transpose_copy(in.data(), out.data(), {2, 3, 4}, {0, 1}, {2, 3}, 1),
               core::check_failure_error);
  // The order is valid, but the output shape should be {4, 3, 2}.
  EXPECT_THROW(transpose_copy(in.data(), out.data(), {2, 3, 4}, {2, 1, 0}, {4, 3, 3}, 1),
               core::check_failure_error);
}

TEST(TransposeHelpersTest, PartitionStridesAndOrders) {
  struct partition_case {
    std::uint64_t n, threads, index, start, count;
  };
  // The first n % threads blocks get one element more than the rest, and the blocks follow each
  // other without gaps. 10 over 4 gives counts 3, 3, 2, 2 with starts 0, 3, 6, 8. With fewer
  // elements than threads, 3 over 4, the last block starts at 3 and is empty.
  const std::vector<partition_case> cases = {{10, 4, 0, 0, 3}, {10, 4, 1, 3, 3}, {10, 4, 2, 6, 2},
                                             {10, 4, 3, 8, 2}, {3, 4, 0, 0, 1},  {3, 4, 2, 2, 1},
                                             {3, 4, 3, 3, 0},  {7, 1, 0, 0, 7},  {8, 4, 3, 6, 2}};
  for (const partition_case& c : cases) {
    const thread_block b = thread_block_partition(c.n, c.threads, c.index);
    EXPECT_EQ(b.start, c.start) << c.n << "/" << c.threads << "#" << c.index;
    EXPECT_EQ(b.count, c.count) << c.n << "/" << c.threads << "#" << c.index;
  }
  // Input (2, 3, 4) of 4-byte elements has byte strides (48, 16, 4); order (2, 0, 1) lists them as (4, 48,
  // 16).
  EXPECT_EQ(permuted_byte_strides(3, 4, {2, 0, 1}, {2, 3, 4}), (std::vector<std::uint64_t>{4, 48, 16}));
  // Entry k of the result is the value at order[k], the same rule permuted uses for shapes.
  EXPECT_EQ(permute_by_order({10, 20, 30}, {2, 0, 1}), (std::vector<std::uint64_t>{30, 10, 20}));
  // An order of the wrong length is a check failure, while an entry past the end of the values
  // raises std::out_of_range.
  EXPECT_THROW(permute_by_order({10, 20, 30}, {0, 1}), core::check_failure_error);
  EXPECT_THROW(permute_by_order({10, 20}, {0, 2}), std::out_of_range);
  // The lengths do not matter, only the rank does. A rank below two has no pair to swap and is
  // rejected.
  EXPECT_EQ(order_swapping_last_two_axes({5, 6, 7, 8}), (axis_order{0, 1, 3, 2}));
  EXPECT_THROW(order_swapping_last_two_axes({5}), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
