#include "inferium/units/host/rotation_conversion/rotation_conversion_unit.hpp"

#include <new>
#include <string>
#include <vector>

#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/rotation_conversion/rotation_representations.hpp"

namespace inferium::units {

namespace {

static_assert(rotation_conversion_key.size() == 35);
static_assert(rotation_conversion_source_path.size() == 89);

// In slot order: axis order, invert, output form, component order, input, input form, a hint that
// the unit binds and does not read, output.
constexpr std::string_view rotation_port_list =
    "euler_axis_order, invert, output_form, quaternion_order, rotations_in, input_form, representation_hint, "
    "rotations_out";
static_assert(rotation_port_list.size() == 117);

constexpr std::string_view rotation_description =
    "unit rotation_conversion; about \"Maps rotations between Euler angles, quaternions and matrices.\"; "
    "input text euler_axis_order; input bool invert; input text output_form; input text quaternion_order; "
    "input doubles rotations_in; input text input_form; input text representation_hint; output doubles "
    "rotations_out;";
static_assert(rotation_description.size() == 311);

constexpr std::string_view unknown_forms_pattern = "forms {} and {} are not known";
static_assert(unknown_forms_pattern.size() == 29);
constexpr std::string_view unknown_axis_pattern = "the axis order {} is not known";
constexpr std::string_view unknown_component_pattern = "the quaternion component order {} is not known";

std::string text_of(const slot_handle& slot) {
  const std::string* text = slot_value_text(slot);
  return text ? *text : std::string();
}

}  // namespace

unit_run_status rotation_conversion_kind::describe(unit_description& description) {
  return declare_unit_interface(description, rotation_description);
}

std::unique_ptr<unit_instance> rotation_conversion_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) rotation_conversion_unit());
}

rotation_conversion_unit::rotation_conversion_unit() {
  declare_ports(rotation_port_list, {&axis_slot_, &invert_slot_, &output_form_slot_, &component_slot_,
                                     &input_slot_, &input_form_slot_, &hint_slot_, &output_slot_});
}

unit_run_status rotation_conversion_unit::prepare(unit_context&) {
  const std::string input_form = text_of(input_form_slot_);
  const std::string output_form = text_of(output_form_slot_);
  if (!is_rotation_form_name(input_form) || !is_rotation_form_name(output_form)) {
    return make_error_status_6(unknown_forms_pattern.data(), input_form, output_form);
  }
  const std::string axis = lower_case_text(text_of(axis_slot_));
  axis_code_ = axis_order_code(axis);
  const std::string component = lower_case_text(text_of(component_slot_));
  component_code_ = component_order_code(component);
  if (axis_code_ == unknown_axis_order_code) return make_error_status_6(unknown_axis_pattern.data(), axis);
  if (component_code_ == unknown_component_order_code) {
    return make_error_status_6(unknown_component_pattern.data(), component);
  }
  return 0;
}

unit_run_status rotation_conversion_unit::run(unit_context&) {
  std::vector<double>* output = slot_value_doubles(output_slot_);
  const std::vector<double>* input = slot_value_doubles(input_slot_);
  if (!output) return require_bound(output_slot_);
  if (!input) return require_bound(input_slot_);
  const std::string input_form = lower_case_text(text_of(input_form_slot_));
  const std::string output_form = lower_case_text(text_of(output_form_slot_));
  const bool* invert = slot_value_bool(invert_slot_);
  output->clear();
  std::vector<double> converted;
  const rotation_conversion_outcome outcome = convert_rotations(
      *input, input_form, output_form, axis_code_, component_code_, invert && *invert, converted);
  if (outcome.code == -3) return make_error_status_3("{}", outcome.message);
  if (outcome.code < 0) return make_error_status_9("{}", outcome.message);
  *output = std::move(converted);
  return 0;
}

namespace {
unit_registration rotation_conversion_registration = register_unit_factory(
    rotation_conversion_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) rotation_conversion_kind()); },
    rotation_conversion_source_path);
}  // namespace

}  // namespace inferium::units
