#pragma once
// Captures the support library's log lines at a chosen minimum level for the length of a test.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unit_support/support_services.hpp"

namespace inferium::units::testing {

struct captured_line {
  std::int32_t level;
  std::string tag;
  std::string text;
};

class captured_unit_log {
 public:
  explicit captured_unit_log(std::int32_t min_level) {
    auto& services = unit_support::support_services_instance();
    saved_level_ = services.log_min_level.load();
    services.log_min_level.store(min_level);
    saved_sink_ =
        services.set_log_sink([this](std::int32_t level, const std::string& tag, const std::string& text) {
          lines.push_back({level, tag, text});
        });
  }
  ~captured_unit_log() {
    auto& services = unit_support::support_services_instance();
    services.set_log_sink(saved_sink_);
    services.log_min_level.store(saved_level_);
  }
  captured_unit_log(const captured_unit_log&) = delete;
  captured_unit_log& operator=(const captured_unit_log&) = delete;

  std::vector<captured_line> lines;

 private:
  std::int32_t saved_level_;
  unit_support::log_sink saved_sink_;
};

// The message the support library keeps for the last status of that code on this thread.
inline std::string status_message(std::int32_t status) {
  return unit_support::support_services_instance().status_message(status);
}

}  // namespace inferium::units::testing
