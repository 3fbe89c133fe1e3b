#pragma once
// The frame-by-frame schedule of the object-tracking unit: whether a frame's detections are fresh,
// when the tracked objects are associated and followed, and whether the next frame needs a new
// detection. The object work itself is handed in as steps, so the schedule is the same with or
// without frames.

#include <cstdint>
#include <functional>

namespace inferium::units {

struct tracking_limits {
  std::int32_t redetect_streak_limit = 0;
  std::int32_t tracking_frame_limit = 0;
  std::int32_t minimum_detection_streak = 0;
};

// What a frame brings: the reset and clear inputs, whether the detection tiles hold a result for
// this frame and whether any detection box arrived.
struct tracking_frame {
  bool reset = false;
  bool tiles_ready = false;
  bool boxes_empty = true;
  bool clear_objects = false;
};

// The object work of one frame.
struct tracking_steps {
  std::function<bool()> has_objects;
  std::function<void()> drop_objects;
  // Associates the fresh detections with the objects; a negative status ends the run.
  std::function<std::int32_t()> associate;
  // Follows every object through the frame; a negative status ends the run.
  std::function<std::int32_t()> track;
  // Writes the live objects into the outputs and removes the lost ones; true when any was lost.
  std::function<bool()> collect;
  // Empties the output arrays.
  std::function<void()> empty_outputs;
  // Trace of a decision: the place it was taken (a line of the schedule), the request, the streak,
  // the frames since the last detection and whether a new detection is wanted.
  std::function<void(std::int32_t place, bool request, std::int32_t streak, std::int32_t since, bool wanted)>
      trace;
};

// Places of the decision traces.
inline constexpr std::int32_t gate_closed_place = 349;
inline constexpr std::int32_t fresh_and_empty_place = 362;
inline constexpr std::int32_t nothing_to_track_place = 373;
inline constexpr std::int32_t tracked_place = 399;

struct tracking_schedule {
  std::uint64_t frame_count = 0;
  std::uint64_t detection_frame_count = 0;
  std::int32_t detection_streak = 0;
  std::int32_t frames_since_detection = 0;
  tracking_limits limits;
  bool redetect_wanted = false;
  bool detection_pending = false;
  bool detect_requested = false;

  // Counters to 0, the limits taken, the first request as given.
  void prepare(const tracking_limits& new_limits, bool initial_request);

  // One frame. ratio receives the share of frames that needed no detection (before this frame's
  // own detection counts); request receives the detect request for the next frame. Returns the
  // status of a failed association or tracking, else 0 (request then written).
  std::int32_t run(const tracking_frame& frame, const tracking_steps& steps, double& ratio, bool& request);
};

}  // namespace inferium::units
