#pragma once
// The object-tracking unit: keeps a list of tracked objects over a stream of frames. In a frame
// whose requested detections have arrived it associates them with its objects; in every frame it
// follows the objects with their patch trackers; it publishes the live objects and decides whether
// the next frame needs a detection.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/object_tracking/detection_association.hpp"
#include "inferium/units/host/object_tracking/tracking_schedule.hpp"

namespace inferium::units {

inline constexpr std::string_view object_tracking_key = "inferium.host.object_tracking_unit";
inline constexpr std::string_view object_tracking_source_path =
    "inferium/units/host/object_tracking/object_tracking_unit_following_detections_by_its_patch_trackers.cpp";
// The state code of the tiles slot while its tiles hold the current frame's detections.
inline constexpr std::int32_t tiles_ready_state = 2;

// The two tracking modes: templates kept from the detection (0) or renewed every frame (1).
inline constexpr std::string_view fixed_templates_name = "fixed_templates";
inline constexpr std::string_view adapt_templates_name = "adapt_templates";
static_assert(fixed_templates_name.size() == 15);
static_assert(adapt_templates_name.size() == 15);

// The tracking-mode names by their numbers, built at start-up; the unit reads its mode through it.
const std::unordered_map<std::string, std::int32_t, registry_key_hash>& tracking_mode_names();

class object_tracking_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class object_tracking_unit final : public port_list_base {
 public:
  object_tracking_unit();
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  const std::deque<tracked_object>& objects() const { return objects_; }
  const tracking_schedule& schedule() const { return schedule_; }

 private:
  unit_run_status associate_detections(unit_context& context);
  unit_run_status track_objects(unit_context& context);
  void write_outputs();

  slot_handle mode_slot_, limits_slot_, image_slot_, region_slot_, overlap_slot_, first_stride_slot_,
      second_stride_slot_, score_slot_, tracker_parameter_slot_, boxes_slot_, class_slot_, reset_slot_,
      ids_slot_, first_details_slot_, initial_request_slot_, tiles_slot_, second_details_slot_, scores_slot_,
      request_slot_, ids_out_slot_, first_out_slot_, second_out_slot_, boxes_out_slot_, scores_out_slot_,
      ratio_slot_, clear_slot_, min_streak_slot_;

  std::deque<tracked_object> objects_;
  tracking_schedule schedule_;
  std::int32_t tracker_parameter_ = 0;
  std::int32_t first_stride_ = 0;
  std::int32_t second_stride_ = 0;
  double overlap_threshold_ = 0.0;
  double score_threshold_ = 0.0;
  tracking_outputs outputs_;
};

}  // namespace inferium::units
