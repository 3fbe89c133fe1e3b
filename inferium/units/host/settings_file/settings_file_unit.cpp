#include "inferium/units/host/settings_file/settings_file_unit.hpp"

#include <new>
#include <string>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/settings_file/settings_file_descriptions.hpp"

namespace inferium::units {

namespace {

static_assert(settings_file_key.size() == 24);
static_assert(settings_file_source_path.size() == 77);
static_assert(settings_reload_slot.size() == 14);
static_assert(level_gains_output.size() == 11);

constexpr std::string_view settings_label = "level settings file";
static_assert(settings_label.size() == 19);
// A bracketed level or tuning header, in any letter case.
constexpr std::string_view settings_section_pattern = "^\\[ *(level|tuning) *\\]";
static_assert(settings_section_pattern.size() == 23);

std::vector<std::string> known_names() {
  return {"etr_bias",       "gain_bias", "offset_table",
          "contrast_gain",  "d_ml",      std::string(level_gains_output),
          "highlight_limit"};
}

// An array output made 32 entries long, each the first entry (0 for an empty array).
void widen_to_32(unit_context& context, std::string_view name) {
  slot_handle slot = read_slot_by_name(context, name);
  if (!slot_is_array(slot) || !slot_value_doubles(slot)) return;
  std::vector<double>& values = *slot_value_doubles(slot);
  const double first = values.empty() ? 0.0 : values.front();
  values.assign(32, first);
}

}  // namespace

unit_run_status settings_file_kind::describe(unit_description& description) {
  return declare_unit_interface(description, settings_file_description);
}

std::unique_ptr<unit_instance> settings_file_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) settings_file_unit());
}

settings_file_unit::settings_file_unit()
    : settings_file_reader(settings_label, settings_section_pattern, known_names()) {}

unit_run_status settings_file_unit::initialise(unit_context& context) {
  assign_slot_handle(reset_slot_, read_slot_by_name(context, settings_reload_slot));
  widen_to_32(context, "d_ml");
  widen_to_32(context, level_gains_output);
  return settings_file_reader::initialise(context);
}

unit_run_status settings_file_unit::run(unit_context& context) {
  const std::int32_t* reset = slot_value_int(reset_slot_);
  if (reset && *reset != 0) run_count_ = 0;
  return settings_file_reader::run(context);
}

namespace {
unit_registration settings_file_registration = register_unit_factory(
    settings_file_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) settings_file_kind()); },
    settings_file_source_path);
}  // namespace

}  // namespace inferium::units
