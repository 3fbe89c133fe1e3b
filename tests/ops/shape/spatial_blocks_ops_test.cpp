/*
 * Tests two rearrangements that cut spatial axes into blocks and move the block positions into
 * another axis, the batch for one and the channels for the other. For each, a table checks the
 * inferred shape or a fragment of the error message. Host evaluation is then compared with a numpy
 * program generated from the same cases, whose output lines are matched to the cases by position.
 * The remaining tests cover what evaluation refuses and how the mode and block size are visited.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/spatial_blocks_to_batch_op.hpp"
#include "inferium/ops/shape/spatial_blocks_to_channels_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port list_of(const std::vector<std::int64_t>& values,
                           core::element_type type = core::element_type_i64) {
  return make_constant_node_from_int64_values(type, {values.size()}, values)->output_port(0);
}

// The product starts as a 64-bit one, which keeps the multiplication in 64 bits; a shape of rank 0
// counts one element.
std::uint64_t count_of(const core::static_shape& s) {
  return std::accumulate(s.begin(), s.end(), std::uint64_t{1}, std::multiplies<>());
}

std::string out_text(const graph::node_base& node) {
  return core::partial_shape_to_text(node.output_partial_shape(0));
}

// Blocks to batch.

TEST(SpatialBlocksToBatchOpTest, ShapeRule) {
  struct row {
    const char* data;
    std::vector<std::int64_t> block, begin, end;
    const char* expected;  // nullptr: rejected
    // A fragment the error text must contain, read only for rejected rows, so that a row cannot
    // pass by failing for another reason.
    const char* message;
  };
  // Pads are added before dividing: in the second row axis 1 is (3 + 1) / 2 = 2 and the batch 2 *
  // 2 = 4. From 4..9 only 4, 6 and 8 are divisible by 2, giving 2..4. A batch block of 0 passes
  // shape inference with an empty batch, although evaluation refuses it.
  const row rows[] = {
      {"[1,4,4,1]", {1, 2, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, "[4,2,2,1]", nullptr},
      {"[2,3]", {1, 2}, {0, 1}, {0, 0}, "[4,2]", nullptr},
      {"[2,5]", {1, 2}, {0, 0}, {0, 0}, nullptr, "no multiple"},
      {"[2,4]", {1, 0}, {0, 0}, {0, 0}, nullptr, "at least 1"},
      {"[2,4]", {0, 2}, {0, 0}, {0, 0}, "[0,2]", nullptr},
      {"[2,4..9]", {1, 2}, {0, 0}, {0, 0}, "[4,2..4]", nullptr},
      {"[2,3..]", {1, 2}, {0, 0}, {0, 0}, "[4,2..]", nullptr},
      {"...", {1, 2}, {0, 0}, {0, 0}, "...", nullptr},
      {"[4]", {1}, {0}, {0}, nullptr, "rank 2"},
      // Lists shorter than the data rank and negative pads are refused.
      {"[2,4,4]", {1, 2}, {0, 0}, {0, 0}, nullptr, "holds 2 values"},
      {"[2,4]", {1, 2}, {0, -2}, {0, 0}, nullptr, "non-negative"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto make = [&] {
      return make_spatial_blocks_to_batch_op(input_of(core::element_type_f32, ps(r.data)), list_of(r.block),
                                             list_of(r.begin), list_of(r.end));
    };
    if (r.expected == nullptr) {
      const std::string text = error_text([&] { make(); });
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(out_text(*make()), r.expected);
  }
  // Pads of a floating type are refused, and the message has to name that type.
  const std::string real = error_text([] {
    make_spatial_blocks_to_batch_op(input_of(core::element_type_f32, ps("[2,4]")), list_of({1, 2}),
                                    input_of(core::element_type_f32, ps("[2]")), list_of({0, 0}));
  });
  EXPECT_NE(real.find("f32"), std::string::npos) << real;
  // The block values are unknown, so every length is open and only the rank remains. The block
  // list is i32 beside i64 pads, a mix this operation accepts.
  auto unknown = make_spatial_blocks_to_batch_op(input_of(core::element_type_f32, ps("[2,4,6]")),
                                                 input_of(core::element_type_i32, ps("[3]")),
                                                 list_of({0, 0, 0}), list_of({0, 0, 0}));
  EXPECT_EQ(out_text(*unknown), "[?,?,?]");
  // Three block values against two pads: the lists must agree with one another.
  const std::string mismatch = error_text([] {
    make_spatial_blocks_to_batch_op(input_of(core::element_type_f32, ps("[2,4]")), list_of({1, 2, 1}),
                                    list_of({0, 0}), list_of({0, 0}));
  });
  EXPECT_NE(mismatch.find("one shape"), std::string::npos) << mismatch;
}

TEST(SpatialBlocksToBatchOpTest, HostEvaluationMatchesNumpyReshapeTranspose) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // No expected shape is stored, since the generated program derives it from the same lists.
  struct eval_case {
    core::static_shape data;
    std::vector<std::int64_t> block, begin, end;
  };
  // In the second case the padded lengths are 3 + 1 = 4 and 5 + 1 = 6, which the blocks 2 and 3
  // divide evenly; the batch becomes 2 * 2 * 3 = 12. New cases need padded lengths divisible by
  // their blocks and a batch block of 1 without pads.
  const eval_case cases[] = {
      {{1, 4, 4, 1}, {1, 2, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{2, 3, 5, 2}, {1, 2, 3, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}},
      {{2, 2, 3, 2, 1}, {1, 2, 1, 3, 1}, {0, 1, 1, 0, 0}, {0, 1, 0, 1, 0}},
      {{3, 4, 2}, {1, 2, 2}, {0, 0, 1}, {0, 0, 1}},
  };
  std::string program;
  for (const eval_case& c : cases) {
    // Values start at 1 so that padded zeros stand out.
    program += "a = np.arange(1, " + std::to_string(count_of(c.data) + 1) + ").reshape(" +
               python_list(c.data) + ")\n";
    // The zip pairs begin and end per axis, the form np.pad expects; it fills with zeros by
    // default.
    program += "p = np.pad(a, list(zip(" + python_list(c.begin) + ", " + python_list(c.end) + ")))\n";
    program += "b = " + python_list(c.block) + "\n";
    // Every axis but the batch is cut into a block count and a position inside the block. The
    // first case, (1, 4, 4, 1), becomes [1, 2, 2, 2, 2, 1, 1].
    program +=
        "r = len(b); split = [p.shape[0]]\nfor i in range(1, r): split += [p.shape[i] // b[i], b[i]]\n";
    // Positions inside the blocks come first, then the batch, then the block counts. For rank 4
    // the order is [2, 4, 6, 0, 1, 3, 5].
    program +=
        "t = p.reshape(split).transpose([2 * i for i in range(1, r)] + [0] + [2 * i - 1 for i in range(1, "
        "r)])\n";
    // Merges the leading position axes with the batch, so the batch grows by the product of the
    // blocks.
    program += "out(t.reshape([p.shape[0] * int(np.prod(b))] + [p.shape[i] // b[i] for i in range(1, r)]))\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // The lines are paired with the cases by index, so the counts must agree before the loop.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const eval_case& c = cases[k];
    // Even the length of the lists is unknown to the node, so block and pads reach it only through
    // the tensors given to the evaluation.
    auto node = make_spatial_blocks_to_batch_op(
        input_of(core::element_type_f64, core::partial_shape_from_static_shape(c.data)),
        input_of(core::element_type_i32, ps("[?]")), input_of(core::element_type_i32, ps("[?]")),
        input_of(core::element_type_i32, ps("[?]")));
    std::vector<double> data(count_of(c.data));
    // Counts from 1 like the arange in the program, which leaves 0 to the padding.
    std::iota(data.begin(), data.end(), 1.0);
    auto as_i32 = [](const std::vector<std::int64_t>& v) {
      return std::vector<std::int32_t>(v.begin(), v.end());
    };
    const core::static_shape list_shape{c.block.size()};
    bool ok = false;
    // f64 data with 32-bit pads: the pads are converted, and padded cells are zero.
    const core::tensor_handle out =
        evaluate(*node, core::element_type_f64,
                 {tensor_of<double>(core::element_type_f64, c.data, data),
                  tensor_of<std::int32_t>(core::element_type_i32, list_shape, as_i32(c.block)),
                  tensor_of<std::int32_t>(core::element_type_i32, list_shape, as_i32(c.begin)),
                  tensor_of<std::int32_t>(core::element_type_i32, list_shape, as_i32(c.end))},
                 &ok);
    ASSERT_TRUE(ok);
    const numpy_array expected = parse_numpy_line(lines[k]);
    EXPECT_EQ(core::tensor_handle_shape(out), expected.shape);
    EXPECT_EQ(values_of<double>(out), expected.values);
  }
}

TEST(SpatialBlocksToBatchOpTest, HostEvaluationRefusals) {
  // Batch length and list values are unknown at this point, so construction succeeds and the
  // refusals below come from the evaluation.
  auto node = make_spatial_blocks_to_batch_op(
      input_of(core::element_type_f32, ps("[?,4,4]")), input_of(core::element_type_i64, ps("[3]")),
      input_of(core::element_type_i64, ps("[3]")), input_of(core::element_type_i64, ps("[3]")));
  // This answer does not prevent direct calls: the evaluations below still examine their inputs
  // and throw.
  EXPECT_FALSE(node->has_evaluate());
  // The end pads are zeros, as many as there are begin pads, and the data is all ones because only
  // the refusal matters.
  auto inputs = [](std::vector<std::int64_t> block, std::vector<std::int64_t> begin,
                   const core::static_shape& data) {
    std::vector<float> values(count_of(data), 1.0f);
    return graph::tensor_list{tensor_of<float>(core::element_type_f32, data, values),
                              tensor_of<std::int64_t>(core::element_type_i64, {block.size()}, block),
                              tensor_of<std::int64_t>(core::element_type_i64, {begin.size()}, begin),
                              tensor_of<std::int64_t>(core::element_type_i64, {begin.size()},
                                                      std::vector<std::int64_t>(begin.size(), 0))};
  };
  // Pads or a block other than 1 on the batch axis have no rearrangement.
  EXPECT_THROW(evaluate(*node, core::element_type_f32, inputs({1, 2, 2}, {1, 0, 0}, {1, 4, 4})),
               graph::node_check_error);
  // Shape inference lets this batch block of 0 through, so evaluation has to check for it itself.
  EXPECT_THROW(evaluate(*node, core::element_type_f32, inputs({0, 2, 2}, {0, 0, 0}, {1, 4, 4})),
               graph::node_check_error);
  EXPECT_THROW(evaluate(*node, core::element_type_f32, inputs({2, 2, 2}, {0, 0, 0}, {1, 4, 4})),
               graph::node_check_error);
  // Rank 2 data is not evaluated.
  auto flat = make_spatial_blocks_to_batch_op(input_of(core::element_type_f32, ps("[2,4]")), list_of({1, 2}),
                                              list_of({0, 0}), list_of({0, 0}));
  // Starts as true so that the evaluation must clear it: rank 2 is declined through the result,
  // not by an exception, although its shape can be inferred.
  bool ok = true;
  evaluate(*flat, core::element_type_f32, inputs({1, 2}, {0, 0}, {2, 4}), &ok);
  EXPECT_FALSE(ok);
  // The inputs are acceptable here; what is refused is an output list with two entries for a node
  // with one output.
  graph::tensor_list two(2);
  EXPECT_THROW(node->evaluate_on_host(two, inputs({1, 2, 2}, {0, 0, 0}, {1, 4, 4})),
               core::check_failure_error);
}

// Blocks to channels.

TEST(SpatialBlocksToChannelsOpTest, ShapeRule) {
  struct row {
    const char* data;
    std::uint64_t block;
    const char* expected;
    const char* message;
  };
  // The channels grow by the block raised to the number of spatial axes: 2 * 2^2 = 8 in the first
  // row, 3 * 4 = 12 with the single axis of the third, where 4 is the only multiple of 4 in 4..6.
  // In the last row five axes give 2^100, and the message shows that this is reported rather than
  // the lengths of 2, which are no multiples either.
  const row rows[] = {
      {"[1,2,4,6]", 2, "[1,8,2,3]", nullptr},
      {"[1,3,5,4]", 2, nullptr, "no multiple"},
      {"[1,3,4..6]", 4, "[1,12,1]", nullptr},
      {"[1,2]", 2, nullptr, "rank 3"},
      {"[1,2,4]", 0, nullptr, "must not be 0"},
      {"...", 2, "...", nullptr},
      {"[1,?,4..]", 2, "[1,?,2..]", nullptr},
      {"[1,1,2,2,2,2,2]", std::uint64_t{1} << 20, nullptr, "exceeds 64 bits"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto make = [&] {
      return make_spatial_blocks_to_channels_op(input_of(core::element_type_f32, ps(r.data)),
                                                block_order_mode::blocks_first, r.block);
    };
    if (r.expected == nullptr) {
      const std::string text = error_text([&] { make(); });
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(out_text(*make()), r.expected);
  }
}

TEST(SpatialBlocksToChannelsOpTest, HostEvaluationMatchesNumpyForBothModes) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // Covers two, three and one spatial axes. Every spatial length is even because the block is
  // fixed at 2 in both the program and the node.
  const core::static_shape shapes[] = {{1, 2, 4, 6}, {2, 3, 2, 4, 2}, {1, 2, 6}};
  std::string program;
  for (const core::static_shape& s : shapes) {
    // Mode 0 is blocks_first and 1 is depth_first; the evaluation loop below lists the modes in
    // the same order.
    for (int mode = 0; mode < 2; ++mode) {
      const std::size_t k = s.size() - 2;
      std::string split = "[" + std::to_string(s[0]) + "," + std::to_string(s[1]);
      // Each spatial length becomes a block count and a position of 2, so (1, 2, 4, 6) is split as
      // [1,2,2,2,3,2].
      for (std::size_t i = 2; i < s.size(); ++i) split += "," + std::to_string(s[i] / 2) + ",2";
      split += "]";
      // Axes 2 * m + 1 are the positions inside the blocks and axes 2 * m the block counts. With
      // two spatial axes the order is [0,3,5,1,2,4] for blocks_first and [0,1,3,5,2,4] for
      // depth_first: only the place of the channel axis 1 differs.
      std::string order = mode == 0 ? "[0" : "[0,1";
      for (std::size_t m = 1; m <= k; ++m) order += "," + std::to_string(2 * m + 1);
      if (mode == 0) order += ",1";
      for (std::size_t m = 1; m <= k; ++m) order += "," + std::to_string(2 * m);
      order += "]";
      // The shift yields 2^k, the number of elements in one block, by which the channels are
      // multiplied.
      std::string final_shape = "[" + std::to_string(s[0]) + "," + std::to_string(s[1] * (1u << k));
      for (std::size_t i = 2; i < s.size(); ++i) final_shape += "," + std::to_string(s[i] / 2);
      final_shape += "]";
      program += "out(np.arange(" + std::to_string(count_of(s)) + ").reshape(" + split + ").transpose(" +
                 order + ").reshape(" + final_shape + "))\n";
    }
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  ASSERT_EQ(lines.size(), 2 * std::size(shapes));
  // Runs through the output in the order it was generated, shapes outside and modes inside;
  // changing one loop nest means changing the other.
  std::size_t line = 0;
  for (const core::static_shape& s : shapes) {
    for (block_order_mode mode : {block_order_mode::blocks_first, block_order_mode::depth_first}) {
      auto node = make_spatial_blocks_to_channels_op(
          input_of(core::element_type_i16, core::partial_shape_from_static_shape(s)), mode, 2);
      std::vector<std::int16_t> data(count_of(s));
      std::iota(data.begin(), data.end(), 0);
      bool ok = false;
      const core::tensor_handle out = evaluate(
          *node, core::element_type_i16, {tensor_of<std::int16_t>(core::element_type_i16, s, data)}, &ok);
      ASSERT_TRUE(ok);
      const numpy_array expected = parse_numpy_line(lines[line++]);
      EXPECT_EQ(core::tensor_handle_shape(out), expected.shape);
      const std::vector<std::int16_t> got = values_of<std::int16_t>(out);
      // Widened to double, the type of the parsed numpy values; 16-bit integers convert exactly.
      EXPECT_EQ(std::vector<double>(got.begin(), got.end()), expected.values);
    }
  }
}

TEST(SpatialBlocksToChannelsOpTest, ModesAttributesAndRefusals) {
  auto node = make_spatial_blocks_to_channels_op(input_of(core::element_type_f32, ps("[1,2,4,6]")),
                                                 block_order_mode::depth_first, 2);
  recording_attribute_visitor visitor;
  // The visitor writes this text into the node instead of only reading it, so the visit turns
  // depth_first into blocks_first. The capitals show that case is ignored here too.
  visitor.store_texts[spatial_blocks_mode_name] = "BLOCKS_FIRST";
  node->visit_attributes(visitor);
  EXPECT_EQ(node->mode(), block_order_mode::blocks_first);
  // No replacement was given for the block size, so it keeps its value.
  EXPECT_EQ(visitor.ints[spatial_blocks_block_size_name], 2);
  recording_attribute_visitor unknown;
  unknown.store_texts[spatial_blocks_mode_name] = "sideways";
  EXPECT_ANY_THROW(node->visit_attributes(unknown));
  // A mode set past validation without a name is refused at evaluation, not run.
  node->set_mode(static_cast<block_order_mode>(7));
  bool ok = false;
  // One value for each element of the [1,2,4,6] input.
  std::vector<float> data(48, 1.0f);
  EXPECT_THROW(evaluate(*node, core::element_type_f32,
                        {tensor_of<float>(core::element_type_f32, {1, 2, 4, 6}, data)}, &ok),
               graph::node_check_error);
  recording_attribute_visitor reader;
  // The mode has no name to report, so even a visitor that only reads makes the node throw.
  EXPECT_ANY_THROW(node->visit_attributes(reader));
  EXPECT_THROW(node->clone_on_inputs({}), core::general_error);
  spatial_blocks_to_channels_op fresh;
  // A default node has a block size of 0, which validation refuses, so the block must be set
  // before the node can be validated.
  EXPECT_EQ(fresh.block_size(), 0u);
  EXPECT_EQ(fresh.mode(), block_order_mode::blocks_first);
}

}  // namespace
}  // namespace inferium::ops
