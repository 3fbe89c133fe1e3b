#include "inferium/units/host/five_value_select/five_value_select_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

namespace {

static_assert(five_value_select_key.size() == 33);
static_assert(five_value_select_source_path.size() == 88);
static_assert(five_value_select_description.size() == 511);
static_assert(five_value_flag_slot.size() == 10);

constexpr std::array<std::size_t, 5> input_name_lengths = {12, 13, 13, 10, 17};
constexpr std::array<std::size_t, 5> output_name_lengths = {4, 5, 5, 2, 9};
constexpr bool slot_names_have_their_lengths() {
  for (std::size_t k = 0; k < five_value_slots.size(); ++k) {
    if (five_value_slots[k].if_true.size() != input_name_lengths[k]) return false;
    if (five_value_slots[k].if_else.size() != input_name_lengths[k]) return false;
    if (five_value_slots[k].output.size() != output_name_lengths[k]) return false;
  }
  return true;
}
static_assert(slot_names_have_their_lengths());

}  // namespace

unit_run_status five_value_select_unit::initialise(unit_context& context) {
  assign_slot_handle(flag, read_slot_by_name(context, five_value_flag_slot));
  for (std::size_t k = 0; k < five_value_slots.size(); ++k) {
    assign_slot_handle(values[k].if_true, read_slot_by_name(context, five_value_slots[k].if_true));
    assign_slot_handle(values[k].if_else, read_slot_by_name(context, five_value_slots[k].if_else));
  }
  for (std::size_t k = 0; k < five_value_slots.size(); ++k) {
    assign_slot_handle(values[k].output, read_slot_by_name(context, five_value_slots[k].output));
  }
  return 0;
}

unit_run_status five_value_select_unit::run(unit_context&) {
  const bool* selector = slot_value_bool(flag);
  if (!selector) return missing_slot_status(five_value_flag_slot);
  const bool pick_true = *selector;

  std::array<const std::vector<double>*, 5> sources{};
  std::array<std::vector<double>*, 5> targets{};
  for (std::size_t k = 0; k < five_value_slots.size(); ++k) {
    sources[k] = slot_value_doubles(pick_true ? values[k].if_true : values[k].if_else);
    if (!sources[k]) {
      return missing_slot_status(pick_true ? five_value_slots[k].if_true : five_value_slots[k].if_else);
    }
    targets[k] = slot_value_doubles(values[k].output);
    if (!targets[k]) return missing_slot_status(five_value_slots[k].output);
  }
  // Each output takes its source's length and elements.
  for (std::size_t k = 0; k < five_value_slots.size(); ++k) {
    if (targets[k] != sources[k]) *targets[k] = *sources[k];
  }
  return 0;
}

unit_run_status five_value_select_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, five_value_select_description);
}

std::unique_ptr<unit_instance> five_value_select_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) five_value_select_unit());
}

namespace {
unit_registration five_value_select_registration = register_unit_factory(
    five_value_select_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) five_value_select_unit_kind()); },
    five_value_select_source_path);
}  // namespace

}  // namespace inferium::units
