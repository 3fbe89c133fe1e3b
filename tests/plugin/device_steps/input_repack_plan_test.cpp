/*
 * Checks the functions that note in an input_repack_plan how the data of graph inputs has to be
 * rearranged. For concatenated, flattened and gathered inputs they create a new input and store it
 * with its sources; for transposed and f16 inputs they change an existing input in place and note
 * the change. Merge candidates are collected in groups. Failing calls must leave the record as it
 * was, and several tests read the position in the error text to learn which check refused the
 * call.
 */
#include "inferium/plugin/device_steps/input_repack_plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/core/errors.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// Runs the call, expects a general error, and returns its text.
template <typename F>
std::string error_text_of(F&& call) {
  // Only general_error is caught, so an exception of an unrelated type escapes to the test runner.
  // A call that does not throw adds a failure and yields an empty text, which names_line then
  // answers with false.
  try {
    call();
  } catch (const core::general_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

bool names_line(const std::string& text, int line) {
  // The tests depend on the exact position each check reports, not merely on the call failing, so
  // a change to a reported number has to be carried over to the expected values below.
  return text.find("device_steps.cpp:" + std::to_string(line)) != std::string::npos;
}

TEST(InputRepackPlan, FreshRecordHasItsDefaultFlags) {
  input_repack_plan plan;
  EXPECT_FALSE(plan.first_build_flag);
  EXPECT_TRUE(plan.second_build_flag);
  EXPECT_FALSE(plan.gathered_input.has_value());
}

struct concat_case {
  const char* name;
  const char* first;
  const char* second;  // nullptr: a list of one input
  std::int64_t axis;
  core::static_shape expected;
};

TEST(InputRepackPlan, ConcatenatedInputSumsTheAxis) {
  // Only the joined axis may differ and it is summed: 4 + 6 = 10 rows, or 4 + 5 = 9 along the
  // third axis. A single input keeps its shape.
  const concat_case cases[] = {
      {"single", "[4,8]", nullptr, 0, {4, 8}},
      {"rows", "[4,8]", "[6,8]", 0, {10, 8}},
      {"third axis", "[2,3,4]", "[2,3,5]", 2, {2, 3, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_repack_plan plan;
    std::vector<graph::node_ptr> list;
    list.push_back(input(core::element_type_i8, c.first));
    if (c.second) list.push_back(input(core::element_type_i8, c.second));
    // Copied before the call, so that the record is compared with the list as it was passed.
    const auto copy = list;
    auto made = plan_concatenated_input(plan, list, c.axis);
    EXPECT_EQ(made->single_output_static_shape(), c.expected);
    EXPECT_EQ(made->single_output_element_type(), core::element_type_i8);
    ASSERT_EQ(plan.concatenated_inputs.count(made), 1u);
    EXPECT_EQ(plan.concatenated_inputs.at(made).first, copy);
    EXPECT_EQ(plan.concatenated_inputs.at(made).second, c.axis);
  }
}

TEST(InputRepackPlan, ConcatenatedInputMismatchesFailAtTheirLinesAndRecordNothing) {
  struct bad {
    const char* name;
    const char* second;
    core::element_type type;
    int line;
  };
  // Each second input breaks one rule against the i8 [4,8] input when joined along axis 0. In
  // [6,9] the 6 is allowed and the 9 is not; [6,8] fits by shape, so only its type is wrong.
  const bad cases[] = {
      {"rank", "[4,8,1]", core::element_type_i8, 51},
      {"other dimension", "[6,9]", core::element_type_i8, 54},
      {"element type", "[6,8]", core::element_type_f16, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    input_repack_plan plan;
    std::vector<graph::node_ptr> list{input(core::element_type_i8, "[4,8]"), input(c.type, c.second)};
    const auto text = error_text_of([&] { plan_concatenated_input(plan, list, 0); });
    EXPECT_TRUE(names_line(text, c.line)) << text;
    EXPECT_TRUE(plan.concatenated_inputs.empty());
  }
}

TEST(InputRepackPlan, ConcatenatedInputRejectsAnEmptyListAndABadAxis) {
  // One plan serves all the calls, so the final check covers every failure at once.
  input_repack_plan plan;
  EXPECT_THROW(plan_concatenated_input(plan, {}, 0), core::general_error);
  auto a = input(core::element_type_i8, "[4,8]");
  auto b = input(core::element_type_i8, "[4,8]");
  EXPECT_THROW(plan_concatenated_input(plan, {a, b}, 2), core::general_error);
  // Valid axes for rank 2 are 0 and 1. Unlike the orders of plan_transposed_input, a negative axis
  // is not counted from the end.
  EXPECT_THROW(plan_concatenated_input(plan, {a, b}, -1), core::general_error);
  EXPECT_TRUE(plan.concatenated_inputs.empty());
}

TEST(InputRepackPlan, FlattenedInputKeepsTheLeadingDimension) {
  input_repack_plan plan;
  auto w = input(core::element_type_u4, "[32,4,128]");
  auto z = input(core::element_type_u4, "[32,4,1]");
  auto s = input(core::element_type_f16, "[32,4,1]");
  // All dimensions behind the first are multiplied together: 4 * 128 = 512. The new input takes
  // the type passed in, not the u4 of the weights.
  auto made = plan_flattened_input(plan, w, z, s, core::element_type_f16);
  EXPECT_EQ(made->single_output_static_shape(), (core::static_shape{32, 512}));
  EXPECT_EQ(made->single_output_element_type(), core::element_type_f16);
  const auto& t = plan.flattened_inputs.at(made);
  EXPECT_EQ(t.first, w);
  EXPECT_EQ(t.second, z);
  EXPECT_EQ(t.third, s);

  auto w2 = input(core::element_type_i8, "[16,64]");
  auto s2 = input(core::element_type_f16, "[16,1]");
  auto made2 = plan_flattened_input_no_middle(plan, w2, s2, core::element_type_f16);
  EXPECT_EQ(made2->single_output_static_shape(), (core::static_shape{16, 64}));
  const auto& t2 = plan.flattened_inputs.at(made2);
  EXPECT_EQ(t2.first, w2);
  // This variant takes no middle input, and the record marks that with a null second entry.
  EXPECT_EQ(t2.second, nullptr);
  EXPECT_EQ(t2.third, s2);
}

TEST(InputRepackPlan, FlattenedInputRankMismatchesFail) {
  input_repack_plan plan;
  auto w = input(core::element_type_u4, "[32,4,128]");
  auto s = input(core::element_type_f16, "[32,4]");
  auto v = input(core::element_type_f16, "[8]");
  EXPECT_TRUE(names_line(
      error_text_of([&] { plan_flattened_input(plan, w, nullptr, s, core::element_type_f16); }), 81));
  // Here the two ranks agree, but rank 1 is refused as well, by the same check that compares the
  // ranks.
  EXPECT_TRUE(names_line(
      error_text_of([&] { plan_flattened_input(plan, v, nullptr, v, core::element_type_f16); }), 81));
  EXPECT_TRUE(names_line(
      error_text_of([&] { plan_flattened_input_no_middle(plan, w, s, core::element_type_f16); }), 101));
  EXPECT_TRUE(plan.flattened_inputs.empty());
}

TEST(InputRepackPlan, GatheredInputTakesTheIndexLengthAndTheRowLength) {
  input_repack_plan plan;
  auto table = input(core::element_type_f16, "[1000,64]");
  auto index = input(core::element_type_i32, "[1,7]");
  // The number of table rows, 1000, does not appear in the result: seven indices times a row of 64
  // gives {1, 7, 64}.
  auto made = plan_gathered_input(plan, table, index);
  EXPECT_EQ(made->single_output_static_shape(), (core::static_shape{1, 7, 64}));
  EXPECT_EQ(made->single_output_element_type(), core::element_type_f16);
  ASSERT_TRUE(plan.gathered_input.has_value());
  EXPECT_EQ(plan.gathered_input->first, made);
  EXPECT_EQ(plan.gathered_input->second, table);
  EXPECT_EQ(plan.gathered_input->third, index);

  auto index2 = input(core::element_type_i32, "[1,3]");
  // The plan has room for one gathered input, so a second call replaces the first entry.
  auto made2 = plan_gathered_input(plan, table, index2);
  EXPECT_EQ(plan.gathered_input->first, made2);
  EXPECT_EQ(plan.gathered_input->third, index2);
}

TEST(InputRepackPlan, GatheredInputShapeErrors) {
  struct bad {
    const char* table;
    const char* index;
    int line;
  };
  // In order: a table that is not rank 2, an index that is not rank 2, and an index whose leading
  // extent is not 1.
  const bad cases[] = {{"[1000]", "[1,7]", 113}, {"[1000,64]", "[7]", 114}, {"[1000,64]", "[2,7]", 115}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    input_repack_plan plan;
    auto table = input(core::element_type_f16, c.table);
    auto index = input(core::element_type_i32, c.index);
    EXPECT_TRUE(names_line(error_text_of([&] { plan_gathered_input(plan, table, index); }), c.line));
    EXPECT_FALSE(plan.gathered_input.has_value());
  }
}

TEST(InputRepackPlan, TransposedInputPermutesTheShapeInPlace) {
  input_repack_plan plan;
  auto in = input(core::element_type_f16, "[3,5,7]");
  plan_transposed_input(plan, in, {1, 0, 2});
  EXPECT_EQ(in->single_output_static_shape(), (core::static_shape{5, 3, 7}));
  EXPECT_EQ(plan.transposed_inputs.at(in), (std::vector<std::int64_t>{1, 0, 2}));
  // This order applies to the shape left by the first call. From {5, 3, 7}, -1 picks the last
  // extent, 7, then come 5 and 3. The record now holds the newer order, with -1 kept as written.
  plan_transposed_input(plan, in, {-1, 0, 1});
  EXPECT_EQ(in->single_output_static_shape(), (core::static_shape{7, 5, 3}));
  EXPECT_EQ(plan.transposed_inputs.at(in), (std::vector<std::int64_t>{-1, 0, 1}));
}

TEST(InputRepackPlan, TransposedInputRejectsOrdersThatAreNoPermutation) {
  // The orders are too short, out of range at 3, repeating 0, and below the lowest negative form,
  // which is -3 for rank 3.
  const std::vector<std::vector<std::int64_t>> orders = {{0, 1}, {0, 1, 3}, {0, 0, 1}, {0, 1, -4}};
  for (const auto& order : orders) {
    input_repack_plan plan;
    auto in = input(core::element_type_f16, "[3,5,7]");
    EXPECT_THROW(plan_transposed_input(plan, in, order), core::general_error);
    // The order has to be checked before the input is touched, since shape and record must both be
    // unchanged.
    EXPECT_EQ(in->single_output_static_shape(), (core::static_shape{3, 5, 7}));
    EXPECT_TRUE(plan.transposed_inputs.empty());
  }
}

TEST(InputRepackPlan, MergeCandidatesGroupUnderActivationAndAxis) {
  input_repack_plan plan;
  auto x = input(core::element_type_f32, "[1,8]");
  auto w1 = input(core::element_type_i8, "[4,8]");
  auto w2 = input(core::element_type_i8, "[6,8]");
  auto s = input(core::element_type_f16, "[4,1]");
  plan_merge_candidate(plan, out(x), 0, {w1, s, nullptr});
  plan_merge_candidate(plan, out(x), 0, {w2, s, nullptr});
  plan_merge_candidate(plan, out(x), 2, {w1, s, nullptr});
  // Activation and axis together form the key, so w1 can stand in two groups. Within a group,
  // candidates keep the order of the calls.
  ASSERT_EQ(plan.merge_groups.size(), 2u);
  const auto& group = plan.merge_groups.at({out(x), 0});
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].first, w1);
  EXPECT_EQ(group[1].first, w2);
  EXPECT_EQ(plan.merge_groups.begin()->first.second, 0);
}

TEST(InputRepackPlan, F16InputRetypesOnceAndKeepsOneEntry) {
  input_repack_plan plan;
  auto in = input(core::element_type_f32, "[4,8]");
  plan_f16_input(plan, in);
  // A repeated call on an input that is already f16 must succeed and add no second entry.
  plan_f16_input(plan, in);
  EXPECT_EQ(plan.f16_inputs.size(), 1u);
  EXPECT_EQ(in->single_output_element_type(), core::element_type_f16);
  EXPECT_EQ(in->declared_element_type(), core::element_type_f16);
}

TEST(InputRepackPlan, NodesOtherThanGraphInputsAreRejected) {
  input_repack_plan plan;
  // The constant is f32, like an acceptable input, so only its kind of node can be the reason for
  // the refusal.
  auto c = constant(core::element_type_f32, {2}, {1, 2});
  EXPECT_THROW(plan_f16_input(plan, c), core::general_error);
  EXPECT_THROW(plan_f16_input(plan, nullptr), core::general_error);
  EXPECT_TRUE(plan.f16_inputs.empty());
}

}  // namespace
}  // namespace inferium::transformations
