#include "inferium/units/host/thin_units/slot_forwarding_and_array_holding_units_on_two_bases.hpp"

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/thin_units/thin_unit_registration.hpp"

namespace inferium::units {

namespace {

static_assert(thin_family_a_source_path.size() == 87);
static_assert(hold_boxes_key.size() == 28 && hold_boxes_description.size() == 134);
static_assert(hold_scores_key.size() == 30 && hold_scores_description.size() == 128);
static_assert(pass_frames_key.size() == 30 && pass_frames_description.size() == 128);
static_assert(hold_ids_key.size() == 28 && hold_ids_description.size() == 126);
static_assert(pass_arrays_key.size() == 30 && pass_arrays_description.size() == 126);
static_assert(hold_points_key.size() == 28 && hold_points_description.size() == 128);
static_assert(pass_values_key.size() == 30 && pass_values_description.size() == 128);

// The registrations run in this order at load.
unit_registration hold_boxes_registration = register_unit_factory(
    hold_boxes_key, make_thin_unit<hold_boxes_instance, hold_boxes_description>, thin_family_a_source_path);
unit_registration hold_scores_registration =
    register_unit_factory(hold_scores_key, make_thin_unit<hold_scores_instance, hold_scores_description>,
                          thin_family_a_source_path);
unit_registration pass_frames_registration =
    register_unit_factory(pass_frames_key, make_thin_unit<pass_frames_instance, pass_frames_description>,
                          thin_family_a_source_path);
unit_registration hold_ids_registration = register_unit_factory(
    hold_ids_key, make_thin_unit<hold_ids_instance, hold_ids_description>, thin_family_a_source_path);
unit_registration pass_arrays_registration =
    register_unit_factory(pass_arrays_key, make_thin_unit<pass_arrays_instance, pass_arrays_description>,
                          thin_family_a_source_path);
unit_registration hold_points_registration =
    register_unit_factory(hold_points_key, make_thin_unit<hold_points_instance, hold_points_description>,
                          thin_family_a_source_path);
unit_registration pass_values_registration =
    register_unit_factory(pass_values_key, make_thin_unit<pass_values_instance, pass_values_description>,
                          thin_family_a_source_path);

}  // namespace

}  // namespace inferium::units
