#pragma once
// The heat-map peak box unit: decodes the half-precision output maps of a centre-point detector (a
// heat map and separate size, offset and attribute maps) into boxes, scores and three attributes at
// the local maxima of the heat map above a threshold.

#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view heatmap_peak_box_key = "inferium.detect.f16_heatmap_peak_box";
inline constexpr std::string_view heatmap_peak_box_source_path =
    "inferium/units/detect/heatmap_peak_box/heatmap_peak_box_unit_on_half_precision_centre_point_maps.cpp";
inline constexpr std::string_view heatmap_peak_box_description =
    "unit f16_heatmap_peak_box; about \"Decodes centre-point boxes, scores and angles from the "
    "half-precision output maps.\"; bool relative_size_map = 0; input heatmap_f16_in; input "
    "sizes_map_f16_in; input offset_map_in; input attr_map_in; float peak_score_floor = 0.3; double scale "
    "= 1; bool double_extents = 0; bool log_extents_on = 0; output doubles bbox; output doubles score; "
    "output doubles attrs_xy;";

// Slot names, in binding order.
inline constexpr std::string_view peak_box_relative_slot = "relative_size_map";
inline constexpr std::string_view peak_box_heatmap_slot = "heatmap_f16_in";
inline constexpr std::string_view peak_box_size_slot = "sizes_map_f16_in";
inline constexpr std::string_view peak_box_offset_slot = "offset_map_in";
inline constexpr std::string_view peak_box_attribute_slot = "attr_map_in";
inline constexpr std::string_view peak_box_threshold_slot = "peak_score_floor";
inline constexpr std::string_view peak_box_scale_slot = "scale";
inline constexpr std::string_view peak_box_doubling_slot = "double_extents";
inline constexpr std::string_view peak_box_exponential_slot = "log_extents_on";
inline constexpr std::string_view peak_box_boxes_slot = "bbox";
inline constexpr std::string_view peak_box_scores_slot = "score";
inline constexpr std::string_view peak_box_attributes_slot = "attrs_xy";

class heatmap_peak_box_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class heatmap_peak_box_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle relative, heatmap, size_map, offset_map, attribute_map, threshold, scale, doubling, exponential,
      out_boxes, out_scores, out_attributes;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_heatmap_peak_box_unit();

}  // namespace inferium::units
