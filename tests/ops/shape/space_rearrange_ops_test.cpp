// Channel-to-space and batch-to-spatial-blocks: shape rules and host evaluation against numpy's
// reshape, transpose and crop.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/shape/batch_to_spatial_blocks_op.hpp"
#include "inferium/ops/shape/channel_to_space_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
std::string shape_text(const graph::node_ptr& n) {
  return core::partial_shape_to_text(n->output_partial_shape(0));
}
graph::output_port i64_constant(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}
// Each value equals its own flat index, so an output value tells which data element it came from.
// The numpy programs build the same input with arange.
std::vector<float> iota(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}
// The braces select the iterator-range constructor, since iterators cannot become float elements.
// The values compared here are small whole numbers, which a float holds exactly.
std::vector<float> as_floats(const numpy_array& a) { return {a.values.begin(), a.values.end()}; }

// ---- channel to space ----

TEST(ChannelToSpaceOp, ShapeRules) {
  // Validation runs while the node is built, so the rejected shapes below throw from this call.
  auto make = [](const char* s, std::uint64_t b) {
    return make_channel_to_space_op(input_of(core::element_type_f32, ps(s)), block_layout_mode::blocks_first,
                                    b);
  };
  // Two spatial axes divide the channels by 2 * 2 and multiply each spatial length by 2: 8 / 4 =
  // 2, 2 * 2 = 4, 3 * 2 = 6.
  EXPECT_EQ(shape_text(make("[1,8,2,3]", 2)), "[1,2,4,6]");
  // A third spatial axis raises the divisor to 2 * 2 * 2 = 8, leaving one channel.
  EXPECT_EQ(shape_text(make("[1,8,2,3,4]", 2)), "[1,1,4,6,8]");
  // Only the multiples of 4 in the interval can be channel counts, here 4 and 8, so the result is
  // 1..2 and not a plain division of the bounds.
  EXPECT_EQ(shape_text(make("[1,4..9,2,3]", 2)), "[1,1..2,4,6]");
  EXPECT_EQ(shape_text(make("...", 2)), "...");
  // Six channels cannot be split into blocks of four.
  EXPECT_THROW(make("[1,6,2,2]", 2), graph::node_check_error);
  // Rank 2 leaves no spatial axis to enlarge.
  EXPECT_THROW(make("[1,8]", 2), graph::node_check_error);
  EXPECT_THROW(make("[1,8,2,2]", 0), graph::node_check_error);
  // A block whose power leaves 64 bits is refused, not rounded.
  EXPECT_THROW(make("[1,8,2,2,2,2]", std::uint64_t{1} << 20), graph::node_check_error);
}

TEST(ChannelToSpaceOp, ModesMatchNumpy) {
  // Without numpy the whole test is skipped, including the i8 check at its end that does not use
  // it.
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct mode_case {
    core::static_shape shape;
    std::uint64_t b;
    block_layout_mode mode;
    std::string numpy;  // x is the input
  };
  // The modes differ in how the channel axis is split: blocks_first puts the block axes before the
  // remaining channels, depth_first after them. For 12 channels that is (2, 2, 3) against (3, 2,
  // 2). The transpose then places each block axis right behind the spatial axis it enlarges, so
  // the last reshape can merge the pairs.
  const mode_case cases[] = {
      {{1, 8, 1, 1},
       2,
       block_layout_mode::blocks_first,
       "x.reshape(1,2,2,2,1,1).transpose(0,3,4,1,5,2).reshape(1,2,2,2)"},
      {{1, 8, 1, 1},
       2,
       block_layout_mode::depth_first,
       "x.reshape(1,2,2,2,1,1).transpose(0,1,4,2,5,3).reshape(1,2,2,2)"},
      {{2, 12, 2, 3},
       2,
       block_layout_mode::blocks_first,
       "x.reshape(2,2,2,3,2,3).transpose(0,3,4,1,5,2).reshape(2,3,4,6)"},
      {{2, 12, 2, 3},
       2,
       block_layout_mode::depth_first,
       "x.reshape(2,3,2,2,2,3).transpose(0,1,4,2,5,3).reshape(2,3,4,6)"},
  };
  // All cases go into one program that is run once; each call of out yields one line, in the order
  // of the cases.
  std::string program;
  for (const mode_case& c : cases) {
    std::uint64_t n = 1;
    for (std::uint64_t d : c.shape) n *= d;
    program += "x = np.arange(" + std::to_string(n) + ", dtype=np.float32)\nout(" + c.numpy + ")\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // The loop below indexes the lines by case number, so a missing line has to stop the test here.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const mode_case& c = cases[i];
    const numpy_array expected = parse_numpy_line(lines[i]);
    auto node = make_channel_to_space_op(
        input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.shape)), c.mode, c.b);
    std::uint64_t n = 1;
    for (std::uint64_t d : c.shape) n *= d;
    const core::tensor_handle out =
        evaluate(*node, core::element_type_f32, {tensor_of<float>(core::element_type_f32, c.shape, iota(n))});
    EXPECT_EQ(core::tensor_handle_shape(out), expected.shape) << i;
    EXPECT_EQ(values_of<float>(out), as_floats(expected)) << i;
  }
  // Channel 0 of the blocks-first form of 0..7 is [[0, 2], [4, 6]].
  auto node = make_channel_to_space_op(input_of(core::element_type_i8, ps("[1,8,1,1]")),
                                       block_layout_mode::blocks_first, 2);
  const core::tensor_handle out =
      evaluate(*node, core::element_type_i8,
               {tensor_of<std::int8_t>(core::element_type_i8, {1, 8, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7})});
  // Output (c, h, w) reads channel h * 4 + w * 2 + c, so channel 1 holds 1, 3, 5, 7.
  EXPECT_EQ(values_of<std::int8_t>(out), (std::vector<std::int8_t>{0, 2, 4, 6, 1, 3, 5, 7}));
}

TEST(ChannelToSpaceOp, ModeNamesIgnoreCaseAndVisitOrder) {
  EXPECT_EQ(channel_to_space_mode_from_name("DEPTH_First"), block_layout_mode::depth_first);
  // The name must be complete; a leading part of it is not accepted.
  EXPECT_THROW(channel_to_space_mode_from_name("depth"), core::general_error);
  // The cast makes a value that no enumerator has, which the check must refuse.
  EXPECT_THROW(channel_to_space_mode_check(static_cast<block_layout_mode>(7)), core::general_error);
  auto node = make_channel_to_space_op(input_of(core::element_type_f32, ps("[1,8,2,3]")),
                                       block_layout_mode::depth_first, 2);
  recording_attribute_visitor v;
  node->visit_attributes(v);
  EXPECT_EQ(v.ints["block_size"], 2);
  EXPECT_EQ(v.texts["mode"], "depth_first");
  // The block size is visited before the mode, and this order is part of what is tested.
  EXPECT_EQ(v.calls.front(), "begin block_size");
  // The copy keeps mode and block size but infers its shape from the new input: 8 / 4 = 2 channels
  // and spatial lengths 1 * 2.
  auto copy = std::dynamic_pointer_cast<channel_to_space_op>(
      node->clone_on_inputs({input_of(core::element_type_f32, ps("[2,8,1,1]"))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mode(), block_layout_mode::depth_first);
  EXPECT_EQ(shape_text(copy), "[2,2,2,2]");
}

// ---- batch to spatial blocks ----

graph::node_ptr b2s(const char* data, std::vector<std::int64_t> blocks, std::vector<std::int64_t> begin,
                    std::vector<std::int64_t> end) {
  // Blocks and crops are constants here, so their values are known during construction and bad
  // ones throw from this helper.
  return std::make_shared<batch_to_spatial_blocks_op>(input_of(core::element_type_f32, ps(data)),
                                                      i64_constant(blocks), i64_constant(begin),
                                                      i64_constant(end));
}

TEST(BatchToSpatialBlocksOp, ShapeRules) {
  // The batch is divided by the product of the blocks, 12 / (1 * 2 * 3) = 2, and each other axis
  // is multiplied by its own block: 2 * 2 = 4 and 3 * 3 = 9.
  EXPECT_EQ(shape_text(b2s("[12,2,3]", {1, 2, 3}, {0, 0, 0}, {0, 0, 0})), "[2,4,9]");
  // Crops are subtracted after the enlargement: 5 * 4 - 0 - 2 = 18.
  EXPECT_EQ(shape_text(b2s("[8,5]", {1, 4}, {0, 0}, {0, 2})), "[2,18]");
  EXPECT_THROW(b2s("[5,3]", {1, 2}, {0, 0}, {0, 0}), graph::node_check_error);  // 5 holds no multiple of 2
  EXPECT_THROW(b2s("[4,3]", {1, 2}, {0, 4}, {0, 3}), graph::node_check_error);  // 6 < 7
  // Crops must not be negative, and in the next check a block must not be 0.
  EXPECT_THROW(b2s("[4,3]", {1, 2}, {0, -1}, {0, 0}), graph::node_check_error);
  EXPECT_THROW(b2s("[4,3]", {1, 0}, {0, 0}, {0, 0}), graph::node_check_error);
  EXPECT_THROW(b2s("[4,3]", {1, 2, 1}, {0, 0, 0}, {0, 0, 0}),
               graph::node_check_error);  // three values, rank 2
  // The kernel splits the batch by the blocks of the other axes only: a batch block or a crop of
  // the batch axis is refused instead of being written past the output.
  EXPECT_THROW(b2s("[4,3]", {2, 2}, {0, 0}, {0, 0}), graph::node_check_error);
  EXPECT_THROW(b2s("[4,3]", {1, 2}, {1, 0}, {0, 0}), graph::node_check_error);
  // Blocks unknown, crops known: the batch is open and axis 1 is 3 x [1, inf) - 2.
  auto open = std::make_shared<batch_to_spatial_blocks_op>(input_of(core::element_type_f32, ps("[4,3]")),
                                                           input_of(core::element_type_i64, ps("[2]")),
                                                           i64_constant({0, 1}), i64_constant({0, 1}));
  // The smallest possible block, 1, gives 3 * 1 - 1 - 1 = 1, which is the lower bound; there is no
  // upper one.
  EXPECT_EQ(shape_text(open), "[?,1..]");
  // The crops are constants, so a negative one is found even though the blocks are still unknown.
  auto negative = [] {
    return std::make_shared<batch_to_spatial_blocks_op>(input_of(core::element_type_f32, ps("[4,3]")),
                                                        input_of(core::element_type_i64, ps("[2]")),
                                                        i64_constant({0, -1}), i64_constant({0, 1}));
  };
  EXPECT_THROW(negative(), graph::node_check_error);
  // Only the element types vary here; the list values stay unknown, so a rejection cannot come
  // from them.
  auto typed = [](core::element_type a, core::element_type b, core::element_type c) {
    return std::make_shared<batch_to_spatial_blocks_op>(input_of(core::element_type_f32, ps("[4,3]")),
                                                        input_of(a, ps("[2]")), input_of(b, ps("[2]")),
                                                        input_of(c, ps("[2]")));
  };
  // The three lists must share one element type: i32 next to i64 is refused.
  EXPECT_THROW(typed(core::element_type_i32, core::element_type_i64, core::element_type_i64),
               graph::node_check_error);
  // Sharing a type is not enough, it must be an integer one.
  EXPECT_THROW(typed(core::element_type_f32, core::element_type_f32, core::element_type_f32),
               graph::node_check_error);
  // With 32-bit lists of unknown values nothing but the rank can be inferred.
  EXPECT_EQ(shape_text(typed(core::element_type_i32, core::element_type_i32, core::element_type_i32)),
            "[?,?]");
  // Known blocks and crops do not fix the rank of the output when that of the data is open.
  EXPECT_EQ(shape_text(std::make_shared<batch_to_spatial_blocks_op>(
                input_of(core::element_type_f32, ps("...")), i64_constant({1, 2}), i64_constant({0, 0}),
                i64_constant({0, 0}))),
            "...");
}

TEST(BatchToSpatialBlocksOp, EvaluationMatchesNumpy) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct eval_case {
    core::static_shape shape;
    std::vector<std::int64_t> blocks, begin, end;
    std::string numpy;
  };
  // Numpy splits the batch into the blocks followed by the remaining batch, then moves each block
  // axis behind its spatial axis. In the first case (12, 2, 3) becomes (2, 3, 2, 2, 3) and,
  // transposed, (2, 2, 2, 3, 3), which merges to (2, 4, 9). Crops are slices at the end: a begin
  // of 1 on length 4 is 1:4, an end of 1 on length 6 is 0:5.
  const eval_case cases[] = {
      {{12, 2, 3},
       {1, 2, 3},
       {0, 0, 0},
       {0, 0, 0},
       "x.reshape(2,3,2,2,3).transpose(2,3,0,4,1).reshape(2,4,9)"},
      {{8, 5}, {1, 4}, {0, 0}, {0, 2}, "x.reshape(4,2,5).transpose(1,2,0).reshape(2,20)[:, 0:18]"},
      {{8, 2, 3},
       {1, 2, 2},
       {0, 1, 0},
       {0, 0, 1},
       "x.reshape(2,2,2,2,3).transpose(2,3,0,4,1).reshape(2,4,6)[:, 1:4, 0:5]"},
  };
  std::string program;
  for (const eval_case& c : cases) {
    std::uint64_t n = 1;
    for (std::uint64_t d : c.shape) n *= d;
    program += "x = np.arange(" + std::to_string(n) + ", dtype=np.float32)\nout(" + c.numpy + ")\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const eval_case& c = cases[i];
    const numpy_array expected = parse_numpy_line(lines[i]);
    std::uint64_t n = 1;
    for (std::uint64_t d : c.shape) n *= d;
    auto node = std::make_shared<batch_to_spatial_blocks_op>(
        input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.shape)),
        i64_constant(c.blocks), i64_constant(c.begin), i64_constant(c.end));
    // Blocks and crops hold one value per data axis, so the rank is the length of all three lists.
    const std::uint64_t r = c.shape.size();
    // Starts as false, so the check below passes only if the evaluation reports success.
    bool ok = false;
    const core::tensor_handle out = evaluate(*node, core::element_type_f32,
                                             {tensor_of<float>(core::element_type_f32, c.shape, iota(n)),
                                              tensor_of<std::int64_t>(core::element_type_i64, {r}, c.blocks),
                                              tensor_of<std::int64_t>(core::element_type_i64, {r}, c.begin),
                                              tensor_of<std::int64_t>(core::element_type_i64, {r}, c.end)},
                                             &ok);
    ASSERT_TRUE(ok) << i;
    EXPECT_EQ(core::tensor_handle_shape(out), expected.shape) << i;
    EXPECT_EQ(values_of<float>(out), as_floats(expected)) << i;
  }
  // Output element (0, 1, 4) of the first case comes from data element (8, 0, 1), which holds 8*6+1.
  auto node = b2s("[12,2,3]", {1, 2, 3}, {0, 0, 0}, {0, 0, 0});
  const core::tensor_handle out = evaluate(*node, core::element_type_f32,
                                           {tensor_of<float>(core::element_type_f32, {12, 2, 3}, iota(72)),
                                            tensor_of<std::int64_t>(core::element_type_i64, {3}, {1, 2, 3}),
                                            tensor_of<std::int64_t>(core::element_type_i64, {3}, {0, 0, 0}),
                                            tensor_of<std::int64_t>(core::element_type_i64, {3}, {0, 0, 0})});
  // Position 1 on the axis of length 4 is data index 0 with block offset 1, and 4 = 1 * 3 + 1 on
  // the last axis is index 1 with offset 1. The batch index is then (1 * 3 + 1) * 2 + 0 = 8.
  EXPECT_EQ(values_of<float>(out)[0 * 36 + 1 * 9 + 4], 49.0f);
}

}  // namespace
}  // namespace inferium::ops
