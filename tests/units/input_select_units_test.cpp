/*
 * Checks the select units from two sides: by key through the runner, with settings and ports
 * bound, and directly as select_unit_of_variant objects on hand-built contexts. The direct tests
 * reach the finer cases, such as a slot the description lacks, an entry that is not bound, or the
 * difference between run and forward. A unit is initialised before its first run or forward, and
 * the flag pick_a is read afresh on a later run. Failures are judged by the returned status, the
 * message kept for it and, for failed passes, the captured log lines.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/input_select/input_select_unit.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "unit_test_contexts.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::described_context;
using testing::fake_unit_context;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

// Position matters as well as the key, because the direct tests below pick a variant by number:
// select_unit_of_variant<4> works there on text slots, and keys[4] is the text key.
TEST(input_select_units, are_registered_in_order_under_one_source_path) {
  const char* keys[] = {"inferium.host.select_frames", "inferium.host.select_integers",
                        "inferium.host.select_bool",   "inferium.host.select_arrays",
                        "inferium.host.select_text",   "inferium.host.select_number"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(select_unit_variants[i].key, keys[i]);
    EXPECT_EQ(unit_source_path(keys[i]), select_units_source_path) << keys[i];
  }
}

TEST(input_select_units, pass_the_chosen_value_of_each_type_through_the_runner) {
  struct row {
    const char* key;
    const char* settings;
    // Each row brings its own comparison because the output is read through a different accessor
    // for each type. The bool says which of the two settings values to expect: for the integers
    // row true means 7 and false means -3.
    std::function<void(unit_entry& output, bool pick_first)> check;
  };
  const row rows[] = {
      {"inferium.host.select_integers", R"({"a": 7, "b": -3})",
       [](unit_entry& y, bool first) { EXPECT_EQ(*y.value_int(), first ? 7 : -3); }},
      {"inferium.host.select_bool", R"({"a": true, "b": false})",
       [](unit_entry& y, bool first) { EXPECT_EQ(*y.value_bool(), first); }},
      {"inferium.host.select_arrays", R"({"a": [1.5, 2, 3], "b": []})",
       [](unit_entry& y, bool first) {
         // The empty list is a valid choice: with the flag false the output must hold no values,
         // which differs from an input that is not bound.
         const std::vector<double> expected = first ? std::vector<double>{1.5, 2, 3} : std::vector<double>{};
         EXPECT_EQ(*y.value_doubles(), expected);
       }},
      {"inferium.host.select_text", R"({"a": "left", "b": "right"})",
       [](unit_entry& y, bool first) { EXPECT_EQ(*y.value_text(), first ? "left" : "right"); }},
      {"inferium.host.select_number", R"({"a": 0.25, "b": 1e300})",
       [](unit_entry& y, bool first) { EXPECT_EQ(*y.value_double(), first ? 0.25 : 1e300); }},
  };
  for (const row& r : rows) {
    for (bool pick_first : {true, false}) {
      // A new runner for each flag value keeps the output of the first pass from satisfying the
      // check of the second.
      unit_runner runner;
      ASSERT_EQ(runner.create(r.key), 0);
      ASSERT_EQ(runner.bind_settings(r.settings), 0) << r.settings;
      *runner.context()->entry("pick_a")->value_bool() = pick_first;
      ASSERT_EQ(runner.initialise(), 0) << r.key;
      // The run hands one work object to the context.
      ASSERT_EQ(runner.run_without_tasks(), 0) << r.key;
      // run_without_tasks leaves the submitted work waiting, so the hand-over can be counted
      // before run_tasks carries it out. The output is looked at only after that.
      EXPECT_EQ(runner.context()->pending_tasks(), 1u);
      EXPECT_EQ(runner.run_tasks(), 0);
      // The expectations inside check do not print the key or the flag, so the trace adds both to
      // a failure message until the loop body ends.
      SCOPED_TRACE(std::string(r.key) + (pick_first ? " a" : " b"));
      r.check(*runner.context()->entry("y"), pick_first);
    }
  }
}

TEST(input_select_units, pass_the_chosen_frame_and_switch_when_the_flag_changes) {
  unit_runner runner;
  ASSERT_EQ(runner.create("inferium.host.select_frames"), 0);
  auto a = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{2, 3});
  auto b = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{4});
  ASSERT_EQ(runner.bind_port("a", a), 0);
  ASSERT_EQ(runner.bind_port("b", b), 0);
  ASSERT_EQ(runner.bind_settings(R"({"pick_a": true})"), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  // Shared pointers are compared, not contents, so the output must refer to the very port that was
  // bound to the chosen input.
  EXPECT_EQ(runner.context()->entry("y")->port().lock(), a);
  *runner.context()->entry("pick_a")->value_bool() = false;
  // No second initialise comes between the runs: the unit has to pick up the changed flag by
  // itself and replace the port that the first run left in the output.
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(runner.context()->entry("y")->port().lock(), b);
}

TEST(select_unit, initialise_names_the_first_slot_the_context_lacks) {
  struct row {
    const char* description;
    const char* missing;
  };
  // Slots are looked for in the order a, b, pick_a, y. With only pick_a declared three names are
  // missing and the message still says a.
  const row rows[] = {
      {"input b; input bool pick_a; output y;", "a"},
      {"input a; input bool pick_a; output y;", "b"},
      {"input a; input b; output y;", "pick_a"},
      {"input a; input b; input bool pick_a;", "y"},
      // Declared, but in the wrong direction.
      {"input a; input b; output bool pick_a; output y;", "pick_a"},
      {"input a; input b; input bool pick_a; input y;", "y"},
      // Only the first missing name is reported.
      {"input bool pick_a;", "a"},
  };
  for (const row& r : rows) {
    auto context = described_context(r.description);
    select_unit_of_variant<0> unit;
    EXPECT_EQ(unit.initialise(*context), -2) << r.description;
    // The message is kept per status code and replaced by the next failure of that code, so it is
    // read straight after the call it belongs to.
    EXPECT_EQ(status_message(-2), std::string("no slot named ") + r.missing) << r.description;
  }
  auto complete = described_context("input a; input b; input bool pick_a; output y;");
  select_unit_of_variant<0> unit;
  EXPECT_EQ(unit.initialise(*complete), 0);
}

TEST(select_unit, a_failed_pass_is_logged_and_hands_no_work_to_the_context) {
  struct row {
    bool pick_first;
    const char* without_entry;
    const char* named;
  };
  // In the first two rows the flag points at the input that is not bound, so the pass needs
  // exactly the missing entry. The last row leaves out the flag itself, and there the message must
  // name pick_a.
  const row rows[] = {{true, "a", "not bound"},
                      {false, "b", "not bound"},
                      {true, "y", "not bound"},
                      {true, "pick_a", "pick_a"}};
  for (const row& r : rows) {
    fake_unit_context context;
    for (const char* name : {"a", "b", "pick_a"})
      context.add_input(name, std::string_view(name) != r.without_entry);
    context.add_output("y", std::string_view("y") != r.without_entry);
    // The row that leaves out pick_a may have no entry to set, hence the lookup before the flag is
    // written.
    if (auto flag = context.entries.find("pick_a"); flag != context.entries.end()) {
      flag->second->flag = r.pick_first;
    }
    select_unit_of_variant<1> unit;
    ASSERT_EQ(unit.initialise(context), 0);
    // Capture starts after initialise, so the single line expected below can only come from run.
    captured_unit_log log(4);
    EXPECT_EQ(unit.run(context), -9) << r.without_entry;
    EXPECT_NE(status_message(-9).find(r.named), std::string::npos) << status_message(-9);
    EXPECT_TRUE(context.submitted.empty());
    ASSERT_EQ(log.lines.size(), 1u) << r.without_entry;
    EXPECT_EQ(log.lines[0].level, 4);
    EXPECT_TRUE(log.lines[0].tag.empty());
    EXPECT_NE(log.lines[0].text.find(select_units_source_path), std::string::npos) << log.lines[0].text;
    EXPECT_NE(log.lines[0].text.find("units::select_unit::run(unit_context&)"), std::string::npos);
  }
}

// forward does its work within the call: the output is filled on return and nothing is pending.
// The flag is never set here and reads as false, so the second text is passed on.
TEST(select_unit, forward_passes_on_without_handing_over_work_or_logging) {
  auto context = described_context("input text a; input text b; input bool pick_a; output text y;");
  *context->entry("a")->value_text() = "first";
  *context->entry("b")->value_text() = "second";
  select_unit_of_variant<4> unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.forward(*context), 0);
  EXPECT_EQ(*context->entry("y")->value_text(), "second");
  EXPECT_EQ(context->pending_tasks(), 0u);

  fake_unit_context broken;
  broken.add_input("a");
  broken.add_input("b");
  broken.add_input("pick_a");
  broken.add_output("y", false);
  // With minimum level 0 even a low-level line would be captured, which makes the empty list below
  // a strict check that forward reports its failure through the status alone.
  captured_unit_log log(0);
  EXPECT_EQ(unit.forward(broken), -9);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(broken.submitted.empty());
}

}  // namespace
}  // namespace inferium::units
