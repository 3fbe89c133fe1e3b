#pragma once
// Seven thin units: four hold the last array that was not empty (boxes, scores, identifiers,
// points) and three forward their inputs unchanged (frames, arrays, a number and a text).

#include <string_view>

#include "inferium/units/host/thin_units/shared_slot_bases.hpp"
#include "inferium/units/host/thin_units/thin_unit_registration.hpp"

namespace inferium::units {

inline constexpr std::string_view thin_family_a_source_path =
    "inferium/units/host/thin_units/slot_forwarding_and_array_holding_units_on_two_bases.cpp";

inline constexpr std::string_view hold_boxes_key = "inferium.host.hold_box_array";
inline constexpr std::string_view hold_scores_key = "inferium.host.hold_score_array";
inline constexpr std::string_view pass_frames_key = "inferium.host.pass_frame_slots";
inline constexpr std::string_view hold_ids_key = "inferium.host.hold_id_arrays";
inline constexpr std::string_view pass_arrays_key = "inferium.host.pass_array_slots";
inline constexpr std::string_view hold_points_key = "inferium.host.hold_keypoints";
inline constexpr std::string_view pass_values_key = "inferium.host.pass_value_slots";

inline constexpr std::string_view hold_boxes_description =
    "unit hold_boxes; about \"Keeps the last box array that was not empty, from run to run\"; input doubles "
    "boxes; output doubles held_boxes;";
inline constexpr std::string_view hold_scores_description =
    "unit hold_scores; about \"Holds the last score array that was not empty whole\"; input doubles scores; "
    "output doubles held_scores;";
inline constexpr std::string_view pass_frames_description =
    "unit pass_frames; about \"Forwards two frames unchanged, pair by pair\"; input frame_a; input frame_b; "
    "output out_a; output out_b;";
inline constexpr std::string_view hold_ids_description =
    "unit hold_ids; about \"Keeps the last id array that was not empty, run to run now\"; input doubles ids; "
    "output doubles held_ids;";
inline constexpr std::string_view pass_arrays_description =
    "unit pass_arrays; about \"Forwards arrays whole\"; input doubles a; input doubles b; output doubles "
    "out_a; output doubles out_b;";
inline constexpr std::string_view hold_points_description =
    "unit hold_points; about \"Holds the last point array that was not empty whole\"; input doubles points; "
    "output doubles held_points;";
inline constexpr std::string_view pass_values_description =
    "unit pass_values; about \"Forwards a number, a text\"; input int32 count; input text label; output "
    "int32 "
    "n_out; output text t_out;";

// The instance classes: an intermediate base and the unit instance interface, nothing else.
class hold_boxes_instance final : public array_holding_base, public virtual unit_instance {};
class hold_scores_instance final : public array_holding_base, public virtual unit_instance {};
class pass_frames_instance final : public slot_forwarding_base, public virtual unit_instance {};
class hold_ids_instance final : public array_holding_base, public virtual unit_instance {};
class pass_arrays_instance final : public slot_forwarding_base, public virtual unit_instance {};
class hold_points_instance final : public array_holding_base, public virtual unit_instance {};
class pass_values_instance final : public slot_forwarding_base, public virtual unit_instance {};

// The units' factories, in the order in which the start-up registration list registers them.
inline constexpr auto* make_hold_boxes_unit = &make_thin_unit<hold_boxes_instance, hold_boxes_description>;
inline constexpr auto* make_hold_scores_unit = &make_thin_unit<hold_scores_instance, hold_scores_description>;
inline constexpr auto* make_pass_frames_unit = &make_thin_unit<pass_frames_instance, pass_frames_description>;
inline constexpr auto* make_hold_ids_unit = &make_thin_unit<hold_ids_instance, hold_ids_description>;
inline constexpr auto* make_pass_arrays_unit = &make_thin_unit<pass_arrays_instance, pass_arrays_description>;
inline constexpr auto* make_hold_points_unit = &make_thin_unit<hold_points_instance, hold_points_description>;
inline constexpr auto* make_pass_values_unit = &make_thin_unit<pass_values_instance, pass_values_description>;

}  // namespace inferium::units
