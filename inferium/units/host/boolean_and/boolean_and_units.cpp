/*
 * Computes the AND of boolean slots in two ways. The all-inputs unit resolves its slots in
 * initialise and keeps the handles, so its run just follows them and needs initialise to have come
 * first. The two-flag unit keeps no state and looks its slots up by name in run. Small kind
 * classes describe and create the instances, and the registrations at the end tie each kind to its
 * key.
 */
#include "inferium/units/host/boolean_and/boolean_and_units.hpp"

#include <new>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

// Each count has to be changed together with its string, or the build stops.
static_assert(boolean_and_source_path.size() == 74);
static_assert(and_of_two_key.size() == 21);
static_assert(and_of_four_key.size() == 22);
static_assert(two_flag_and_key.size() == 29);
static_assert(and_of_four_description.size() == 143);
static_assert(and_of_two_description.size() == 122);
static_assert(two_flag_and_description.size() == 151);
static_assert(two_flag_first_slot.size() == 1 && two_flag_second_slot.size() == 1);
static_assert(two_flag_output_slot.size() == 7);
static_assert(and_no_output_message.size() == 25);

unit_run_status all_inputs_and_unit::initialise(unit_context& context) {
  // A second initialise binds afresh instead of appending the inputs again.
  inputs.clear();
  input_names.clear();
  for (std::string& name : context_input_names(context)) {
    inputs.push_back(read_slot_by_name(context, name));
    // The name is moved only after the lookup has used it. Both vectors must grow together,
    // because run takes the name of a failing input from the same index.
    input_names.push_back(std::move(name));
  }
  std::vector<std::string> outputs = context_output_names(context);
  if (outputs.empty()) return make_error_status_2("{}", and_no_output_message);
  // Just the first output is bound, and any further ones are ignored. The lookup must come before
  // the move that empties the name.
  assign_slot_handle(output, read_slot_by_name(context, outputs.front()));
  output_name = std::move(outputs.front());
  return 0;
}

unit_run_status all_inputs_and_unit::run(unit_context&) {
  bool* result = slot_value_bool(output);
  // The output is checked before the inputs, so its absence is reported even when an input is
  // false. The fallback word serves a run for which no output name was bound.
  if (!result) return missing_slot_status(output_name.empty() ? std::string_view("output") : output_name);
  // A missing input matters only if the loop reaches it: false followed by a missing slot gives
  // false and status 0, while true followed by a missing slot gives an error and leaves the result
  // unwritten. With no inputs at all the result is true.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const bool* value = slot_value_bool(inputs[i]);
    if (!value) return missing_slot_status(input_names[i]);
    // The inputs after the first false one are not read.
    if (!*value) {
      *result = false;
      return 0;
    }
  }
  *result = true;
  return 0;
}

// All three slots are resolved before the write, so an error leaves the output as it was. Unlike
// the all-inputs unit, this one needs q to be present even when p is false.
unit_run_status two_flag_and_unit::run(unit_context& context) {
  const bool* first = slot_value_bool(read_slot_by_name(context, two_flag_first_slot));
  if (!first) return missing_slot_status(two_flag_first_slot);
  const bool* second = slot_value_bool(read_slot_by_name(context, two_flag_second_slot));
  if (!second) return missing_slot_status(two_flag_second_slot);
  bool* result = slot_value_bool(read_slot_by_name(context, two_flag_output_slot));
  if (!result) return missing_slot_status(two_flag_output_slot);
  *result = *first && *second;
  return 0;
}

unit_run_status and_of_two_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, and_of_two_description);
}
// A failed allocation yields an empty pointer rather than an exception; the other two kinds do the
// same.
std::unique_ptr<unit_instance> and_of_two_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) and_of_two_unit());
}

unit_run_status and_of_four_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, and_of_four_description);
}
std::unique_ptr<unit_instance> and_of_four_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) and_of_four_unit());
}

unit_run_status two_flag_and_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, two_flag_and_description);
}
std::unique_ptr<unit_instance> two_flag_and_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) two_flag_and_unit());
}

namespace {

// Registered in this order: the keys of 21, 22 and 29 characters.
unit_registration and_of_two_registration = register_unit_factory(
    and_of_two_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) and_of_two_unit_kind()); },
    boolean_and_source_path);
unit_registration and_of_four_registration = register_unit_factory(
    and_of_four_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) and_of_four_unit_kind()); },
    boolean_and_source_path);
unit_registration two_flag_and_registration = register_unit_factory(
    two_flag_and_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) two_flag_and_unit_kind()); },
    boolean_and_source_path);

}  // namespace

}  // namespace inferium::units
