#pragma once
// The box track smoother unit: stabilises boxes from one frame to the next per track identifier, in
// one of three modes chosen by a text (hold, keypoint extent, keypoint-guided smoothing).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "inferium/units/detect/box_track_smoother.hpp"
#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view box_track_smoother_key = "inferium.detect.keypoint_box_smoother";
inline constexpr std::string_view box_track_smoother_source_path =
    "inferium/units/detect/box_track_smoother/box_track_smoother_unit_with_hold_width_and_guided_modes.cpp";
inline constexpr std::string_view box_track_smoother_description =
    "unit keypoint_box_smoother; about \"Holds, fits or smooths boxes by track\"; input doubles "
    "input_boxes; text smoothing_mode = \"hold_unchanged\"; double keypoint_weight = 0.5; input doubles "
    "keypoint_indices; input doubles keypoints; int32 keypoints_per_box = 0; double hold_overlap_ratio = "
    "0.5; input doubles track_ids; input doubles frame_times; output doubles smoothed_boxes;";
inline constexpr std::string_view box_track_smoother_slot_names =
    "input_boxes, smoothing_mode, keypoint_weight, keypoint_indices, keypoints, keypoints_per_box, "
    "hold_overlap_ratio, track_ids, frame_times, smoothed_boxes";

// The mode texts and their modes.
const std::map<std::string, std::int32_t, std::less<>>& box_smoother_mode_table();

class box_track_smoother_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class box_track_smoother_instance final : public port_list_base {
 public:
  box_track_smoother_instance();
  // The check step: fixes the mode and the overlap threshold.
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  const box_track_smoother& smoother() const { return smoother_; }

 private:
  slot_handle boxes, mode_text, keypoint_weight, keypoint_indices, keypoints, keypoints_per_box,
      overlap_threshold, track_ids, unused, smoothed;
  box_track_smoother smoother_{source_base_name(box_track_smoother_source_path)};
};

}  // namespace inferium::units
