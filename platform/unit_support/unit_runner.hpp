#pragma once
// Creates a unit by key, builds its context from the unit's description, binds parameter values
// from a JSON settings document and ports given by the host, and runs the unit.

#include <memory>
#include <string>
#include <string_view>

#include "platform/unit_support/export.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::unit_support {

inline constexpr units::unit_run_status unknown_unit_status = -1;
inline constexpr units::unit_run_status bad_settings_status = -2;
// A unit that raised an error (a failed mapping, an engine error) instead of returning a status.
inline constexpr units::unit_run_status unit_raised_status = -98;

class INFERIUM_UNITS_HOST_API unit_runner {
 public:
  ~unit_runner();
  // Creates the unit and its context; on failure the runner stays empty and the status says why.
  units::unit_run_status create(std::string_view key);
  // Sets parameters from a JSON object whose members are declared parameter names; numbers, texts
  // and booleans are accepted for the parameter kinds they fit.
  units::unit_run_status bind_settings(std::string_view json_text);
  units::unit_run_status bind_port(std::string_view slot, const std::shared_ptr<units::unit_port>& port);
  units::unit_run_status initialise();
  // The unit's check step, which follows a successful initialise (the mode, thresholds and
  // formats the run depends on are taken here).
  units::unit_run_status prepare();
  // Runs the tasks the unit handed to the context without running the unit.
  units::unit_run_status run_tasks() { return context_ ? context_->run_pending_tasks() : 0; }
  // Runs one run without the tasks it hands to the context.
  units::unit_run_status run_without_tasks();
  // Runs the unit once, then the tasks it handed to the context. A unit that raises (a failed
  // mapping, an engine error) is reported as unit_raised_status with the error's text.
  units::unit_run_status run();

  host_context* context() { return context_.get(); }
  units::unit_instance* instance() { return instance_.get(); }

 private:
  std::unique_ptr<units::processing_unit> unit_;
  host_description description_;
  std::unique_ptr<host_context> context_;
  std::unique_ptr<units::unit_instance> instance_;
};

}  // namespace inferium::unit_support
