#include "inferium/units/host/object_tracking/tracking_schedule.hpp"

#include <gtest/gtest.h>

namespace inferium::units {
namespace {

// A schedule whose object work is a plain count of objects: association adds one, tracking does
// nothing, collection loses objects when asked to.
struct schedule_harness {
  tracking_schedule schedule;
  int objects = 0;
  int associations = 0;
  int tracks = 0;
  bool lose_all = false;
  std::int32_t association_status = 0;
  std::vector<std::int32_t> places;
  tracking_steps steps{
      [this] { return objects > 0; },
      [this] { objects = 0; },
      [this] {
        ++associations;
        if (association_status < 0) return association_status;
        ++objects;
        return std::int32_t{0};
      },
      [this] {
        ++tracks;
        return std::int32_t{0};
      },
      [this] {
        const bool lost = lose_all && objects > 0;
        if (lose_all) objects = 0;
        return lost;
      },
      [] {},
      [this](std::int32_t place, bool, std::int32_t, std::int32_t, bool) { places.push_back(place); }};

  bool run(bool ready, bool boxes, double* ratio = nullptr) {
    double r = -1.0;
    bool request = false;
    EXPECT_EQ(schedule.run({false, ready, !boxes, false}, steps, r, request), 0);
    if (ratio) *ratio = r;
    return request;
  }
};

TEST(tracking_schedule, a_detection_pending_from_the_second_run_holds_the_request) {
  schedule_harness h;
  h.schedule.prepare({0, 5, 0}, true);
  double ratio = 0.0;
  EXPECT_TRUE(h.run(false, false, &ratio));  // the first run never marks a detection as pending
  EXPECT_EQ(ratio, 1.0);
  EXPECT_FALSE(h.schedule.detection_pending);
  EXPECT_FALSE(h.run(false, false, &ratio));  // requested, tiles not ready: pending
  EXPECT_EQ(ratio, 0.5);                      // the first run was a detection frame
  EXPECT_TRUE(h.schedule.detection_pending);
  EXPECT_FALSE(h.run(false, false));
  EXPECT_TRUE(h.schedule.detection_pending);
  EXPECT_EQ(h.schedule.detection_frame_count, 2u);
  // The tiles arrive with no boxes and no objects: one more detection frame, no request.
  EXPECT_FALSE(h.run(true, false));
  EXPECT_FALSE(h.schedule.detection_pending);
  EXPECT_EQ(h.schedule.detection_frame_count, 3u);
  EXPECT_EQ(h.schedule.frames_since_detection, 1);
  EXPECT_EQ(h.places.back(), fresh_and_empty_place);
}

TEST(tracking_schedule, a_fresh_empty_frame_for_this_frames_request_counts_twice) {
  schedule_harness h;
  h.schedule.prepare({0, 5, 0}, true);
  EXPECT_FALSE(h.run(true, false));
  EXPECT_EQ(h.schedule.detection_frame_count, 2u);
}

TEST(tracking_schedule, a_closed_gate_requests_unless_a_detection_is_pending) {
  schedule_harness h;
  h.schedule.prepare({0, 0, 0}, false);
  EXPECT_TRUE(h.run(false, false));
  EXPECT_FALSE(h.run(false, false));  // requested and not ready: pending, so no new request
  EXPECT_TRUE(h.run(true, true));     // arrived: request again
  EXPECT_EQ(h.associations, 0);       // the gate closes before any object work
  EXPECT_EQ(h.places, (std::vector<std::int32_t>{gate_closed_place, gate_closed_place, gate_closed_place}));
}

TEST(tracking_schedule, requests_after_fresh_detections) {
  // A fresh result for this very frame with no object lost: no request.
  schedule_harness now;
  now.schedule.prepare({1, 5, 0}, true);
  EXPECT_FALSE(now.run(true, true));
  EXPECT_EQ(now.associations, 1);
  EXPECT_EQ(now.tracks, 1);
  EXPECT_EQ(now.places.back(), tracked_place);

  // A fresh result of an earlier, pending request: a new request.
  schedule_harness earlier;
  earlier.schedule.prepare({1, 5, 0}, true);
  EXPECT_TRUE(earlier.run(false, false));
  EXPECT_FALSE(earlier.run(false, false));
  EXPECT_TRUE(earlier.schedule.detection_pending);
  EXPECT_TRUE(earlier.run(true, true));
  EXPECT_EQ(earlier.associations, 1);

  // Tracking goes on without detections until the frame limit passes or an object is lost.
  schedule_harness later;
  later.schedule.prepare({1, 3, 0}, true);
  EXPECT_FALSE(later.run(true, true));
  EXPECT_FALSE(later.run(false, false));
  EXPECT_FALSE(later.run(false, false));
  EXPECT_EQ(later.tracks, 3);
  later.lose_all = true;
  EXPECT_TRUE(later.run(false, false));
}

TEST(tracking_schedule, reset_writes_false_and_keeps_the_counters) {
  schedule_harness h;
  h.schedule.prepare({0, 5, 0}, true);
  h.run(false, false);
  const tracking_schedule before = h.schedule;
  double ratio = 0.0;
  bool request = true;
  EXPECT_EQ(h.schedule.run({true, true, false, false}, h.steps, ratio, request), 0);
  EXPECT_FALSE(request);
  EXPECT_FALSE(h.schedule.detect_requested);
  EXPECT_EQ(h.schedule.frame_count, before.frame_count + 1);
  EXPECT_EQ(h.schedule.detection_frame_count, before.detection_frame_count);
  EXPECT_EQ(h.schedule.detection_streak, before.detection_streak);
  EXPECT_EQ(h.schedule.frames_since_detection, before.frames_since_detection);
}

TEST(tracking_schedule, a_failed_association_ends_the_run_without_a_request) {
  schedule_harness h;
  h.schedule.prepare({0, 5, 0}, true);
  h.association_status = -3;
  double ratio = 0.0;
  bool request = true;
  EXPECT_EQ(h.schedule.run({false, true, false, false}, h.steps, ratio, request), -3);
  EXPECT_TRUE(request);  // left as it was
  EXPECT_TRUE(h.schedule.detect_requested);
  EXPECT_EQ(h.tracks, 0);
}

TEST(tracking_schedule, clear_drops_the_objects_when_a_detection_was_requested) {
  schedule_harness h;
  h.schedule.prepare({0, 5, 0}, true);
  h.run(true, true);
  ASSERT_EQ(h.objects, 1);
  double ratio = 0.0;
  bool request = false;
  h.schedule.detect_requested = true;
  EXPECT_EQ(h.schedule.run({false, false, true, true}, h.steps, ratio, request), 0);
  EXPECT_EQ(h.objects, 0);
}

}  // namespace
}  // namespace inferium::units
