#pragma once
// Runs one detection unit through the support library's runner: the unit is created by key, its
// parameters come from a JSON settings document and its arrays are read back by slot name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/log_capture.hpp"

namespace inferium::units {

class detection_unit_runner {
 public:
  // Creates the unit, binds the settings and runs initialise and the check step; their statuses are
  // kept for the test to look at.
  detection_unit_runner(std::string_view key, const std::string& settings) {
    created = runner.create(key);
    if (created < 0) return;
    bound = runner.bind_settings(settings);
    if (bound < 0) return;
    initialised = runner.initialise();
    if (initialised >= 0) checked = runner.prepare();
  }
  bool ready() const { return created == 0 && bound == 0 && initialised == 0 && checked == 0; }

  // Sets an array slot.
  void set(std::string_view slot, std::vector<double> values) {
    auto entry = runner.context()->host_entry_of(slot);
    ASSERT_NE(entry, nullptr) << slot;
    ASSERT_NE(entry->value_doubles(), nullptr) << slot;
    *entry->value_doubles() = std::move(values);
  }
  // Sets a number or text slot.
  void set_text(std::string_view slot, const std::string& text) {
    auto entry = runner.context()->host_entry_of(slot);
    ASSERT_NE(entry, nullptr) << slot;
    ASSERT_EQ(entry->set_value_text(text), 0) << slot;
  }
  std::vector<double> values(std::string_view slot) {
    auto entry = runner.context()->host_entry_of(slot);
    EXPECT_NE(entry, nullptr) << slot;
    return entry && entry->value_doubles() ? *entry->value_doubles() : std::vector<double>{};
  }
  unit_run_status run() { return runner.run(); }
  // The message of the last status of that code.
  std::string message(unit_run_status status) const {
    return unit_support::support_services_instance().status_message(status);
  }

  unit_support::unit_runner runner;
  unit_run_status created = -1, bound = -1, initialised = -1, checked = -1;
};

// Log lines written while it lives, at the given minimum level.
using captured_log = testing::captured_unit_log;

}  // namespace inferium::units
