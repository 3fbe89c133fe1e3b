#include "inferium/units/host/settings_file/plain_settings_file_unit.hpp"

#include <new>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/settings_file/settings_file_descriptions.hpp"

namespace inferium::units {

namespace {

static_assert(plain_settings_file_key.size() == 32);
static_assert(plain_settings_file_source_path.size() == 86);

constexpr std::string_view plain_settings_label = "plain settings file sections";
static_assert(plain_settings_label.size() == 28);
// One or more hash signs, then "section" and a digit, in any letter case.
constexpr std::string_view plain_section_pattern = "^#+ *section[0-9]";
static_assert(plain_section_pattern.size() == 17);

}  // namespace

unit_run_status plain_settings_file_kind::describe(unit_description& description) {
  return declare_unit_interface(description, plain_settings_file_description);
}

std::unique_ptr<unit_instance> plain_settings_file_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) plain_settings_file_unit());
}

plain_settings_file_unit::plain_settings_file_unit()
    : settings_file_reader(plain_settings_label, plain_section_pattern, {}) {}

namespace {
unit_registration plain_settings_file_registration = register_unit_factory(
    plain_settings_file_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) plain_settings_file_kind()); },
    plain_settings_file_source_path);
}  // namespace

}  // namespace inferium::units
