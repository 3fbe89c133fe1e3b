#include "inferium/ops/reference/box_suppression_kernel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

using layout = suppression_box_layout;

struct row {
  std::int64_t batch, class_index, box;
  float score;
};

std::vector<row> rows_of(const std::vector<box_suppression_selection>& s) {
  std::vector<row> r;
  for (const auto& x : s) r.push_back({x.batch, x.class_index, x.box, x.score});
  return r;
}

void expect_rows(const std::vector<box_suppression_selection>& got, const std::vector<row>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(got[i].batch, want[i].batch);
    EXPECT_EQ(got[i].class_index, want[i].class_index);
    EXPECT_EQ(got[i].box, want[i].box);
    EXPECT_FLOAT_EQ(got[i].score, want[i].score);
  }
}

TEST(BoxSuppressionKernel, AxisAlignedOverlapRatios) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct pair_case {
    const char* what;
    layout l;
    std::vector<float> a, b;
    double expected;
  };
  // Corner boxes are y1, x1, y2, x2; centre boxes x, y, width, height.
  const pair_case cases[] = {
      {"half overlap along x", layout::corner, {0, 0, 2, 2}, {0, 1, 2, 3}, 2.0 / 6.0},
      {"inside", layout::corner, {0, 0, 2, 2}, {0, 0, 2, 1}, 0.5},
      {"identical", layout::corner, {0, 0, 2, 2}, {0, 0, 2, 2}, 1.0},
      {"edges touch", layout::corner, {0, 0, 2, 1}, {0, 1, 2, 3}, 0.0},
      {"apart", layout::corner, {0, 0, 1, 1}, {5, 5, 6, 6}, 0.0},
      {"corners given the other way round", layout::corner, {2, 2, 0, 0}, {2, 3, 0, 1}, 2.0 / 6.0},
      {"mixed corner order", layout::corner, {0, 2, 2, 0}, {2, 1, 0, 3}, 2.0 / 6.0},
      {"diagonal quarter", layout::corner, {0, 0, 2, 2}, {1, 1, 3, 3}, 1.0 / 7.0},
      {"zero-area box", layout::corner, {0, 0, 0, 2}, {0, 0, 2, 2}, 0.0},
      {"both zero area", layout::corner, {1, 1, 1, 1}, {1, 1, 1, 1}, 0.0},
      {"not a number", layout::corner, {nan, 0, 2, 2}, {0, 0, 2, 2}, 0.0},
      {"centre: half overlap", layout::center, {1, 1, 2, 2}, {2, 1, 2, 2}, 2.0 / 6.0},
      {"centre: inside", layout::center, {1, 1, 2, 2}, {0.5f, 1, 1, 2}, 0.5},
      {"centre: negative sizes", layout::center, {1, 1, -2, -2}, {2, 1, 2, -2}, 2.0 / 6.0},
      {"centre: zero width", layout::center, {1, 1, 0, 2}, {1, 1, 2, 2}, 0.0},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(suppression_overlap_ratio(c.a.data(), c.b.data(), c.l), c.expected);
    EXPECT_DOUBLE_EQ(suppression_overlap_ratio(c.b.data(), c.a.data(), c.l), c.expected);
  }
}

// A rectangle x, y, width, height, angle; a point is inside when, turned back into the
// rectangle's own axes, it lies within half the width and half the height of the centre.
struct turned_rectangle {
  double x, y, half_w, half_h, c, s;
  turned_rectangle(const std::vector<float>& r, bool clockwise)
      : x(r[0]), y(r[1]), half_w(r[2] / 2.0), half_h(r[3] / 2.0) {
    const double angle = clockwise ? r[4] : -r[4];
    c = std::cos(angle);
    s = std::sin(angle);
  }
  bool holds(double px, double py) const {
    const double dx = px - x, dy = py - y;
    return std::fabs(dx * c + dy * s) <= half_w && std::fabs(-dx * s + dy * c) <= half_h;
  }
};

// Intersection over union by counting the centres of a fine grid of cells inside each rectangle.
double sampled_ratio(const std::vector<float>& a, const std::vector<float>& b, bool clockwise) {
  const turned_rectangle ra(a, clockwise), rb(b, clockwise);
  const double lo = -3.5, hi = 3.5;
  const int n = 1400;
  const double step = (hi - lo) / n;
  long in_a = 0, in_b = 0, both = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = lo + (i + 0.5) * step, y = lo + (j + 0.5) * step;
      const bool pa = ra.holds(x, y), pb = rb.holds(x, y);
      in_a += pa;
      in_b += pb;
      both += pa && pb;
    }
  }
  return static_cast<double>(both) / static_cast<double>(in_a + in_b - both);
}

TEST(BoxSuppressionKernel, RotatedOverlapRatios) {
  const double pi = std::acos(-1.0);
  const float quarter = static_cast<float>(pi / 4), half = static_cast<float>(pi / 2);
  auto ratio = [](const std::vector<float>& a, const std::vector<float>& b, bool clockwise = true) {
    return suppression_overlap_ratio(a.data(), b.data(), layout::rotated, clockwise);
  };
  // Two side-2 squares on one centre, one turned by 45 degrees: the octagon 8 (sqrt 2 - 1) over
  // the union 8 - that, which is 1 / sqrt 2.
  EXPECT_NEAR(ratio({0, 0, 2, 2, 0}, {0, 0, 2, 2, quarter}), 1.0 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(ratio({0, 0, 2, 2, quarter}, {0, 0, 2, 2, 0}, false), 1.0 / std::sqrt(2.0), 1e-6);
  // A 4 x 2 rectangle and the same turned a quarter: a 2 x 2 common square, 4 / 12.
  EXPECT_NEAR(ratio({0, 0, 4, 2, 0}, {0, 0, 4, 2, half}), 1.0 / 3.0, 1e-6);
  // Unturned rectangles match the axis-aligned centre form.
  EXPECT_NEAR(ratio({1, 1, 2, 2, 0}, {2, 1, 2, 2, 0}), 2.0 / 6.0, 1e-12);
  EXPECT_NEAR(ratio({0, 0, 2, 2, 0}, {0, 0, 2, 2, 0}), 1.0, 1e-12);
  EXPECT_EQ(ratio({0, 0, 2, 2, 0}, {5, 5, 2, 2, 0.3f}), 0.0);
  EXPECT_EQ(ratio({0, 0, 0, 2, 0.3f}, {0, 0, 2, 2, 0}), 0.0);
  EXPECT_EQ(ratio({0, 0, std::numeric_limits<float>::infinity(), 2, 0}, {0, 0, 2, 2, 0}), 0.0);
  EXPECT_EQ(ratio({0, 0, 2, 2, std::numeric_limits<float>::quiet_NaN()}, {0, 0, 2, 2, 0}), 0.0);
  // Direction of the angle: a long thin bar turned by +45 degrees runs towards (1, 1) when a
  // positive angle turns x towards y, and towards (1, -1) otherwise.
  // The 0.2-wide bar covers the 0.2 x 0.2 spot on (1, 1) but for two corner triangles with legs
  // 0.2 - 0.1 sqrt 2.
  const std::vector<float> bar{0, 0, 4, 0.2f, quarter}, spot{1, 1, 0.2f, 0.2f, 0};
  const double leg = 0.2 - 0.1 * std::sqrt(2.0);
  const double common = 0.04 - leg * leg;
  EXPECT_NEAR(ratio(bar, spot, true), common / (0.8 + 0.04 - common), 1e-5);
  EXPECT_EQ(ratio(bar, spot, false), 0.0);
  // Random pairs against the sampled area.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> centre(-1.0f, 1.0f), size(0.5f, 3.0f), angle(-3.2f, 3.2f);
  int overlapping = 0;
  for (int k = 0; k < 12; ++k) {
    const std::vector<float> a{centre(gen), centre(gen), size(gen), size(gen), angle(gen)};
    const std::vector<float> b{centre(gen), centre(gen), size(gen), size(gen), angle(gen)};
    for (bool clockwise : {true, false}) {
      SCOPED_TRACE("pair " + std::to_string(k) + (clockwise ? " clockwise" : " counter-clockwise"));
      const double got = ratio(a, b, clockwise);
      EXPECT_NEAR(got, sampled_ratio(a, b, clockwise), 0.01);
      overlapping += got > 0.1 ? 1 : 0;
    }
  }
  EXPECT_GE(overlapping, 8);  // the pairs do overlap, so the comparison means something
}

// One batch and class of corner boxes: 0 and 1 overlap by 1/3, 2 lies inside 0 (ratio 1/2, and
// touches 1), 3 repeats 0, 4 and 5 lie apart from everything.
const std::vector<float> hand_boxes{0, 0, 2, 2, 0,  1,  2,  3,  0,  0, 2,  1,
                                    0, 0, 2, 2, 10, 10, 12, 12, 20, 0, 21, 1};
const std::vector<float> hand_scores{0.9f, 0.8f, 0.7f, 0.15f, 0.2f, 0.6f};

std::vector<box_suppression_selection> run_hand(box_suppression_settings s,
                                                const std::vector<float>& boxes = hand_boxes) {
  return box_suppression_select(boxes.data(), hand_scores.data(), {1, 1, 6}, s);
}

TEST(BoxSuppressionKernel, HardSuppressionOfHandMadeBoxes) {
  struct hard_case {
    const char* what;
    std::int64_t max;
    float overlap, score;
    std::vector<std::int64_t> kept;  // box indices in output order
  };
  const hard_case cases[] = {
      // Score order 0 1 2 5 4 3: 2 (1/2 with 0) and 3 (1 with 0) are suppressed at 0.4.
      {"overlap above 0.4 suppresses", 10, 0.4f, 0.0f, {0, 1, 5, 4}},
      // A ratio equal to the threshold does not suppress.
      {"ratio equal to the threshold", 10, 0.5f, 0.0f, {0, 1, 2, 5, 4}},
      {"low threshold", 10, 0.3f, 0.0f, {0, 5, 4}},
      {"threshold 1 keeps every box", 10, 1.0f, 0.0f, {0, 1, 2, 5, 4, 3}},
      // The score threshold is strict: 0.2 itself is out.
      {"score threshold", 10, 0.4f, 0.2f, {0, 1, 5}},
      {"score threshold below all", 10, 0.4f, -1.0f, {0, 1, 5, 4}},
      {"largest count", 2, 0.4f, 0.0f, {0, 1}},
      {"count of one", 1, 0.4f, 0.0f, {0}},
      {"count 0", 0, 0.4f, 0.0f, {}},
      {"negative count", -3, 0.4f, 0.0f, {}},
      {"threshold above every score", 10, 0.4f, 0.95f, {}},
  };
  for (const hard_case& c : cases) {
    SCOPED_TRACE(c.what);
    box_suppression_settings s;
    s.max_per_class = c.max;
    s.overlap_threshold = c.overlap;
    s.score_threshold = c.score;
    const auto got = run_hand(s);
    std::vector<row> want;
    for (std::int64_t b : c.kept) want.push_back({0, 0, b, hand_scores[static_cast<std::size_t>(b)]});
    expect_rows(got, want);
  }
}

TEST(BoxSuppressionKernel, CentreEncodingSelectsAsTheCornerBoxes) {
  // The hand boxes as centre, width and height.
  const std::vector<float> centre{1, 1, 2, 2, 2,  1,  2, 2, 0.5f, 1,     1, 2,
                                  1, 1, 2, 2, 11, 11, 2, 2, 0.5f, 20.5f, 1, 1};
  for (float overlap : {0.3f, 0.4f, 0.5f}) {
    box_suppression_settings s;
    s.max_per_class = 10;
    s.overlap_threshold = overlap;
    const auto corner = rows_of(run_hand(s));
    s.layout = layout::center;
    const auto got = run_hand(s, centre);
    ASSERT_EQ(got.size(), corner.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].box, corner[i].box);
  }
}

TEST(BoxSuppressionKernel, SoftSuppressionDecaysScores) {
  box_suppression_settings s;
  s.max_per_class = 10;
  s.overlap_threshold = 0.0f;  // not used by the soft form
  s.score_threshold = 0.1f;
  s.sigma = 0.5f;
  const auto decay = [&](double score, double ratio) {
    return score * std::exp(-0.5 * ratio * ratio / static_cast<double>(s.sigma));
  };
  // 0 is kept first. Against it 1 (ratio 1/3) becomes 0.8 e^(-1/9), 2 (ratio 1/2) 0.7 e^(-1/4),
  // 3 (ratio 1) 0.15 e^(-1) = 0.055, at or below 0.1 and dropped. 1, 2 and 5 do not overlap each
  // other, so the order is 1, then 5 (0.6) before the decayed 2 (0.545), then 4.
  const double s1 = decay(0.8f, 1.0 / 3.0), s2 = decay(0.7f, 0.5);
  ASSERT_LT(decay(0.15f, 1.0), 0.1);
  ASSERT_LT(s2, 0.6);
  expect_rows(run_hand(s), {{0, 0, 0, 0.9f},
                            {0, 0, 1, static_cast<float>(s1)},
                            {0, 0, 5, 0.6f},
                            {0, 0, 2, static_cast<float>(s2)},
                            {0, 0, 4, 0.2f}});
  // A higher score threshold drops the decayed 2 (0.545) but keeps 5 (0.6).
  s.score_threshold = 0.55f;
  expect_rows(run_hand(s), {{0, 0, 0, 0.9f}, {0, 0, 1, static_cast<float>(s1)}, {0, 0, 5, 0.6f}});
  s.score_threshold = 0.1f;
  s.max_per_class = 2;
  expect_rows(run_hand(s), {{0, 0, 0, 0.9f}, {0, 0, 1, static_cast<float>(s1)}});
  // Sigma at or below 0 (or not a number) is the hard form.
  s.max_per_class = 10;
  s.overlap_threshold = 0.4f;
  for (float sigma : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    s.sigma = sigma;
    expect_rows(run_hand(s), {{0, 0, 0, 0.9f}, {0, 0, 1, 0.8f}, {0, 0, 5, 0.6f}, {0, 0, 4, 0.2f}});
  }
  // Repeated decay: a copy of box 0 and a box overlapping both.
  const std::vector<float> boxes{0, 0, 2, 2, 0, 0, 2, 2, 0, 1, 2, 3};
  const std::vector<float> scores{0.9f, 0.85f, 0.8f};
  s.sigma = 2.0f;
  s.score_threshold = 0.0f;
  // After 0: the copy falls to 0.85 e^(-1/4), below box 2's 0.8 e^(-1/36), so 2 comes next and
  // decays the copy once more.
  const double second = decay(0.8f, 1.0 / 3.0);
  const double third = decay(decay(0.85f, 1.0), 1.0 / 3.0);
  ASSERT_GT(second, decay(0.85f, 1.0));
  expect_rows(box_suppression_select(boxes.data(), scores.data(), {1, 1, 3}, s),
              {{0, 0, 0, 0.9f}, {0, 0, 2, static_cast<float>(second)}, {0, 0, 1, static_cast<float>(third)}});
}

TEST(BoxSuppressionKernel, GroupedAndSortedAcrossBatchesAndClasses) {
  // Two batches of three separate boxes; scores [batch][class][box].
  const std::vector<float> boxes{0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5, 0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5};
  const std::vector<float> scores{0.5f, 0.9f, 0.1f, 0.3f, 0.3f, 0.8f, 0.7f, 0.2f, 0.6f, 0.05f, 0.95f, 0.5f};
  box_suppression_settings s;
  s.max_per_class = 2;
  s.overlap_threshold = 0.5f;
  s.score_threshold = 0.1f;
  // Within a class by score; the tie of batch 0, class 1 goes to the lower box index.
  const std::vector<row> grouped{{0, 0, 1, 0.9f}, {0, 0, 0, 0.5f}, {0, 1, 2, 0.8f},  {0, 1, 0, 0.3f},
                                 {1, 0, 0, 0.7f}, {1, 0, 2, 0.6f}, {1, 1, 1, 0.95f}, {1, 1, 2, 0.5f}};
  expect_rows(box_suppression_select(boxes.data(), scores.data(), {2, 2, 3}, s), grouped);
  // Sorted by score across everything; the two 0.5 rows keep their grouped order.
  s.sort_descending = true;
  expect_rows(box_suppression_select(boxes.data(), scores.data(), {2, 2, 3}, s), {{1, 1, 1, 0.95f},
                                                                                  {0, 0, 1, 0.9f},
                                                                                  {0, 1, 2, 0.8f},
                                                                                  {1, 0, 0, 0.7f},
                                                                                  {1, 0, 2, 0.6f},
                                                                                  {0, 0, 0, 0.5f},
                                                                                  {1, 1, 2, 0.5f},
                                                                                  {0, 1, 0, 0.3f}});
}

TEST(BoxSuppressionKernel, EmptyExtentsAndBadArguments) {
  box_suppression_settings s;
  s.max_per_class = 5;
  EXPECT_TRUE(box_suppression_select(nullptr, nullptr, {2, 3, 0}, s).empty());
  EXPECT_TRUE(box_suppression_select(nullptr, nullptr, {0, 3, 4}, s).empty());
  const std::vector<float> boxes{0, 0, 1, 1};
  EXPECT_TRUE(box_suppression_select(boxes.data(), nullptr, {1, 0, 1}, s).empty());
  EXPECT_THROW(box_suppression_select(nullptr, nullptr, {-1, 1, 1}, s), core::general_error);
  EXPECT_THROW(box_suppression_select(nullptr, boxes.data(), {1, 1, 1}, s), core::general_error);
  EXPECT_THROW(box_suppression_select(boxes.data(), nullptr, {1, 1, 1}, s), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
