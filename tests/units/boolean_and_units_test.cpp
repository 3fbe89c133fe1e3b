/*
 * Tests units that write the logical AND of boolean slots. Some tests go the full way through
 * unit_runner, with JSON settings, initialise and run. Others call a unit directly on a described
 * context or on a fake one, which counts flag reads and can leave out entries. Together they fix
 * the truth table, the early stop at a false input and the statuses for missing slots.
 */
#include "inferium/units/host/boolean_and/boolean_and_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "unit_test_contexts.hpp"

namespace inferium::units {
namespace {

using testing::described_context;
using testing::fake_unit_context;
using testing::status_message;
using unit_support::unit_runner;

// Dereferences both the entry and its flag, so the name must belong to a declared boolean slot of
// the created unit.
bool flag_of(unit_runner& runner, const char* name) { return *runner.context()->entry(name)->value_bool(); }

TEST(boolean_and_units, are_registered_under_their_keys_with_one_source_path) {
  for (std::string_view key : {and_of_two_key, and_of_four_key, two_flag_and_key}) {
    EXPECT_EQ(unit_source_path(key), boolean_and_source_path) << key;
    unit_runner runner;
    EXPECT_EQ(runner.create(key), 0) << key;
  }
}

TEST(boolean_and_units, write_the_and_of_their_inputs_through_the_runner) {
  struct row {
    std::string_view key;
    const char* settings;
    const char* output;
    bool expected;
  };
  // Each output starts at the opposite of what the run must write.
  const row rows[] = {
      {and_of_two_key, R"({"in_a": true, "in_b": true, "all_set": false})", "all_set", true},
      {and_of_two_key, R"({"in_a": true, "in_b": false, "all_set": true})", "all_set", false},
      {and_of_two_key, R"({"in_a": false, "in_b": true, "all_set": true})", "all_set", false},
      {and_of_two_key, R"({"in_a": false, "in_b": false, "all_set": true})", "all_set", false},
      {and_of_four_key, R"({"in_a": 1, "in_b": 1, "in_c": 1, "in_d": 1})", "all_set", true},
      {and_of_four_key, R"({"in_a": 1, "in_b": 1, "in_c": 0, "in_d": 1, "all_set": 1})", "all_set", false},
      {and_of_four_key, R"({"in_a": 1, "in_b": 1, "in_c": 1, "in_d": 0, "all_set": 1})", "all_set", false},
      {two_flag_and_key, R"({"p": true, "q": false, "p_and_q": true})", "p_and_q", false},
      {two_flag_and_key, R"({"p": true, "q": true})", "p_and_q", true},
      {two_flag_and_key, R"({"p": false, "q": true, "p_and_q": true})", "p_and_q", false},
      {two_flag_and_key, R"({"p": false, "q": false, "p_and_q": true})", "p_and_q", false},
  };
  // A new runner for each row keeps flags from carrying over between rows.
  for (const row& r : rows) {
    unit_runner runner;
    ASSERT_EQ(runner.create(r.key), 0);
    ASSERT_EQ(runner.bind_settings(r.settings), 0) << r.settings;
    ASSERT_EQ(runner.initialise(), 0);
    EXPECT_EQ(runner.run(), 0) << r.settings;
    EXPECT_EQ(flag_of(runner, r.output), r.expected) << r.key << " " << r.settings;
  }
}

TEST(all_inputs_and_unit, later_runs_follow_changed_inputs) {
  unit_runner runner;
  ASSERT_EQ(runner.create(and_of_two_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"in_a": true, "in_b": true})"), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_TRUE(flag_of(runner, "all_set"));
  *runner.context()->entry("in_b")->value_bool() = false;
  // There is no second initialise: the run must read the flags afresh instead of keeping the
  // values of the first run.
  ASSERT_EQ(runner.run(), 0);
  EXPECT_FALSE(flag_of(runner, "all_set"));
}

// The AND over no inputs is true. The output starts at false, so the check proves that the run
// wrote it. It also shows that the unit takes its inputs from the context and doesn't insist on
// two.
TEST(all_inputs_and_unit, writes_true_without_inputs) {
  auto context = described_context("output bool result;");
  and_of_two_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), 0);
  EXPECT_TRUE(*context->entry("result")->value_bool());
}

// The result is false with or without the third flag, so only the read counters can show that the
// loop stopped early.
TEST(all_inputs_and_unit, stops_reading_at_the_first_false_input) {
  fake_unit_context context;
  auto first = context.add_input("first");
  auto second = context.add_input("second");
  auto third = context.add_input("third");
  auto result = context.add_output("result");
  first->flag = true;
  second->flag = false;
  third->flag = true;
  // Starts at true, so that the false below must come from the run.
  result->flag = true;
  and_of_four_unit unit;
  ASSERT_EQ(unit.initialise(context), 0);
  EXPECT_EQ(unit.run(context), 0);
  EXPECT_FALSE(result->flag);
  EXPECT_EQ(first->flag_reads, 1);
  EXPECT_EQ(second->flag_reads, 1);
  EXPECT_EQ(third->flag_reads, 0);
}

TEST(all_inputs_and_unit, writes_only_the_first_declared_output) {
  auto context = described_context("input bool a; output bool first_out; output bool second_out;");
  *context->entry("a")->value_bool() = true;
  and_of_two_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), 0);
  EXPECT_TRUE(*context->entry("first_out")->value_bool());
  // The input is true, so a write to the second output would turn its initial false into true.
  EXPECT_FALSE(*context->entry("second_out")->value_bool());
}

TEST(all_inputs_and_unit, a_context_without_an_output_fails_initialise) {
  auto context = described_context("input bool a; input bool b;");
  and_of_four_unit unit;
  EXPECT_EQ(unit.initialise(*context), -2);
  // Each status keeps its own message, so the text for -2 is looked up by that code.
  EXPECT_EQ(status_message(-2), and_no_output_message);
  // The run that follows names what is missing instead of writing through an empty slot.
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("output"), std::string::npos) << status_message(-9);
}

TEST(all_inputs_and_unit, a_slot_without_a_flag_fails_the_run_naming_it) {
  struct row {
    const char* missing;
    bool input_has_entry;
    bool input_holds_flag;
    bool output_has_entry;
  };
  // The rows are an input without an entry, an input whose entry holds no flag, and an output
  // without an entry. The first field is the slot name the message must contain.
  const row rows[] = {
      {"lonely", false, true, true}, {"lonely", true, false, true}, {"result", true, true, false}};
  for (const row& r : rows) {
    fake_unit_context context;
    auto input = context.add_input("lonely", r.input_has_entry);
    // With its entry left out, add_input returns null, so there is nothing to set up.
    if (input) {
      input->flag = true;
      input->holds_values = r.input_holds_flag;
    }
    auto result = context.add_output("result", r.output_has_entry);
    if (result) result->flag = false;
    and_of_two_unit unit;
    // Initialise passes although a slot can't be used; the failure belongs to the run.
    ASSERT_EQ(unit.initialise(context), 0);
    EXPECT_EQ(unit.run(context), -9) << r.missing;
    EXPECT_NE(status_message(-9).find(r.missing), std::string::npos) << status_message(-9);
    if (result) {
      // In the row where the input exists but holds no flag, its stored value is true. Treating it
      // as readable would turn the result true.
      EXPECT_FALSE(result->flag);
    }
  }
}

TEST(two_flag_and_unit, a_missing_slot_fails_the_run_naming_it_and_writes_nothing) {
  for (const char* missing : {"p", "q", "p_and_q"}) {
    fake_unit_context context;
    std::vector<std::shared_ptr<testing::recording_entry>> entries;
    for (const char* name : {"p", "q", "p_and_q"}) {
      // The string_view makes this compare characters; two const char pointers would compare
      // addresses.
      if (std::string_view(name) != missing) entries.push_back(context.add_entry(name));
    }
    // With all flags true, a missing input that was counted as false would write false to p_and_q
    // and show up in the last loop.
    for (auto& entry : entries) entry->flag = true;
    two_flag_and_unit unit;
    ASSERT_EQ(unit.initialise(context), 0);
    EXPECT_EQ(unit.run(context), -9) << missing;
    EXPECT_EQ(status_message(-9),
              std::string("slot ") + missing + " is missing or holds no value of its kind");
    for (auto& entry : entries) EXPECT_TRUE(entry->flag);
  }
}

}  // namespace
}  // namespace inferium::units
