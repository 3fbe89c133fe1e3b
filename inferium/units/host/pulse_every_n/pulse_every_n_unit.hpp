#pragma once
// The every-n-th pulse unit: counts its runs and sets its pulse output on every run whose count
// is a multiple of the interval n. A set reset input restarts the count on the run that sees it
// (that run pulses) and is cleared by the unit. An interval of 0 or 1 pulses on every run and
// leaves the count where it was.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view pulse_every_n_key = "inferium.host.pulse_every_n_runs";
inline constexpr std::string_view pulse_every_n_source_path =
    "inferium/units/host/pulse_every_n/pulse_every_n_unit_counting_runs_since_each_reset.cpp";

// The gate units join the pulse unit on the reset and pulse names.
inline constexpr std::string_view pulse_interval_slot = "interval";
inline constexpr std::string_view pulse_reset_slot = "reset";
inline constexpr std::string_view pulse_output_slot = "pulse";

inline constexpr std::string_view pulse_every_n_description =
    "unit pulse_every_n; about \"Sets pulse every interval-th run or reset\"; input uint64 interval; "
    "input bool reset; output bool pulse;";

class pulse_every_n_unit final : public unit_instance {
 public:
  // Restarts the count and binds the interval, reset and pulse slots; always 0.
  unit_run_status initialise(unit_context& context) override;
  // One step; -9 naming the first slot that holds no value of its kind, with nothing changed.
  unit_run_status run(unit_context& context) override;

  std::uint64_t run_count() const { return counter; }

 private:
  std::uint64_t counter = 0;
  slot_handle interval;
  slot_handle reset;
  slot_handle output;
};

class pulse_every_n_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
