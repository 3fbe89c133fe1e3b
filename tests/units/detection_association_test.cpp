#include "inferium/units/host/object_tracking/detection_association.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <vector>

namespace inferium::units {
namespace {

// A frame of 160 x 120 grey pixels with textured squares of 16 pixels at the given corners.
cv::Mat frame_with_boxes(const std::vector<cv::Point>& corners) {
  cv::Mat frame(120, 160, CV_8UC1, cv::Scalar(100));
  cv::RNG rng(5);
  for (const cv::Point& corner : corners) {
    cv::Mat texture(16, 16, CV_8UC1);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
    texture.copyTo(frame(cv::Rect(corner.x, corner.y, 16, 16)));
  }
  return frame;
}

std::vector<double> normalised_box(cv::Point corner) {
  return {corner.x / 160.0, corner.y / 120.0, (corner.x + 16) / 160.0, (corner.y + 16) / 120.0};
}

// The tiles as the crop unit makes them: each box resized to 16 x 16, stacked by rows.
cv::Mat tiles_of(const cv::Mat& frame, const std::vector<cv::Point>& corners) {
  cv::Mat tiles(16 * static_cast<int>(std::max<std::size_t>(corners.size(), 1)), 16, CV_8UC1, cv::Scalar(0));
  for (std::size_t i = 0; i < corners.size(); ++i) {
    cv::Mat tile = tiles.rowRange(16 * static_cast<int>(i), 16 * static_cast<int>(i) + 16);
    cv::resize(frame(cv::Rect(corners[i].x, corners[i].y, 16, 16)), tile, cv::Size(16, 16), 0, 0,
               cv::INTER_NEAREST);
  }
  return tiles;
}

detection_arrays detections_at(const std::vector<cv::Point>& corners, const std::vector<std::int32_t>& ids,
                               const std::vector<double>& scores) {
  detection_arrays d;
  for (const cv::Point& corner : corners) {
    const std::vector<double> box = normalised_box(corner);
    d.boxes.insert(d.boxes.end(), box.begin(), box.end());
    d.first_details.insert(d.first_details.end(), {box[0], box[1]});
  }
  d.identifiers = ids;
  d.scores = scores;
  d.first_stride = 2;
  return d;
}

const association_settings settings{0.5, 0.3, 60, 0};

struct recorded_event {
  association_event event;
  std::int32_t identifier;
};

std::vector<recorded_event> associate(std::deque<tracked_object>& objects, const detection_arrays& d,
                                      const cv::Mat& tiles) {
  std::vector<recorded_event> events;
  associate_detection_arrays(objects, d, tiles, 16, 160, 120, settings,
                             [&](association_event e, std::int32_t id, double) {
                               events.push_back({e, id});
                             });
  return events;
}

TEST(detection_association, new_detections_go_to_the_front_and_matches_refresh) {
  const std::vector<cv::Point> corners{{10, 10}, {100, 60}};
  const cv::Mat frame = frame_with_boxes(corners);
  std::deque<tracked_object> objects;
  // Two new detections above the score threshold: the later one ends in front. A score equal to
  // the threshold creates nothing.
  associate(objects, detections_at({{10, 10}, {100, 60}, {50, 50}}, {1, 2, 3}, {0.9, 0.8, 0.3}),
            tiles_of(frame, {{10, 10}, {100, 60}, {50, 50}}));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].identifier, 2);
  EXPECT_EQ(objects[1].identifier, 1);
  EXPECT_EQ(objects[0].hit_count, 1);
  EXPECT_NE(objects[0].tracker, nullptr);

  // Identifier 1 again, far from its box: refreshed by identifier, not by overlap.
  const std::vector<recorded_event> events =
      associate(objects, detections_at({{120, 90}}, {1}, {0.4}), tiles_of(frame, {{120, 90}}));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1].identifier, 1);
  EXPECT_EQ(objects[1].hit_count, 2);
  EXPECT_EQ(objects[1].score, 0.4);
  EXPECT_EQ(objects[1].detection_box[0], 120 / 160.0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, association_event::refreshed);

  // A new identifier over object 2's box: refreshed by overlap.
  associate(objects, detections_at({{101, 61}}, {9}, {0.2}), tiles_of(frame, {{101, 61}}));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].identifier, 2);
  EXPECT_EQ(objects[0].hit_count, 2);
}

TEST(detection_association, a_repeated_identifier_refreshes_the_object_its_first_detection_made) {
  const cv::Mat frame = frame_with_boxes({{10, 10}, {100, 60}});
  std::deque<tracked_object> objects;
  associate(objects, detections_at({{10, 10}, {100, 60}}, {7, 7}, {0.9, 0.9}),
            tiles_of(frame, {{10, 10}, {100, 60}}));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].hit_count, 2);
  EXPECT_EQ(objects[0].detection_box[0], 100 / 160.0);
}

TEST(detection_association, stride_zero_and_boxes_without_area) {
  const cv::Mat frame = frame_with_boxes({{10, 10}});
  detection_arrays d = detections_at({{10, 10}}, {4}, {0.9});
  d.first_stride = 0;
  d.first_details.clear();
  EXPECT_TRUE(count_detections(d).consistent());
  std::deque<tracked_object> objects;
  associate(objects, d, tiles_of(frame, {{10, 10}}));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(objects[0].first_details.empty());

  detection_arrays flat = detections_at({{30, 30}}, {5}, {0.9});
  flat.boxes[2] = flat.boxes[0];  // no width
  EXPECT_TRUE(associate(objects, flat, tiles_of(frame, {{30, 30}})).empty());
  EXPECT_EQ(objects.size(), 1u);
}

TEST(detection_association, counts_per_array) {
  detection_arrays d = detections_at({{10, 10}, {20, 20}}, {1, 2}, {0.5});
  detection_counts counts = count_detections(d);
  EXPECT_EQ(counts.boxes, 2u);
  EXPECT_EQ(counts.scores, 1u);
  EXPECT_EQ(counts.first, 2u);
  EXPECT_FALSE(counts.consistent());
  d.boxes.push_back(0.5);  // a partial fifth value counts no box
  EXPECT_EQ(count_detections(d).boxes, 2u);
}

TEST(detection_association, overlap_ratio_by_hand) {
  EXPECT_DOUBLE_EQ(overlap_ratio({0, 0, 2, 2}, {1, 1, 3, 3}), 1.0 / 7.0);
  EXPECT_EQ(overlap_ratio({0, 0, 1, 1}, {1, 0, 2, 1}), 0.0);
  EXPECT_DOUBLE_EQ(overlap_ratio({0, 0, 4, 4}, {1, 1, 2, 2}), 1.0 / 16.0);
  EXPECT_EQ(overlap_ratio({0, 0, 0, 0}, {0, 0, 0, 0}), 0.0);
  EXPECT_DOUBLE_EQ(safe_ratio(1.0, 0.0), 1e9);
  EXPECT_DOUBLE_EQ(safe_int_ratio(-2, -1e-12), 2e9);
  EXPECT_DOUBLE_EQ(safe_ratio(3.0, 4.0), 0.75);
}

TEST(detection_association, objects_follow_their_boxes_and_collect_with_offsets) {
  std::vector<cv::Point> corners{{20, 20}, {100, 70}};
  cv::Mat frame = frame_with_boxes(corners);
  std::deque<tracked_object> objects;
  associate(objects, detections_at(corners, {3, -1}, {0.9, 0.9}), tiles_of(frame, corners));
  ASSERT_EQ(objects.size(), 2u);
  for (int t = 0; t < 30; ++t) {
    // Both boxes move one pixel right and down per frame; windows stay around the detection boxes.
    frame = frame_with_boxes({{20 + t / 2, 20 + t / 3}, {100 - t / 2, 70 - t / 3}});
    int traces = 0;
    track_object_list(objects, frame, [&](const tracked_object&, bool newly_lost) {
      EXPECT_FALSE(newly_lost);
      ++traces;
    });
    EXPECT_EQ(traces, 2);
    tracking_outputs outputs;
    EXPECT_FALSE(collect_tracked_objects(objects, outputs)) << t;
    ASSERT_EQ(outputs.identifiers.size(), 2u);
    // Front first: the object of identifier -1 (read as unsigned) was created last.
    EXPECT_EQ(outputs.identifiers[0], 4294967295.0);
    EXPECT_EQ(outputs.identifiers[1], 3.0);
    EXPECT_DOUBLE_EQ(outputs.boxes[4], (20 + t / 2) / 160.0) << t;
    EXPECT_DOUBLE_EQ(outputs.boxes[5], (20 + t / 3) / 120.0) << t;
    EXPECT_DOUBLE_EQ(outputs.boxes[0], (100 - t / 2) / 160.0) << t;
    // First details move with the offsets: x at even places, y at odd ones.
    EXPECT_NEAR(outputs.first_details[2], (20 + t / 2) / 160.0, 1e-12);
    EXPECT_NEAR(outputs.first_details[3], (20 + t / 3) / 120.0, 1e-12);
  }
  // The boxes vanish: both objects are lost, reported once and removed.
  const cv::Mat empty(120, 160, CV_8UC1, cv::Scalar(100));
  int newly = 0;
  track_object_list(objects, empty, [&](const tracked_object&, bool newly_lost) { newly += newly_lost; });
  EXPECT_EQ(newly, 2);
  tracking_outputs outputs;
  EXPECT_TRUE(collect_tracked_objects(objects, outputs));
  EXPECT_TRUE(objects.empty());
  EXPECT_TRUE(outputs.identifiers.empty());
}

}  // namespace
}  // namespace inferium::units
