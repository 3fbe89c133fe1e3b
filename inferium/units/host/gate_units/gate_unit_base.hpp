#pragma once
// The boolean gate units: a gate output and its complement, found by name in the context (the
// gate output is the pulse unit's output). All of them share one virtual base whose initialise
// binds the two slots, reads a mode name and, in the paired mode, a settings text of
// "first:second" pairs.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

inline constexpr std::string_view gate_output_slot = "pulse";
inline constexpr std::string_view gate_complement_slot = "no_pulse";
inline constexpr std::string_view gate_reset_slot = "reset";
inline constexpr std::string_view gate_skip_slot = "skip";
inline constexpr std::string_view gate_mode_slot = "mode";
inline constexpr std::string_view gate_settings_slot = "gate_settings";

// The three mode names: 0, 1 and 2 (the paired mode, which reads the settings text).
inline constexpr std::string_view gate_mode_off_name = "none";
inline constexpr std::string_view gate_mode_plain_name = "plain";
inline constexpr std::string_view gate_mode_paired_name = "paired";

struct gate_pair_record {
  std::string first;
  std::string second;
  std::int32_t enabled = 0;
};

class gate_unit_base : public unit_instance {
 public:
  std::int32_t mode() const { return mode_; }
  const std::vector<gate_pair_record>& pairs() const { return pairs_; }

 protected:
  // Binds the two slots, reads the mode and, in mode 2, appends the pairs of the settings text.
  unit_run_status initialise_gate(unit_context& context);
  void clear_pairs() { pairs_.clear(); }

  std::int32_t mode_ = 0;
  std::vector<gate_pair_record> pairs_;
  slot_handle gate_slot_;
  slot_handle complement_slot_;
};

// Sets the complement output to the negation of the gate output.
class complement_gate_unit : public virtual gate_unit_base {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;
};

// A base part without state or behaviour of its own.
class stateless_gate_part : public virtual gate_unit_base {};

class combined_gate_unit : public stateless_gate_part, public complement_gate_unit {
 public:
  unit_run_status initialise(unit_context& context) override {
    return complement_gate_unit::initialise(context);
  }
  unit_run_status run(unit_context& context) override { return complement_gate_unit::run(context); }
  unit_run_status teardown(unit_context& context) override { return complement_gate_unit::teardown(context); }
};

}  // namespace inferium::units
