#pragma once
// Two thin units that join arrays into one: two box arrays, and three identifier arrays.

#include <string_view>

#include "inferium/units/host/thin_units/shared_slot_bases.hpp"
#include "inferium/units/host/thin_units/thin_unit_registration.hpp"

namespace inferium::units {

inline constexpr std::string_view thin_family_b_source_path =
    "inferium/units/host/thin_units/array_joining_thin_units_on_their_shared_virtual_base.cpp";

inline constexpr std::string_view join_boxes_key = "inferium.host.join_box_arrays";
inline constexpr std::string_view join_ids_key = "inferium.host.join_id_arrays";

inline constexpr std::string_view join_boxes_description =
    "unit join_boxes; about \"Joins two box arrays into a list\"; input doubles boxes_a; input doubles "
    "boxes_b; output doubles boxes;";
inline constexpr std::string_view join_ids_description =
    "unit join_ids; about \"Joins three id arrays\"; input doubles ids_a; input doubles ids_b; input doubles "
    "ids_c; output doubles ids;";

class join_boxes_instance final : public virtual unit_instance, public array_joining_base {};
class join_ids_instance final : public virtual unit_instance, public array_joining_base {};

// The units' factories, in the order in which the start-up registration list registers them.
inline constexpr auto* make_join_boxes_unit = &make_thin_unit<join_boxes_instance, join_boxes_description>;
inline constexpr auto* make_join_ids_unit = &make_thin_unit<join_ids_instance, join_ids_description>;

}  // namespace inferium::units
