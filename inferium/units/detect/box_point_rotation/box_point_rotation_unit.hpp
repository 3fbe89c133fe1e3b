#pragma once
// The box and point rotation unit: turns the boxes and points of two slots in place by a quarter
// turn, a half turn or three quarter turns. Absolute coordinates are divided by the frame size,
// turned and multiplied back, which only a square frame allows.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view box_point_rotation_key = "inferium.detect.box_point_quarter_turns";
inline constexpr std::string_view box_point_rotation_source_path =
    "inferium/units/detect/box_point_rotation/box_point_rotation_unit_turning_boxes_and_points_in_place.cpp";
inline constexpr std::string_view box_point_rotation_description =
    "unit box_point_quarter_turns; about \"Turns boxes and points in place by quarter turns; pixel "
    "coordinates need a square frame to be turned\"; int32 quarter_turn = 0; input doubles bbox; input "
    "doubles keypoints; bool normalised = 1; input doubles frame_sizes;";

// Slot names; the box and point slots are named as those of the detection concatenation unit.
inline constexpr std::string_view rotation_code_slot = "quarter_turn";
inline constexpr std::string_view detection_boxes_slot = "bbox";
inline constexpr std::string_view detection_points_slot = "keypoints";
inline constexpr std::string_view normalised_slot = "normalised";
inline constexpr std::string_view frame_size_slot = "frame_sizes";

class box_point_rotation_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

// Keeps nothing between runs: every run reads its slots by name.
class box_point_rotation_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_box_point_rotation_unit();

}  // namespace inferium::units
