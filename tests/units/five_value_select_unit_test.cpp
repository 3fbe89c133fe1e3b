#include "inferium/units/host/five_value_select/five_value_select_unit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "unit_test_contexts.hpp"

namespace inferium::units {
namespace {

using testing::described_context;
using testing::status_message;
using unit_support::unit_runner;

using values = std::vector<double>;

const char* const output_names[] = {"size", "boxes", "score", "id", "landmarks"};

// Groups of different lengths, and outputs that start longer than any source.
constexpr const char* group_settings = R"({
  "size_if_true": [640, 480], "size_if_else": [1920, 1080, 3],
  "boxes_if_true": [1, 2, 3, 4, 5, 6, 7, 8], "boxes_if_else": [9],
  "score_if_true": [], "score_if_else": [0.5, 0.25],
  "id_if_true": [17], "id_if_else": [],
  "landmarks_if_true": [-1, -2, -3], "landmarks_if_else": [1e300, -0.0, 4],
  "size": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "boxes": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  "score": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "id": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  "landmarks": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
})";
const values if_true_group[] = {{640, 480}, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {17}, {-1, -2, -3}};
const values if_else_group[] = {{1920, 1080, 3}, {9}, {0.5, 0.25}, {}, {1e300, -0.0, 4}};

void expect_group(unit_runner& runner, const values (&group)[5]) {
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(*runner.context()->entry(output_names[k])->value_doubles(), group[k]) << output_names[k];
  }
}

TEST(five_value_select_unit, is_registered_under_its_key) {
  EXPECT_EQ(unit_source_path(five_value_select_key), five_value_select_source_path);
}

TEST(five_value_select_unit, copies_the_group_the_flag_chooses_with_its_lengths) {
  for (bool flag : {true, false}) {
    unit_runner runner;
    ASSERT_EQ(runner.create(five_value_select_key), 0);
    ASSERT_EQ(runner.bind_settings(group_settings), 0);
    *runner.context()->entry("truth_flag")->value_bool() = flag;
    ASSERT_EQ(runner.initialise(), 0);
    ASSERT_EQ(runner.run(), 0);
    SCOPED_TRACE(flag ? "flag set" : "flag clear");
    expect_group(runner, flag ? if_true_group : if_else_group);
  }
}

TEST(five_value_select_unit, a_changed_flag_switches_all_five_outputs) {
  unit_runner runner;
  ASSERT_EQ(runner.create(five_value_select_key), 0);
  ASSERT_EQ(runner.bind_settings(group_settings), 0);
  ASSERT_EQ(runner.initialise(), 0);
  bool* flag = runner.context()->entry("truth_flag")->value_bool();
  for (bool set : {true, false, true}) {
    *flag = set;
    ASSERT_EQ(runner.run(), 0);
    expect_group(runner, set ? if_true_group : if_else_group);
  }
}

TEST(five_value_select_unit, a_slot_the_context_lacks_fails_the_run_before_any_output_is_written) {
  // The description lacks the second group's score input.
  auto context = described_context(
      "input bool truth_flag; input doubles size_if_true; input doubles size_if_else; input doubles "
      "boxes_if_true; input doubles boxes_if_else; input doubles score_if_true; input doubles id_if_true; "
      "input doubles id_if_else; input doubles landmarks_if_true; input doubles landmarks_if_else; output "
      "doubles size; output doubles boxes; output doubles score; output doubles id; output doubles "
      "landmarks;");
  *context->entry("size_if_else")->value_doubles() = {1, 2};
  five_value_select_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  // The first group is complete.
  *context->entry("truth_flag")->value_bool() = true;
  *context->entry("size_if_true")->value_doubles() = {3};
  EXPECT_EQ(unit.run(*context), 0);
  EXPECT_EQ(*context->entry("size")->value_doubles(), values{3});
  // The second is not: nothing changes.
  *context->entry("truth_flag")->value_bool() = false;
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("score_if_else"), std::string::npos) << status_message(-9);
  EXPECT_EQ(*context->entry("size")->value_doubles(), values{3});
}

TEST(five_value_select_unit, a_context_without_the_flag_fails_the_run_naming_it) {
  auto context = described_context("input doubles size_if_true; output doubles size;");
  five_value_select_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("truth_flag"), std::string::npos) << status_message(-9);
}

}  // namespace
}  // namespace inferium::units
