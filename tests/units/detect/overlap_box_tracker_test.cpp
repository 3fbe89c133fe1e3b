#include "inferium/units/detect/overlap_box_tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace inferium::units {
namespace {

using values = std::vector<double>;

struct frame_result {
  values identifiers, hits;
};

class OverlapBoxTracker : public ::testing::Test {
 protected:
  frame_result frame(const values& boxes, const values& scores) {
    frame_result r;
    tracker.update(boxes, scores, boxes.size() / 4, r.identifiers, r.hits);
    return r;
  }
  overlap_box_tracker tracker{"overlap_box_tracker_test"};
};

TEST_F(OverlapBoxTracker, MatchedBoxesKeepTheirTrackAndCountHits) {
  tracker.configure(0.5, 3);
  frame_result first = frame({0, 0, 2, 2, 10, 10, 12, 12}, {0.9, 0.8});
  EXPECT_EQ(first.identifiers, (values{1, 2}));
  EXPECT_EQ(first.hits, (values{1, 1}));
  // Shifted by a tenth: ratio 3.8 / 4.2 > 0.5. The far box opens track 3.
  frame_result second = frame({10.1, 10, 12.1, 12, 0.1, 0, 2.1, 2, 50, 50, 51, 51}, {0.7, 0.6, 0.5});
  EXPECT_EQ(second.identifiers, (values{2, 1, 3}));
  EXPECT_EQ(second.hits, (values{2, 2, 1}));
  const track_history* history = tracker.history(1);
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ(history->front().box, (detection_box{0.1, 0, 2.1, 2}));
  EXPECT_DOUBLE_EQ(history->front().score, 0.6);
  EXPECT_DOUBLE_EQ(history->back().score, 0.9);
}

TEST_F(OverlapBoxTracker, ARatioEqualToTheThresholdDoesNotMatch) {
  tracker.configure(1.0 / 3.0, 3);
  frame({0, 0, 2, 2}, {0.9});
  // (1, 0, 3, 2) shares 2 of 6: exactly a third.
  EXPECT_EQ(frame({1, 0, 3, 2}, {0.9}).identifiers, (values{2}));
}

TEST_F(OverlapBoxTracker, BoxesOfOneFrameCanShareATrack) {
  tracker.configure(0.5, 3);
  // The second box matches the track the first one opened in the same frame.
  frame_result r = frame({0, 0, 2, 2, 0, 0, 2, 2.1}, {0.9, 0.8});
  EXPECT_EQ(r.identifiers, (values{1, 1}));
  EXPECT_EQ(r.hits, (values{1, 2}));
  r = frame({0, 0, 2, 2, 0, 0, 2, 2.1}, {0.9, 0.8});
  EXPECT_EQ(r.identifiers, (values{1, 1}));
  EXPECT_EQ(r.hits, (values{3, 4}));
  EXPECT_EQ(tracker.track_count(), 1u);
}

TEST_F(OverlapBoxTracker, TheOldestTrackTakesABoxBothOverlap) {
  tracker.configure(0.1, 3);
  frame({0, 0, 2, 2, 3, 0, 5, 2}, {0.9, 0.9});
  // (1, 0, 4, 2) overlaps both tracks by 1/4.
  EXPECT_EQ(frame({1, 0, 4, 2}, {0.9}).identifiers, (values{1}));
}

TEST_F(OverlapBoxTracker, TracksThatMissReachTheLimitAndGo) {
  struct limit_case {
    std::uint32_t configured, effective;
  };
  for (const limit_case& c : {limit_case{0, 1}, limit_case{2, 2}, limit_case{100, 7}}) {
    SCOPED_TRACE(c.configured);
    overlap_box_tracker t("overlap_box_tracker_test");
    t.configure(0.5, c.configured);
    EXPECT_EQ(t.miss_limit(), c.effective);
    values ids, hits;
    t.update({0, 0, 1, 1}, {0.9}, 1, ids, hits);
    for (std::uint32_t run = 1; run < c.effective; ++run) {
      t.update({}, {}, 0, ids, hits);
      EXPECT_EQ(t.track_count(), 1u) << "after " << run << " empty runs";
    }
    t.update({}, {}, 0, ids, hits);
    EXPECT_EQ(t.track_count(), 0u);
    EXPECT_EQ(ids, (values{1}));
  }
}

TEST_F(OverlapBoxTracker, ABoxWithoutScoreCountsAsAMiss) {
  tracker.configure(0.5, 1);
  // The track opened by a box of score 0 is gone in the same run, after its identifier was output.
  frame_result r = frame({0, 0, 1, 1}, {0.0});
  EXPECT_EQ(r.identifiers, (values{1}));
  EXPECT_EQ(r.hits, (values{1}));
  EXPECT_EQ(tracker.track_count(), 0u);
  // Identifiers are never reused.
  EXPECT_EQ(frame({0, 0, 1, 1}, {-0.5}).identifiers, (values{2}));
}

TEST_F(OverlapBoxTracker, BoxesWithoutAreaNeverMatchEachOther) {
  tracker.configure(0.5, 3);
  // Two equal boxes of no area: the ratio is not a number and matches nothing.
  EXPECT_EQ(frame({1, 1, 1, 3, 1, 1, 1, 3}, {0.9, 0.9}).identifiers, (values{1, 2}));
  EXPECT_TRUE(std::isnan(tracker_overlap_ratio({1, 1, 1, 3}, {1, 1, 1, 3})));
  EXPECT_EQ(tracker_overlap_ratio({1, 1, 1, 3}, {0, 0, 2, 2}), 0.0);
}

}  // namespace
}  // namespace inferium::units
