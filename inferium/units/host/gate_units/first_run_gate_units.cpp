// The first-run gate units (one of them re-armed by a reset input) and the skip-counting gate unit.

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/gate_units/gate_descriptions.hpp"
#include "inferium/units/host/gate_units/gate_unit_base.hpp"
#include "inferium/units/host/object_tracking/detection_association.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view source_path =
    "inferium/units/host/gate_units/first_run_re_armable_and_skip_counting_gates.cpp";
static_assert(source_path.size() == 79);
static_assert(first_run_gate_key.size() == 25);
static_assert(rearmable_gate_key.size() == 27);
static_assert(skip_counting_gate_key.size() == 32);

bool* bool_slot(unit_context& context, std::string_view name) {
  return slot_value_bool(read_slot_by_name(context, name));
}

// Raises the gate output on the first run after initialise (or a re-arm) and lowers it after.
unit_run_status run_first_run_gate(unit_context& context, std::uint8_t& fired) {
  bool* gate = bool_slot(context, gate_output_slot);
  bool* complement = bool_slot(context, gate_complement_slot);
  const bool raise = fired == 0;
  if (gate) *gate = raise;
  if (complement) *complement = !raise;
  fired = 1;
  return 0;
}

}  // namespace

class first_run_gate_unit final : public combined_gate_unit {
 public:
  unit_run_status initialise(unit_context& context) override {
    fired_ = 0;
    return combined_gate_unit::initialise(context);
  }
  unit_run_status run(unit_context& context) override { return run_first_run_gate(context, fired_); }

 private:
  std::uint8_t fired_ = 0;
};

class rearmable_first_run_gate_unit final : public combined_gate_unit {
 public:
  unit_run_status initialise(unit_context& context) override {
    // A gate output that is low at initialise skips the raise until a reset.
    const bool* gate = bool_slot(context, gate_output_slot);
    fired_ = gate && !*gate ? 1 : 0;
    return combined_gate_unit::initialise(context);
  }
  unit_run_status run(unit_context& context) override {
    bool* reset = bool_slot(context, gate_reset_slot);
    if (reset && *reset) {
      fired_ = 0;
      *reset = false;
    }
    return run_first_run_gate(context, fired_);
  }

 private:
  std::uint8_t fired_ = 0;
};

class skip_counting_gate_unit final : public complement_gate_unit {
 public:
  unit_run_status initialise(unit_context& context) override {
    runs_ = 0;
    skips_ = 0;
    return complement_gate_unit::initialise(context);
  }
  unit_run_status run(unit_context& context) override {
    runs_ += 1;
    bool* gate = bool_slot(context, gate_output_slot);
    bool* skip = bool_slot(context, gate_skip_slot);
    if (gate) *gate = true;
    if (skip && *skip) {
      if (unit_log_min_level() <= 1) log_text(1, unit_source_base_name(source_path), "this run is skipped");
      skips_ += 1;
      if (gate) *gate = false;
      *skip = false;
    }
    bool* complement = bool_slot(context, gate_complement_slot);
    if (complement && gate) *complement = !*gate;
    return 0;
  }
  unit_run_status teardown(unit_context& context) override {
    if (unit_log_min_level() <= 2) {
      log_with_double(
          2, {}, "share of skipped runs: {}",
          safe_ratio(static_cast<double>(skips_), static_cast<double>(runs_)) * ratio_report_scale);
    }
    return complement_gate_unit::teardown(context);
  }

 private:
  std::uint64_t runs_ = 0;
  std::uint64_t skips_ = 0;
};

namespace {

template <class Unit>
class gate_kind final : public processing_unit {
 public:
  explicit gate_kind(std::string_view description) : description_(description) {}
  unit_run_status describe(unit_description& description) override {
    return declare_unit_interface(description, description_);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) Unit());
  }

 private:
  std::string_view description_;
};

template <class Unit>
unit_registration register_gate(std::string_view key, std::string_view description) {
  return register_unit_factory(
      key,
      [description]() {
        return std::unique_ptr<processing_unit>(new (std::nothrow) gate_kind<Unit>(description));
      },
      source_path);
}

unit_registration first_run_registration =
    register_gate<first_run_gate_unit>(first_run_gate_key, plain_gate_description);
unit_registration rearmable_registration =
    register_gate<rearmable_first_run_gate_unit>(rearmable_gate_key, rearmable_gate_description);
unit_registration skip_counting_registration =
    register_gate<skip_counting_gate_unit>(skip_counting_gate_key, skip_counting_gate_description);

}  // namespace

}  // namespace inferium::units
