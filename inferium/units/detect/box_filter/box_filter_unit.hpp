#pragma once
// The box filter unit: removes the boxes whose score or height is below a minimum and copies the
// others, in their input order, with their companion numbers and rows.

#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view box_filter_key = "inferium.detect.box_threshold_filter";
inline constexpr std::string_view box_filter_source_path =
    "inferium/units/detect/box_filter/box_filter_unit_by_minimum_score_and_height_with_companion_rows.cpp";
inline constexpr std::string_view box_filter_description =
    "unit box_threshold_filter; about \"Drops weak boxes\"; input doubles boxes; text box_format = "
    "\"xyxy\"; input doubles labels; input doubles points; input doubles frames; double min_box_height; "
    "double min_score; int32 point_width; int32 feature_width; input doubles features; input doubles "
    "scores; input doubles image_size; output doubles kept_boxes; output doubles kept_labels; output "
    "doubles kept_points; output doubles kept_frames; output doubles kept_features; output doubles "
    "kept_scores;";
inline constexpr std::string_view box_filter_slot_names =
    "boxes,box_format,labels,points,frames,min_box_height,min_score,point_width,feature_width,features,"
    "scores,"
    "image_size,kept_boxes,kept_labels,kept_points,kept_frames,kept_features,kept_scores";
// The one box layout the filter reads: corners x1, y1, x2, y2.
inline constexpr std::string_view box_filter_format = "xyxy";

class box_filter_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class box_filter_instance final : public port_list_base {
 public:
  box_filter_instance();
  // The check step: the box format must be the one the filter reads.
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle boxes, box_format, labels, points, frames, min_height, min_score, point_width, feature_width,
      features, scores, unused, kept_boxes, kept_labels, kept_points, kept_frames, kept_features, kept_scores;
};

}  // namespace inferium::units
