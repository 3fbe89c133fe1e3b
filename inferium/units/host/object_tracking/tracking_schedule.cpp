/*
 * Decides for each frame whether detections are associated, whether objects are followed and
 * whether the next frame should bring a detection. After the counters are updated, a frame ends at
 * the reset, at the gate, with nothing to track, or after the object steps. The request it ends
 * with is kept in detect_requested, from which the next run starts.
 */
#include "inferium/units/host/object_tracking/tracking_schedule.hpp"

#include "inferium/units/host/object_tracking/detection_association.hpp"

namespace inferium::units {

void tracking_schedule::prepare(const tracking_limits& new_limits, bool initial_request) {
  frame_count = 0;
  detection_frame_count = 0;
  detection_streak = 0;
  frames_since_detection = 0;
  limits = new_limits;
  redetect_wanted = false;
  detection_pending = false;
  detect_requested = initial_request;
}

std::int32_t tracking_schedule::run(const tracking_frame& frame, const tracking_steps& steps, double& ratio,
                                    bool& request) {
  frame_count += 1;
  // In frame 10, after 2 detection frames, the ratio is (10 - 2) / 10 = 0.8.
  ratio =
      safe_ratio(static_cast<double>(frame_count - detection_frame_count), static_cast<double>(frame_count));
  if (frame.reset) {
    request = false;
    detect_requested = false;
    return 0;
  }
  if (steps.empty_outputs) steps.empty_outputs();

  // Must be taken before detection_pending is updated, or tiles that end a wait would not count as
  // fresh.
  const bool fresh = (detect_requested || detection_pending) && frame.tiles_ready;
  if (frame_count > 1) {
    detection_pending = detection_pending ? !frame.tiles_ready : (detect_requested && !frame.tiles_ready);
  }
  if (detect_requested) {
    frames_since_detection = 1;
    detection_streak += 1;
    detection_frame_count += 1;
  } else {
    frames_since_detection += 1;
    detection_streak = 0;
  }

  auto finish = [&](bool value) {
    request = value;
    detect_requested = value;
    return 0;
  };
  auto trace = [&](std::int32_t place, bool value) {
    if (steps.trace) steps.trace(place, value, detection_streak, frames_since_detection, redetect_wanted);
  };

  // With a frame limit of 10, counts 1 to 10 pass and 11 closes the gate.
  const bool gate_open = limits.tracking_frame_limit != 0 &&
                         frames_since_detection <= limits.tracking_frame_limit &&
                         detection_streak >= limits.minimum_detection_streak;
  if (!gate_open) {
    const bool value = !detection_pending;
    trace(gate_closed_place, value);
    return finish(value);
  }

  const bool has_objects = steps.has_objects && steps.has_objects();
  if (!has_objects && !(!frame.boxes_empty && fresh)) {
    if (frame.boxes_empty && fresh) {
      redetect_wanted = false;
      frames_since_detection = 1;
      detection_frame_count += 1;
      trace(fresh_and_empty_place, false);
      return finish(false);
    }
    const bool value = (frame_count == 1 || redetect_wanted) && !detection_pending;
    if (frames_since_detection > limits.tracking_frame_limit) detection_streak = 0;
    trace(nothing_to_track_place, value);
    return finish(value);
  }

  if (frame.clear_objects && detect_requested && steps.drop_objects) steps.drop_objects();
  // Association comes before tracking, so new objects are followed in the same frame.
  if (!frame.boxes_empty && fresh && steps.associate) {
    if (std::int32_t status = steps.associate(); status < 0) return status;
  }
  if (steps.track) {
    if (std::int32_t status = steps.track(); status < 0) return status;
  }
  const bool lost = steps.collect && steps.collect();
  // With a limit of 2, a loss at streak 2 sets the flag and one at streak 3 does not; without a
  // loss only streak 0 sets it.
  redetect_wanted = detection_streak <= (lost ? limits.redetect_streak_limit : 0);
  const bool value =
      !detection_pending &&
      (lost || (fresh ? redetect_wanted : frames_since_detection > limits.tracking_frame_limit));
  trace(tracked_place, value);
  return finish(value);
}

}  // namespace inferium::units
