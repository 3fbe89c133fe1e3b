#pragma once
// The overlap box tracker unit: follows the boxes of successive frames by overlap ratio and outputs,
// for every box in input order, the identifier of its track and the track's hit count.

#include <memory>
#include <string_view>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/detect/overlap_box_tracker.hpp"
#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view iou_box_tracker_key = "inferium.detect.iou_box_tracker";
inline constexpr std::string_view iou_box_tracker_source_path =
    "inferium/units/detect/overlap_box_tracker/overlap_box_tracker_unit_over_track_history_queue.cpp";
inline constexpr std::string_view iou_box_tracker_description =
    "unit iou_box_tracker; about \"Tracks boxes across frames\"; input doubles boxes; double "
    "iou_threshold = 0.5; int32 miss_limit = 3; input doubles scores; input doubles frame_shape; output "
    "doubles track_hits; output doubles track_ids;";
inline constexpr std::string_view iou_box_tracker_slot_names =
    "boxes, iou_threshold, miss_limit, scores, frame_shape, track_hits, track_ids";

class iou_box_tracker_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class iou_box_tracker_instance final : public port_list_base {
 public:
  iou_box_tracker_instance();
  // The check step: takes the overlap threshold and the miss limit.
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  const overlap_box_tracker& tracker() const { return tracker_; }

 private:
  slot_handle boxes, overlap_threshold, miss_limit, scores, unused, hit_counts, track_ids;
  overlap_box_tracker tracker_{source_base_name(iou_box_tracker_source_path)};
};

// The unit's factory; the start-up registration list registers it under the unit's key.
std::unique_ptr<processing_unit> make_iou_box_tracker_unit();

}  // namespace inferium::units
