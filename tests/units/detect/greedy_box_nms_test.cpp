/*
 * Holds greedy_box_nms to three references: results worked out by hand, OpenCV's NMSBoxes and the
 * engine's own box suppression operation. Kept boxes are compared as index lists, so their order
 * counts as well as their membership. The random cases share one generator, whose coordinates and
 * scores are exact in single precision and whose scores differ, so that the double function and
 * its float references see the same numbers and rank them the same way.
 */
#include "inferium/units/detect/greedy_box_nms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/dnn/dnn.hpp>
#include <random>
#include <vector>

#include "inferium/ops/detection/box_suppression_ops.hpp"
#include "inferium/units/detect/box_geometry.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::units {
namespace {

using index_list = std::vector<std::size_t>;

// Boxes x1 y1 x2 y2: 0 and 1 overlap by 1/3, 2 lies inside 0 (ratio 1/2), 3 repeats 0, 4 lies apart.
const std::vector<double> hand_boxes{0, 0, 2, 2, 1, 0, 3, 2, 0, 0, 1, 2, 0, 0, 2, 2, 10, 10, 12, 12};
// The walk visits 0, 1, 2, 4, 3: box 4 with 0.5 comes before box 3 with 0.3, which is why 4
// precedes 3 when both stay.
const std::vector<double> hand_scores{0.9, 0.8, 0.7, 0.3, 0.5};

// Each pair is measured in both argument orders, since neither function may depend on which box
// comes first. In the first case two boxes of area 4 share 1, so the ratio is 1 / (4 + 4 - 1) =
// 1/7.
TEST(BoxOverlap, RatiosOfHandWorkedBoxes) {
  struct overlap_case {
    detection_box a, b;
    double shared, ratio;
  };
  const overlap_case cases[] = {
      {{0, 0, 2, 2}, {1, 1, 3, 3}, 1.0, 1.0 / 7.0},
      {{0, 0, 1, 1}, {1, 0, 2, 1}, 0.0, 0.0},  // touching edges share nothing
      {{0, 0, 4, 4}, {1, 1, 2, 2}, 1.0, 1.0 / 16.0},
      {{0, 0, 2, 2}, {0, 0, 2, 2}, 4.0, 1.0},
      {{0, 0, 1, 1}, {5, 5, 6, 6}, 0.0, 0.0},
  };
  for (const overlap_case& c : cases) {
    EXPECT_DOUBLE_EQ(box_intersection_area(c.a, c.b), c.shared);
    EXPECT_DOUBLE_EQ(box_intersection_area(c.b, c.a), c.shared);
    EXPECT_DOUBLE_EQ(box_overlap_ratio(c.a, c.b), c.ratio);
    EXPECT_DOUBLE_EQ(box_overlap_ratio(c.b, c.a), c.ratio);
  }
}

TEST(GreedyBoxNms, HandWorkedCases) {
  struct nms_case {
    std::int32_t maximum;
    double threshold;
    index_list kept;
  };
  const nms_case cases[] = {
      {10, 0.4, {0, 1, 4}},     // 2 (1/2) and 3 (1) fall to 0
      {10, 0.5, {0, 1, 2, 4}},  // a ratio equal to the threshold keeps the box
      {10, 0.3, {0, 4}},        // 1 (1/3) falls to 0 as well
      {2, 0.4, {0, 1}},
      {0, 0.4, {0}},         // the walk stops after the first candidate
      {-1, 0.4, {0, 1, 4}},  // a negative maximum sets no limit
      {std::numeric_limits<std::int32_t>::max(), 0.4, {0, 1, 4}},
      {10, 1.0, {0, 1, 2, 4, 3}},  // in score order
  };
  for (const nms_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "maximum " << c.maximum << " threshold " << c.threshold);
    EXPECT_EQ(greedy_box_nms(hand_scores, hand_boxes.data(), c.maximum, c.threshold), c.kept);
  }
}

TEST(GreedyBoxNms, NoScoresKeepNothingAndUnorderedScoresRankLast) {
  // No scores means no boxes either, so the null pointer must not be read.
  EXPECT_TRUE(greedy_box_nms({}, nullptr, 5, 0.5).empty());
  // A score that is not a number goes after every other; equal scores keep their index order.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A plain greater-than on NaN is no valid sort order, so NaN scores need a rank of their own: 4
  // leads with 0.9, then 1 and 2 tie, then come 0 and 3.
  const std::vector<double> scores{nan, 0.5, 0.5, nan, 0.9};
  const std::vector<double> apart{0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 1, 6, 0, 7, 1, 8, 0, 9, 1};
  EXPECT_EQ(greedy_box_nms(scores, apart.data(), -1, 0.5), (index_list{4, 1, 2, 0, 3}));
}

// Random boxes on a grid of eighths (exact in single precision) with distinct scores.
struct random_detections {
  std::vector<double> boxes;
  std::vector<double> scores;
};

// Corners run from 0 to 20 and sides from 0.5 to 10, so no box lacks area. The shuffled ranks give
// each box its own score, and the added 1 keeps the lowest above 0, because NMSBoxes passes over
// scores that do not exceed its score threshold of 0.
random_detections make_random_detections(std::uint32_t seed, std::size_t count) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> corner(0, 160);
  std::uniform_int_distribution<int> extent(4, 80);
  random_detections d;
  std::vector<int> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), engine);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = corner(engine) / 8.0, y = corner(engine) / 8.0;
    d.boxes.insert(d.boxes.end(), {x, y, x + extent(engine) / 8.0, y + extent(engine) / 8.0});
    d.scores.push_back((order[i] + 1) / 1024.0);
  }
  return d;
}

TEST(GreedyBoxNms, AgreesWithOpenCvNmsBoxes) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    const random_detections d = make_random_detections(seed, 60);
    std::vector<cv::Rect2d> rects;
    for (std::size_t i = 0; i < d.scores.size(); ++i) {
      const double* b = &d.boxes[4 * i];
      // Rect2d wants width and height instead of the far corner; differences of eighths are exact.
      rects.emplace_back(b[0], b[1], b[2] - b[0], b[3] - b[1]);
    }
    const std::vector<float> scores(d.scores.begin(), d.scores.end());
    // A float threshold hands both functions the same value, where 0.1 as a double would differ
    // from 0.1f.
    for (float threshold : {0.1f, 0.3f, 0.5f, 0.7f}) {
      std::vector<int> expected;
      cv::dnn::NMSBoxes(rects, scores, 0.0f, threshold, expected);
      const index_list kept = greedy_box_nms(d.scores, d.boxes.data(), -1, threshold);
      EXPECT_EQ(kept, index_list(expected.begin(), expected.end())) << "seed " << seed << " at " << threshold;
    }
  }
}

TEST(GreedyBoxNms, AgreesWithTheEngineBoxSuppression) {
  using namespace inferium::testing;
  const auto any_f32 = [] { return input_of(core::element_type_f32, core::partial_shape_from_text("...")); };
  // Element types are fixed but shapes are left open, so the one node accepts both scalars and
  // tables in the evaluations below.
  const auto node = ops::make_box_suppression_op(
      any_f32(), any_f32(), input_of(core::element_type_i64, core::partial_shape_from_text("...")), any_f32(),
      any_f32());
  for (std::uint32_t seed : {4u, 5u}) {
    const random_detections d = make_random_detections(seed, 40);
    const std::size_t n = d.scores.size();
    // The operation takes corner boxes as y1 x1 y2 x2.
    std::vector<float> boxes;
    for (std::size_t i = 0; i < n; ++i) {
      const double* b = &d.boxes[4 * i];
      boxes.insert(boxes.end(), {static_cast<float>(b[1]), static_cast<float>(b[0]), static_cast<float>(b[3]),
                                 static_cast<float>(b[2])});
    }
    const std::vector<float> scores(d.scores.begin(), d.scores.end());
    // With 40 boxes, a maximum of 5 can cut the list short and 100 cannot.
    for (std::int64_t maximum : {std::int64_t{5}, std::int64_t{100}}) {
      for (float threshold : {0.25f, 0.5f}) {
        graph::tensor_list inputs{tensor_of<float>(core::element_type_f32, {1, n, 4}, boxes),
                                  tensor_of<float>(core::element_type_f32, {1, 1, n}, scores),
                                  tensor_of<std::int64_t>(core::element_type_i64, {}, {maximum}),
                                  tensor_of<float>(core::element_type_f32, {}, {threshold}),
                                  tensor_of<float>(core::element_type_f32, {}, {-1.0f})};
        graph::tensor_list outputs{
            core::tensor_handle_allocate(core::element_type_i64, {}, core::make_default_allocator())};
        ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
        const std::vector<std::int64_t> rows = values_of<std::int64_t>(outputs[0]);
        index_list expected;
        // Each row is a triple with the box index last; a row with a negative index names no box
        // and is skipped.
        for (std::size_t r = 0; r + 2 < rows.size(); r += 3) {
          if (rows[r + 2] >= 0) expected.push_back(static_cast<std::size_t>(rows[r + 2]));
        }
        EXPECT_EQ(greedy_box_nms(d.scores, d.boxes.data(), static_cast<std::int32_t>(maximum), threshold),
                  expected)
            << "seed " << seed << " maximum " << maximum << " threshold " << threshold;
      }
    }
  }
}

}  // namespace
}  // namespace inferium::units
