#pragma once
// The detection concatenation unit: packs boxes, points and two further arrays into one array,
// headed by the length of the first further array: |S|, B, S, T, P.

#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view detection_concat_key = "inferium.detect.detection_pack";
inline constexpr std::string_view detection_concat_source_path =
    "inferium/units/detect/detection_concatenation/detection_concatenation_unit_with_count_head.cpp";
inline constexpr std::string_view detection_concat_description =
    "unit detection_pack; about \"Packs boxes, points and two arrays after their count.\"; input doubles "
    "bbox; input doubles keypoints; input doubles class_list; input doubles score; output doubles packed;";

inline constexpr std::string_view concat_boxes_slot = "bbox";
inline constexpr std::string_view concat_points_slot = "keypoints";
inline constexpr std::string_view concat_first_slot = "class_list";
inline constexpr std::string_view concat_second_slot = "score";
inline constexpr std::string_view concat_output_slot = "packed";

class detection_concat_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class detection_concat_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle boxes, points, first, second, output;
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_detection_concat_unit();

}  // namespace inferium::units
