/*
 * Checks the copies that move elements between the channel axis and the spatial axes, and the
 * channel shuffle, on 16-bit elements. Inputs count up from 0, so a value in the output tells
 * which input position it came from. Expected outputs come from slow reference functions that
 * split an output index into coordinates, work out the input coordinates and join them again.
 * Hand-worked results guard against a mistake shared by reference and copy, and further cases fix
 * which arguments must be rejected and part of the error text.
 */
#include "inferium/ops/reference/reshuffle_copy.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// Values wrap after 65536 elements. The shapes used here hold at most 128, so no two elements are
// equal and any misplaced one shows.
std::vector<std::uint16_t> iota_values(std::uint64_t count) {
  std::vector<std::uint16_t> v(count);
  std::iota(v.begin(), v.end(), std::uint16_t{0});
  return v;
}

// An empty shape gives 1, the count of a scalar, and any zero length gives 0.
std::uint64_t count_of(const shape_lengths& s) {
  std::uint64_t n = 1;
  for (std::uint64_t l : s) n *= l;
  return n;
}

// Splits row-major `index` over `shape`.
std::vector<std::uint64_t> split_index(std::uint64_t index, const shape_lengths& shape) {
  // The last axis varies fastest, so its coordinate is taken off first. Index 7 over {2, 2, 3}
  // gives 1 with 2 left, then 0 with 1 left, then 1, so {1, 0, 1}. A zero length would divide by
  // zero; callers loop below the element count and so never get here with one.
  std::vector<std::uint64_t> c(shape.size());
  for (std::size_t i = shape.size(); i-- > 0;) {
    c[i] = index % shape[i];
    index /= shape[i];
  }
  return c;
}

// Inverse of split_index, folding from the outermost axis inwards: {1, 0, 1} over {2, 2, 3} gives
// (1 * 2 + 0) * 3 + 1 = 7.
std::uint64_t join_index(const std::vector<std::uint64_t>& c, const shape_lengths& shape) {
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) index = index * shape[i] + c[i];
  return index;
}

// Depth to space by its definition: output (n, oc, y1..yk) reads channel bp * c + oc (blocks
// first) or oc * b^k + bp (depth first) at spatial (y_i / b), bp running row-major over (y_i % b).
std::vector<std::uint16_t> depth_to_space_reference(const std::vector<std::uint16_t>& in,
                                                    const shape_lengths& shape, std::uint64_t b, int mode) {
  const std::size_t k = shape.size() - 2;
  // The block count is b^k, one factor per spatial axis. With no spatial axes it stays 1 and the
  // reshuffle becomes a plain copy.
  std::uint64_t blocks = 1;
  for (std::size_t i = 0; i < k; ++i) blocks *= b;
  const std::uint64_t c = shape[1] / blocks;
  shape_lengths out_shape = {shape[0], c};
  for (std::size_t i = 0; i < k; ++i) out_shape.push_back(shape[2 + i] * b);
  std::vector<std::uint16_t> out(in.size());
  for (std::uint64_t o = 0; o < out.size(); ++o) {
    const std::vector<std::uint64_t> y = split_index(o, out_shape);
    std::uint64_t bp = 0;
    // The channel slot holds 0 until the loop has gone over all spatial axes, because bp is
    // complete only then.
    std::vector<std::uint64_t> x = {y[0], 0};
    for (std::size_t i = 0; i < k; ++i) {
      bp = bp * b + y[2 + i] % b;
      x.push_back(y[2 + i] / b);
    }
    // With 8 channels and b = 2 there are 4 blocks and c = 2. Output channel 1 at block position 2
    // reads input channel 2 * 2 + 1 = 5 with blocks first and 1 * 4 + 2 = 6 with depth first.
    x[1] = mode == 0 ? bp * c + y[1] : y[1] * blocks + bp;
    out[o] = in[join_index(x, shape)];
  }
  return out;
}

// Space to depth by its definition: output (n, oc, z1..zk) with oc = bp * C + ic (blocks first)
// or ic * b^k + bp (depth first) reads (n, ic, z_i * b + bp_i).
std::vector<std::uint16_t> space_to_depth_reference(const std::vector<std::uint16_t>& in,
                                                    const shape_lengths& shape, std::uint64_t b, int mode) {
  const std::size_t k = shape.size() - 2;
  std::uint64_t blocks = 1;
  for (std::size_t i = 0; i < k; ++i) blocks *= b;
  shape_lengths out_shape = {shape[0], shape[1] * blocks};
  for (std::size_t i = 0; i < k; ++i) out_shape.push_back(shape[2 + i] / b);
  std::vector<std::uint16_t> out(in.size());
  for (std::uint64_t o = 0; o < out.size(); ++o) {
    const std::vector<std::uint64_t> z = split_index(o, out_shape);
    // Undoes the channel formula of depth_to_space_reference. With 2 input channels and 4 blocks,
    // output channel 5 means bp 2 and ic 1 with blocks first, and bp 1 and ic 1 with depth first.
    const std::uint64_t bp = mode == 0 ? z[1] / shape[1] : z[1] % blocks;
    const std::uint64_t ic = mode == 0 ? z[1] % shape[1] : z[1] / blocks;
    std::vector<std::uint64_t> block_coordinate(k);
    std::uint64_t rest = bp;
    // Takes bp apart into base-b digits, the last spatial axis getting the lowest digit. For b = 2
    // and k = 2, bp = 2 becomes (1, 0), the order in which the other reference builds it.
    for (std::size_t i = k; i-- > 0;) {
      block_coordinate[i] = rest % b;
      rest /= b;
    }
    std::vector<std::uint64_t> x = {z[0], ic};
    for (std::size_t i = 0; i < k; ++i) x.push_back(z[2 + i] * b + block_coordinate[i]);
    out[o] = in[join_index(x, shape)];
  }
  return out;
}

// depth_shape is batch, channels, then the spatial lengths. The channel count must be a multiple
// of block to the power of the number of spatial axes, or depth to space rejects the shape.
struct reshuffle_case {
  shape_lengths depth_shape;  // input of depth to space
  std::uint64_t block;
};

// The shapes cover zero to three spatial axes. {1, 18, 2, 1} with block 3 leaves 18 / 9 = 2
// channels, and {3, 5} has no spatial axis, so its block size has no effect.
const std::vector<reshuffle_case> reshuffle_cases = {
    {{1, 4, 1, 1}, 2},     {{1, 8, 1, 1}, 2}, {{2, 8, 2, 3}, 2}, {{1, 18, 2, 1}, 3},
    {{2, 16, 1, 2, 2}, 2}, {{2, 3, 5}, 3},    {{3, 5}, 2}};

TEST(ReshuffleCopyTest, DepthToSpaceAndBackMatchTheirDefinitions) {
  for (const reshuffle_case& c : reshuffle_cases) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(::testing::PrintToString(c.depth_shape) + " mode " + std::to_string(mode));
      const std::vector<std::uint16_t> in = iota_values(count_of(c.depth_shape));
      std::vector<std::uint16_t> space(in.size());
      // The mode numbers rely on the enum holding 0 for blocks first and 1 for depth first, as the
      // reference functions read them. The last argument is the element size in bytes.
      depth_to_space_copy(in.data(), c.depth_shape, space.data(), c.block,
                          static_cast<block_layout_mode>(mode), 2);
      EXPECT_EQ(space, depth_to_space_reference(in, c.depth_shape, c.block, mode));

      // Each spatial axis divides the channels by the block once and multiplies its own length by
      // it: {1, 18, 2, 1} with block 3 becomes {1, 2, 6, 3}.
      shape_lengths space_shape = {c.depth_shape[0], c.depth_shape[1]};
      for (std::size_t i = 2; i < c.depth_shape.size(); ++i) {
        space_shape[1] /= c.block;
        space_shape.push_back(c.depth_shape[i] * c.block);
      }
      std::vector<std::uint16_t> depth(in.size());
      space_to_depth_copy(space.data(), space_shape, depth.data(), c.block,
                          static_cast<block_layout_mode>(mode), 2);
      EXPECT_EQ(depth, space_to_depth_reference(space, space_shape, c.block, mode));
      // The round trip needs no reference function: both copies in the same mode must cancel out.
      EXPECT_EQ(depth, in);
    }
  }
}

TEST(ReshuffleCopyTest, HandWorkedDepthToSpaceCases) {
  // Four channels of one pixel land in row-major spatial order in both modes.
  const std::vector<std::uint16_t> four = {10, 11, 12, 13};
  for (auto mode : {block_layout_mode::blocks_first, block_layout_mode::depth_first}) {
    std::vector<std::uint16_t> out(4);
    depth_to_space_copy(four.data(), {1, 4, 1, 1}, out.data(), 2, mode, 2);
    EXPECT_EQ(out, four);
  }
  // Eight channels: blocks first takes channel bp * 2 + oc, depth first oc * 4 + bp.
  const std::vector<std::uint16_t> eight = iota_values(8);
  std::vector<std::uint16_t> blocks_first(8), depth_first(8);
  depth_to_space_copy(eight.data(), {1, 8, 1, 1}, blocks_first.data(), 2, block_layout_mode::blocks_first, 2);
  depth_to_space_copy(eight.data(), {1, 8, 1, 1}, depth_first.data(), 2, block_layout_mode::depth_first, 2);
  // Output channel 0 takes input channels 0, 2, 4, 6 and output channel 1 takes 1, 3, 5, 7, each
  // filling one 2 x 2 square.
  EXPECT_EQ(blocks_first, (std::vector<std::uint16_t>{0, 2, 4, 6, 1, 3, 5, 7}));
  EXPECT_EQ(depth_first, eight);
}

TEST(ReshuffleCopyTest, BadBlockSizesAreCheckFailures) {
  std::vector<std::uint16_t> buffer(64);
  std::vector<std::uint16_t> out(64);
  // Six channels cannot be shared among 2 * 2 blocks. The next two calls cover a zero block size
  // and a shape without a channel axis.
  EXPECT_THROW(
      depth_to_space_copy(buffer.data(), {1, 6, 1, 1}, out.data(), 2, block_layout_mode::blocks_first, 2),
      core::check_failure_error);
  EXPECT_THROW(
      depth_to_space_copy(buffer.data(), {1, 4, 1, 1}, out.data(), 0, block_layout_mode::blocks_first, 2),
      core::check_failure_error);
  EXPECT_THROW(depth_to_space_copy(buffer.data(), {4}, out.data(), 2, block_layout_mode::blocks_first, 2),
               core::check_failure_error);
  try {
    // Axis 2 divides evenly and axis 3 does not, so the message has to name the axis at fault,
    // counted over the whole shape.
    space_to_depth_copy(buffer.data(), {1, 1, 4, 3}, out.data(), 2, block_layout_mode::blocks_first, 2);
    FAIL() << "no failure";
  } catch (const core::check_failure_error& e) {
    EXPECT_NE(std::string(e.what()).find("axis 3 of length 3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(
      space_to_depth_copy(buffer.data(), {1, 1, 4, 4}, out.data(), 0, block_layout_mode::depth_first, 2),
      core::check_failure_error);
  const std::vector<std::uint16_t> untouched(64, 0);
  EXPECT_EQ(out, untouched);
}

TEST(ReshuffleCopyTest, BlockPowersAreExactIntegers) {
  // b27 squared is 2^54 + 2^28 + 1, which fits in 64 bits but needs more than the 53 bits a double
  // holds exactly.
  constexpr std::uint64_t b27 = (std::uint64_t{1} << 27) + 1;
  struct power_case {
    shape_lengths shape;
    std::uint64_t block;
    const char* fragment;
  };
  // The second case has three spatial axes, so its power is 2^66.
  const std::vector<power_case> cases = {
      // b^2 = 2^64 does not fit (a floating power cannot be converted back).
      {{1, 4, 1, 1}, std::uint64_t{1} << 32, "does not fit in 64 bits"},
      {{1, 1, 1, 1, 1}, std::uint64_t{1} << 22, "does not fit in 64 bits"},
      // b^2 - 1 is no multiple of b^2, though both round to the same double.
      {{1, b27 * b27 - 1, 1, 1}, b27, "is not a multiple of"},
  };
  for (const power_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    // The buffers hold four elements while the last shape claims about 2^54, so the call must fail
    // before it reads or writes any element. The 7s would show a write.
    std::vector<std::uint16_t> buffer(4), out(4, 7);
    try {
      depth_to_space_copy(buffer.data(), c.shape, out.data(), c.block, block_layout_mode::blocks_first, 2);
      ADD_FAILURE() << "no failure";
    } catch (const core::check_failure_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, std::vector<std::uint16_t>(4, 7));
  }
}

TEST(ReshuffleCopyTest, ChannelShuffleInterleavesGroups) {
  struct shuffle_case {
    shape_lengths shape;
    std::int64_t axis;
    std::uint64_t groups;
  };
  // One group, or as many groups as channels, leaves the order unchanged; {4, 5} and {3, 4, 2}
  // cover these two ends.
  const std::vector<shuffle_case> cases = {{{6}, 0, 2},       {{1, 6, 1, 1}, 1, 2}, {{2, 6, 2, 1}, -3, 3},
                                           {{3, 4, 2}, 1, 4}, {{2, 3, 8}, -1, 2},   {{4, 5}, 1, 1}};
  for (const shuffle_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    const std::vector<std::uint16_t> in = iota_values(count_of(c.shape));
    std::vector<std::uint16_t> out(in.size());
    channel_shuffle_copy(in.data(), out.data(), c.shape, 2, c.axis, c.groups);
    // A negative axis counts from the back. The addition is done in unsigned arithmetic and wraps
    // to the right value: -3 with rank 4 gives 1.
    const std::size_t axis = c.axis < 0 ? c.axis + c.shape.size() : c.axis;
    const std::uint64_t per = c.shape[axis] / c.groups;
    for (std::uint64_t o = 0; o < out.size(); ++o) {
      std::vector<std::uint64_t> x = split_index(o, c.shape);
      // Position j * groups + g of the output reads member j of group g. For 6 channels in 2
      // groups of 3, position 3 has j = 1 and g = 1 and reads channel 1 * 3 + 1 = 4.
      const std::uint64_t j = x[axis] / c.groups, g = x[axis] % c.groups;
      x[axis] = g * per + j;
      EXPECT_EQ(out[o], in[join_index(x, c.shape)]);
    }
  }
  const std::vector<std::uint16_t> six = iota_values(6);
  std::vector<std::uint16_t> shuffled(6);
  channel_shuffle_copy(six.data(), shuffled.data(), {6}, 2, 0, 2);
  EXPECT_EQ(shuffled, (std::vector<std::uint16_t>{0, 3, 1, 4, 2, 5}));
  // Rejected in turn are zero groups, a length of 6 that 4 does not divide, and the axes 1 and -2,
  // which both lie outside rank 1.
  EXPECT_THROW(channel_shuffle_copy(six.data(), shuffled.data(), {6}, 2, 0, 0), core::check_failure_error);
  EXPECT_THROW(channel_shuffle_copy(six.data(), shuffled.data(), {6}, 2, 0, 4), core::check_failure_error);
  EXPECT_THROW(channel_shuffle_copy(six.data(), shuffled.data(), {6}, 2, 1, 2), core::check_failure_error);
  EXPECT_THROW(channel_shuffle_copy(six.data(), shuffled.data(), {6}, 2, -2, 2), core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
