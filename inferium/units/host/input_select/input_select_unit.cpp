#include "inferium/units/host/input_select/input_select_unit.hpp"

#include <new>
#include <utility>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

namespace {

static_assert(select_units_source_path.size() == 74);
static_assert(select_first_input_slot.size() == 1 && select_second_input_slot.size() == 1);
static_assert(select_flag_slot.size() == 6 && select_output_slot.size() == 1);
static_assert(std::string_view(select_missing_slot_pattern).size() == 16);

constexpr std::array<std::size_t, 6> key_lengths = {27, 29, 25, 27, 25, 27};
constexpr std::array<std::size_t, 6> description_lengths = {131, 134, 134, 134, 141, 160};
constexpr bool variants_have_their_lengths() {
  for (std::size_t i = 0; i < select_unit_variants.size(); ++i) {
    if (select_unit_variants[i].key.size() != key_lengths[i]) return false;
    if (select_unit_variants[i].description.size() != description_lengths[i]) return false;
  }
  return true;
}
static_assert(variants_have_their_lengths());

constexpr std::string_view run_function = "units::select_unit::run(unit_context&)";
static_assert(run_function.size() == 38);

}  // namespace

unit_run_status select_unit::initialise(unit_context& context) {
  for (std::string_view name : {select_first_input_slot, select_second_input_slot, select_flag_slot}) {
    if (!context_has_input(context, name)) return make_error_status_2(select_missing_slot_pattern, name);
  }
  if (!context_has_output(context, select_output_slot)) {
    return make_error_status_2(select_missing_slot_pattern, select_output_slot);
  }
  return 0;
}

unit_run_status select_unit::forward(unit_context& context) {
  slot_handle first = read_slot_by_name(context, select_first_input_slot);
  slot_handle second = read_slot_by_name(context, select_second_input_slot);
  slot_handle output = read_slot_by_name(context, select_output_slot);
  const bool* pick_first = slot_value_bool(read_slot_by_name(context, select_flag_slot));
  if (!pick_first) return missing_slot_status(select_flag_slot);
  return slot_forward_value(output, *pick_first ? first : second);
}

unit_run_status select_unit::run(unit_context& context) {
  const unit_run_status status = forward(context);
  if (status < 0) {
    if (unit_log_min_level() <= 4) {
      log_status_at(4, {}, "passing the chosen input on failed: {} at {}", status,
                    source_location_record{select_units_source_path, __LINE__, run_function});
    }
    return status;
  }
  return context_execute(context, make_default_work_object());
}

template <std::size_t index>
std::unique_ptr<unit_instance> select_unit_kind<index>::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) select_unit_of_variant<index>());
}

namespace {

template <std::size_t index>
unit_registration register_select_variant() {
  return register_unit_factory(
      select_unit_variants[index].key,
      []() { return std::unique_ptr<processing_unit>(new (std::nothrow) select_unit_kind<index>()); },
      select_units_source_path);
}

// Registered in the order of the table.
unit_registration select_frames_registration = register_select_variant<0>();
unit_registration select_integers_registration = register_select_variant<1>();
unit_registration select_bool_registration = register_select_variant<2>();
unit_registration select_arrays_registration = register_select_variant<3>();
unit_registration select_text_registration = register_select_variant<4>();
unit_registration select_number_registration = register_select_variant<5>();

}  // namespace

}  // namespace inferium::units
