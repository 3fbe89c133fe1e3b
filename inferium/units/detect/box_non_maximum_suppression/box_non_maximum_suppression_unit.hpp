#pragma once
// The box non-maximum suppression unit: thins scored candidate boxes by greedy suppression and
// emits the survivors, with their companion numbers and rows, from the largest box to the
// smallest. With suppression off it copies its inputs to its outputs.

#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view box_nms_key = "inferium.detect.greedy_box_suppressor";
inline constexpr std::string_view box_nms_source_path =
    "inferium/units/detect/box_non_maximum_suppression/box_non_maximum_suppression_unit_by_greedy_walk.cpp";
inline constexpr std::string_view box_nms_description =
    "unit greedy_box_suppressor; about \"Greedy suppression.\"; input doubles boxes; bool suppression = "
    "1; input doubles labels; input doubles points; input doubles frames; int32 max_count = 100; int32 "
    "point_width = 0; int32 feature_width = 0; double iou_threshold = 0.5; input doubles features; input "
    "doubles scores; input doubles image_sizes; output doubles kept_boxes; output doubles kept_labels; "
    "output doubles kept_points; output doubles kept_frames; output doubles kept_features; output doubles "
    "kept_scores;";
inline constexpr std::string_view box_nms_slot_names =
    "boxes, suppression, labels, points, frames, max_count, point_width, feature_width, iou_threshold, "
    "features, "
    "scores, image_sizes, kept_boxes, kept_labels, kept_points, kept_frames, kept_features, kept_scores";

class box_nms_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class box_nms_instance final : public port_list_base {
 public:
  box_nms_instance();
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle boxes, suppression_on, labels, points, frames, max_count, point_width, feature_width,
      overlap_threshold, features, scores, unused, kept_boxes, kept_labels, kept_points, kept_frames,
      kept_features, kept_scores;
};

}  // namespace inferium::units
