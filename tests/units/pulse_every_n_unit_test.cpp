#include "inferium/units/host/pulse_every_n/pulse_every_n_unit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "unit_test_contexts.hpp"

namespace inferium::units {
namespace {

using testing::fake_unit_context;
using testing::status_message;
using unit_support::unit_runner;

struct pulse_setup {
  unit_runner runner;
  explicit pulse_setup(const std::string& settings) {
    EXPECT_EQ(runner.create(pulse_every_n_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0) << settings;
    EXPECT_EQ(runner.initialise(), 0);
  }
  // The pulses of the next runs, as 0 and 1.
  std::vector<int> pulses(int runs) {
    std::vector<int> out;
    for (int i = 0; i < runs; ++i) {
      EXPECT_EQ(runner.run(), 0);
      out.push_back(*runner.context()->entry("pulse")->value_bool() ? 1 : 0);
    }
    return out;
  }
  std::uint64_t& interval() { return *runner.context()->entry("interval")->value_uint64(); }
  bool& reset() { return *runner.context()->entry("reset")->value_bool(); }
  std::uint64_t count() { return static_cast<pulse_every_n_unit*>(runner.instance())->run_count(); }
};

TEST(pulse_every_n_unit, is_registered_under_its_key) {
  EXPECT_EQ(unit_source_path(pulse_every_n_key), pulse_every_n_source_path);
}

TEST(pulse_every_n_unit, pulses_on_every_nth_run_from_the_first) {
  struct row {
    const char* settings;
    std::vector<int> pulses;
  };
  const row rows[] = {
      {R"({"interval": 3})", {1, 0, 0, 1, 0, 0, 1}},
      {R"({"interval": 2})", {1, 0, 1, 0, 1, 0, 1}},
      {R"({"interval": 5})", {1, 0, 0, 0, 0, 1, 0}},
      {R"({"interval": 1, "pulse": false})", {1, 1, 1, 1, 1, 1, 1}},
      {R"({"interval": 0, "pulse": false})", {1, 1, 1, 1, 1, 1, 1}},
      {R"({"interval": 18446744073709551615})", {1, 0, 0, 0, 0, 0, 0}},
  };
  for (const row& r : rows) {
    pulse_setup s(r.settings);
    EXPECT_EQ(s.pulses(7), r.pulses) << r.settings;
  }
}

TEST(pulse_every_n_unit, intervals_of_zero_and_one_keep_the_count_for_a_later_interval) {
  pulse_setup s(R"({"interval": 3})");
  EXPECT_EQ(s.pulses(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(s.count(), 2u);
  for (std::uint64_t n : {0u, 1u}) {
    s.interval() = n;
    EXPECT_EQ(s.pulses(3), (std::vector<int>{1, 1, 1})) << n;
    EXPECT_EQ(s.count(), 2u) << n;
  }
  s.interval() = 3;
  EXPECT_EQ(s.pulses(4), (std::vector<int>{0, 1, 0, 0}));
}

TEST(pulse_every_n_unit, a_reset_restarts_the_count_on_its_own_run_and_is_cleared) {
  pulse_setup s(R"({"interval": 3})");
  EXPECT_EQ(s.pulses(2), (std::vector<int>{1, 0}));
  s.reset() = true;
  EXPECT_EQ(s.pulses(1), std::vector<int>{1});
  EXPECT_FALSE(s.reset());
  EXPECT_EQ(s.pulses(4), (std::vector<int>{0, 0, 1, 0}));
  // With an interval of 1 a reset still returns the count to 0 and is cleared.
  s.interval() = 1;
  s.reset() = true;
  EXPECT_EQ(s.pulses(1), std::vector<int>{1});
  EXPECT_FALSE(s.reset());
  EXPECT_EQ(s.count(), 0u);
}

TEST(pulse_every_n_unit, initialise_restarts_the_count) {
  pulse_setup s(R"({"interval": 4})");
  EXPECT_EQ(s.pulses(3), (std::vector<int>{1, 0, 0}));
  ASSERT_EQ(s.runner.initialise(), 0);
  EXPECT_EQ(s.pulses(2), (std::vector<int>{1, 0}));
}

TEST(pulse_every_n_unit, a_missing_slot_fails_the_run_naming_it_and_changes_nothing) {
  for (const char* missing : {"interval", "reset", "pulse"}) {
    fake_unit_context context;
    std::vector<std::shared_ptr<testing::recording_entry>> present;
    for (const char* name : {"interval", "reset", "pulse"}) {
      if (std::string_view(name) != missing) present.push_back(context.add_entry(name));
    }
    for (auto& entry : present) {
      entry->count = 2;
      entry->flag = true;
    }
    pulse_every_n_unit unit;
    ASSERT_EQ(unit.initialise(context), 0);
    EXPECT_EQ(unit.run(context), -9) << missing;
    EXPECT_NE(status_message(-9).find(missing), std::string::npos) << status_message(-9);
    EXPECT_EQ(unit.run_count(), 0u);
    for (auto& entry : present) EXPECT_TRUE(entry->flag) << missing;
  }
}

}  // namespace
}  // namespace inferium::units
