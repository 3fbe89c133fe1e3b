#include <gtest/gtest.h>

#include <string>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/gate_units/gate_descriptions.hpp"
#include "inferium/units/host/gate_units/gate_unit_base.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::status_message;
using unit_support::unit_runner;

struct gate_setup {
  unit_runner runner;
  unit_run_status start(std::string_view key, const std::string& settings = "{}") {
    EXPECT_EQ(runner.create(key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    return runner.initialise();
  }
  bool& flag(const char* name) { return *slot_value_bool(runner.context()->entry(name)); }
  // Runs once and answers (gate, complement).
  std::pair<bool, bool> step() {
    EXPECT_EQ(runner.run(), 0);
    return {flag("pulse"), flag("no_pulse")};
  }
};

TEST(gate_units, complement_gates_negate_the_gate_output) {
  for (std::string_view key : {complement_gate_key, combined_gate_key}) {
    gate_setup s;
    ASSERT_EQ(s.start(key), 0);
    s.flag("pulse") = true;
    EXPECT_EQ(s.step(), std::make_pair(true, false)) << key;
    s.flag("pulse") = false;
    EXPECT_EQ(s.step(), std::make_pair(false, true)) << key;
  }
}

TEST(gate_units, the_first_run_gate_raises_once) {
  gate_setup s;
  ASSERT_EQ(s.start(first_run_gate_key), 0);
  EXPECT_EQ(s.step(), std::make_pair(true, false));
  EXPECT_EQ(s.step(), std::make_pair(false, true));
  EXPECT_EQ(s.step(), std::make_pair(false, true));
}

TEST(gate_units, the_rearmable_gate_raises_again_after_a_reset) {
  gate_setup high;
  ASSERT_EQ(high.runner.create(rearmable_gate_key), 0);
  high.flag("pulse") = true;
  ASSERT_EQ(high.runner.initialise(), 0);
  EXPECT_EQ(high.step().first, true);
  EXPECT_EQ(high.step().first, false);
  high.flag("reset") = true;
  EXPECT_EQ(high.step().first, true);
  EXPECT_FALSE(high.flag("reset"));  // cleared by the unit

  // Initialised while the gate output is low: no raise until a reset.
  gate_setup low;
  ASSERT_EQ(low.start(rearmable_gate_key), 0);
  EXPECT_EQ(low.step().first, false);
  EXPECT_EQ(low.step().first, false);
  low.flag("reset") = true;
  EXPECT_EQ(low.step(), std::make_pair(true, false));
}

TEST(gate_units, the_skip_counting_gate_reports_the_share_of_skipped_runs) {
  gate_setup s;
  ASSERT_EQ(s.start(skip_counting_gate_key), 0);
  for (int run = 0; run < 4; ++run) {
    s.flag("skip") = run == 2;
    const auto [gate, complement] = s.step();
    EXPECT_EQ(gate, run != 2);
    EXPECT_EQ(complement, run == 2);
    EXPECT_FALSE(s.flag("skip"));
  }
  captured_unit_log log(2);
  ASSERT_EQ(s.runner.instance()->teardown(*s.runner.context()), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "share of skipped runs: 25");

  // With no run the ratio divides by the epsilon and reports 0.
  gate_setup idle;
  ASSERT_EQ(idle.start(skip_counting_gate_key), 0);
  captured_unit_log idle_log(2);
  ASSERT_EQ(idle.runner.instance()->teardown(*idle.runner.context()), 0);
  ASSERT_EQ(idle_log.lines.size(), 1u);
  EXPECT_EQ(idle_log.lines[0].text, "share of skipped runs: 0");
}

TEST(gate_units, the_paired_mode_reads_first_second_pairs) {
  gate_setup s;
  ASSERT_EQ(s.start(complement_gate_key,
                    R"({"mode": "paired", "gate_settings": "{\"a:b\": \"none\", \"c:d\": \"on\"}"})"),
            0);
  auto* gate = dynamic_cast<gate_unit_base*>(s.runner.instance());
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->mode(), 2);
  ASSERT_EQ(gate->pairs().size(), 2u);
  EXPECT_EQ(gate->pairs()[0].first, "a");
  EXPECT_EQ(gate->pairs()[0].second, "b");
  EXPECT_EQ(gate->pairs()[0].enabled, 0);
  EXPECT_EQ(gate->pairs()[1].enabled, 1);
  // A second initialise without a teardown appends the pairs again; a teardown empties them.
  ASSERT_EQ(s.runner.initialise(), 0);
  EXPECT_EQ(gate->pairs().size(), 4u);
  ASSERT_EQ(s.runner.instance()->teardown(*s.runner.context()), 0);
  EXPECT_TRUE(gate->pairs().empty());

  struct bad_case {
    const char* settings;
    const char* message_part;
  };
  for (bad_case c : {bad_case{R"({"mode": "paired", "gate_settings": "{\"a:b:c\": 1}"})", "a:b:c"},
                     bad_case{R"({"mode": "paired", "gate_settings": "{\"ab\": 1}"})", "ab"},
                     bad_case{R"({"mode": "paired", "gate_settings": "not json"})", "unreadable"}}) {
    gate_setup bad;
    EXPECT_EQ(bad.start(combined_gate_key, c.settings), -2) << c.settings;
    EXPECT_NE(status_message(-2).find(c.message_part), std::string::npos) << status_message(-2);
  }
  // An unknown mode name keeps mode 0.
  gate_setup unknown;
  ASSERT_EQ(unknown.start(complement_gate_key, R"({"mode": "Paired"})"), 0);
  EXPECT_EQ(dynamic_cast<gate_unit_base*>(unknown.runner.instance())->mode(), 0);
}

}  // namespace
}  // namespace inferium::units
