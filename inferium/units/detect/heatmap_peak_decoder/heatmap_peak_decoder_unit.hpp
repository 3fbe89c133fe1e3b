#pragma once
// The heat-map peak decoder unit: turns the single-precision output map of a centre-point detector
// (5 or 8 channels: score, two sizes, two offsets and, with 8 channels, three attributes) into
// boxes, scores and attributes at the cells that are local maxima of the score above a threshold.
// A map with more than 30 such peaks yields no boxes at all.

#include <cstddef>
#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view heatmap_peak_decoder_key = "inferium.detect.f32_heatmap_peaks";
inline constexpr std::string_view heatmap_peak_decoder_source_path =
    "inferium/units/detect/heatmap_peak_decoder/heatmap_peak_decoder_unit_over_float_channel_maps.cpp";
inline constexpr std::string_view heatmap_peak_decoder_description =
    "unit f32_heatmap_peaks; about \"Decodes boxes, scores and three angles from the peaks of a 5 or "
    "8-channel single-precision centre-point output.\"; bool log_sizes = 0; float score_threshold = 0.3; "
    "input heatmap; bool relative_sizes = 0; double box_scale = 1; bool double_sizes = 0; input doubles "
    "frame_size; output doubles decoded_boxes; output doubles decoded_attrs; output doubles "
    "decoded_scores;";
inline constexpr std::string_view heatmap_peak_decoder_slot_names =
    "log_sizes,score_threshold,heatmap,relative_sizes,box_scale,double_sizes,frame_size,decoded_boxes,"
    "decoded_attrs,decoded_scores";

// More peaks than this empty all outputs.
inline constexpr std::size_t heatmap_decoder_peak_limit = 30;

class heatmap_peak_decoder_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class heatmap_peak_decoder_instance final : public port_list_base {
 public:
  heatmap_peak_decoder_instance();
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle log_sizes, score_threshold, heatmap, relative_sizes, box_scale, double_sizes, unused,
      decoded_boxes, decoded_attributes, decoded_scores;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_heatmap_peak_decoder_unit();

}  // namespace inferium::units
