#include "inferium/units/host/gate_units/gate_unit_base.hpp"

#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

namespace {

static_assert(gate_output_slot.size() == 5);
static_assert(gate_complement_slot.size() == 8);
static_assert(gate_reset_slot.size() == 5);
static_assert(gate_skip_slot.size() == 4);
static_assert(gate_mode_slot.size() == 4);
static_assert(gate_settings_slot.size() == 13);
static_assert(gate_mode_off_name.size() == 4);
static_assert(gate_mode_plain_name.size() == 5);
static_assert(gate_mode_paired_name.size() == 6);

constexpr const char* bad_pair_format = "gate setting {} is not of the form first:second";

}  // namespace

unit_run_status gate_unit_base::initialise_gate(unit_context& context) {
  assign_slot_handle(gate_slot_, read_slot_by_name(context, gate_output_slot));
  assign_slot_handle(complement_slot_, read_slot_by_name(context, gate_complement_slot));
  const std::string* mode = slot_value_text(read_slot_by_name(context, gate_mode_slot));
  if (mode) {
    if (*mode == gate_mode_off_name) mode_ = 0;
    if (*mode == gate_mode_plain_name) mode_ = 1;
    if (*mode == gate_mode_paired_name) mode_ = 2;
  }
  if (mode_ != 2) return 0;

  const std::string* settings = slot_value_text(read_slot_by_name(context, gate_settings_slot));
  unit_result<Json::Value> parsed = parse_json_text(settings ? *settings : std::string());
  if (!parsed.ok()) return parsed.status();
  for (const std::string& name : json_member_names(parsed.value())) {
    std::vector<std::string> parts;
    split_text_at(parts, name, ':');
    if (parts.size() != 2) return make_error_status_2(bad_pair_format, name);
    const Json::Value* member = json_member(parsed.value(), name);
    const std::optional<std::string> text = member ? json_value_as_text(*member) : std::nullopt;
    pairs_.push_back({parts[0], parts[1], text && *text == gate_mode_off_name ? 0 : 1});
  }
  return 0;
}

unit_run_status complement_gate_unit::initialise(unit_context& context) { return initialise_gate(context); }

unit_run_status complement_gate_unit::run(unit_context&) {
  bool* gate = slot_value_bool(gate_slot_);
  bool* complement = slot_value_bool(complement_slot_);
  if (gate && complement) *complement = !*gate;
  return 0;
}

unit_run_status complement_gate_unit::teardown(unit_context&) {
  clear_pairs();
  return 0;
}

}  // namespace inferium::units
