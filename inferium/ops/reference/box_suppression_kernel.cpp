/*
 * Selects boxes per batch and class by descending score, dropping or down-weighting those that
 * overlap boxes already chosen. Each class first collects the boxes above the score threshold,
 * then runs either a sorted greedy pass or, for a positive sigma, a loop that rescores what is
 * left after each pick. Both rely on an intersection over union ratio, computed from plain
 * intervals or, for rotated boxes, by polygon clipping. Classes do not influence each other, and
 * their selections gather in one list that can be sorted at the end.
 */
#include "inferium/ops/reference/box_suppression_kernel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

using axis_box = suppression_axis_box;

// Corner values arrive as y, x, y, x; other layouts are read as centre and size, so {5, 4, 2, 6}
// spans x 4 to 6 and y 1 to 7. The final min and max make swapped corners or negative sizes give
// an ordered box. A rotation angle is not read.
axis_box to_axis_box(const float* v, suppression_box_layout layout) {
  double x1, y1, x2, y2;
  if (layout == suppression_box_layout::corner) {
    y1 = v[0];
    x1 = v[1];
    y2 = v[2];
    x2 = v[3];
  } else {
    const double half_w = static_cast<double>(v[2]) / 2.0;
    const double half_h = static_cast<double>(v[3]) / 2.0;
    x1 = v[0] - half_w;
    x2 = v[0] + half_w;
    y1 = v[1] - half_h;
    y2 = v[1] + half_h;
  }
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// 0 for a non-finite or negative ratio, so that comparisons with thresholds stay ordinary.
double sane_ratio(double intersection, double area_a, double area_b) {
  // An intersection of 2 between areas of 4 and 4 gives 2 / 6, about 0.33. The cap at 1 absorbs
  // rounding.
  const double ratio = intersection / (area_a + area_b - intersection);
  return std::isfinite(ratio) && ratio > 0.0 ? std::min(ratio, 1.0) : 0.0;
}

double axis_overlap_ratio(const float* a, const float* b, suppression_box_layout layout) {
  const axis_box p = to_axis_box(a, layout);
  const axis_box q = to_axis_box(b, layout);
  const double area_p = (p.x_max - p.x_min) * (p.y_max - p.y_min);
  const double area_q = (q.x_max - q.x_min) * (q.y_max - q.y_min);
  // Written as negated comparisons so that a NaN area also ends in 0.
  if (!(area_p > 0.0) || !(area_q > 0.0)) return 0.0;
  const double w = std::min(p.x_max, q.x_max) - std::max(p.x_min, q.x_min);
  const double h = std::min(p.y_max, q.y_max) - std::max(p.y_min, q.y_min);
  // Boxes that merely touch have a width or height of 0 here and do not overlap.
  if (!(w > 0.0) || !(h > 0.0)) return 0.0;
  return sane_ratio(w * h, area_p, area_q);
}

// --- rotated rectangles: the intersection is the first rectangle clipped by the four half-planes
// of the second (both convex, corners in counter-clockwise order of the x-y plane).

struct point {
  double x, y;
};

// Convex clipping adds at most one corner per half-plane, but rounding may let a corner count
// twice; the capacity covers any sequence of four clips of a 4-corner polygon.
constexpr std::size_t polygon_capacity = 64;
using polygon = std::array<point, polygon_capacity>;

// Positive when b lies to the left of the line from o to a, zero when it lies on it.
double cross(point o, point a, point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

void rectangle_corners(const float* v, bool clockwise, point* out) {
  const double cx = v[0], cy = v[1];
  // A single negative extent would reverse the corner order, and the clipping would then keep the
  // wrong side of each edge; absolute values keep the order counter-clockwise.
  const double half_w = std::fabs(static_cast<double>(v[2])) / 2.0;
  const double half_h = std::fabs(static_cast<double>(v[3])) / 2.0;
  // The angle is in radians. The formula below turns a positive angle from the x axis towards the
  // y axis, which looks clockwise when y points down.
  const double angle = clockwise ? static_cast<double>(v[4]) : -static_cast<double>(v[4]);
  const double c = std::cos(angle), s = std::sin(angle);
  const double ox[4] = {-half_w, half_w, half_w, -half_w};
  const double oy[4] = {-half_h, -half_h, half_h, half_h};
  for (int i = 0; i < 4; ++i) out[i] = {cx + ox[i] * c - oy[i] * s, cy + ox[i] * s + oy[i] * c};
}

// Keeps the part of `in` on the left of the directed line p -> q.
std::size_t clip_half_plane(const polygon& in, std::size_t n, point p, point q, polygon& out) {
  std::size_t m = 0;
  // One step can append two points, a crossing and a corner, so room for both is required before
  // it starts.
  for (std::size_t i = 0; i < n && m + 2 <= polygon_capacity; ++i) {
    const point cur = in[i];
    // Adding n before subtracting 1 makes corner 0 follow the last corner without unsigned wrap.
    const point prev = in[(i + n - 1) % n];
    const double dc = cross(p, q, cur);
    const double dp = cross(p, q, prev);
    const bool cur_in = dc >= 0.0, prev_in = dp >= 0.0;
    // The edge crosses the line, and the crossing is emitted before the corner to keep the outline
    // in order. Distances dp = 3 and dc = -1 give t = 0.75, three quarters of the way to the
    // current corner.
    if (cur_in != prev_in) {
      const double t = dp / (dp - dc);  // dp and dc differ in sign: no division by zero
      out[m++] = {prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y)};
    }
    if (cur_in) out[m++] = cur;
  }
  return m;
}

// Shoelace sum over the edges, including the closing one; a unit square sums to 2 and yields 1.
double polygon_area(const polygon& poly, std::size_t n) {
  double twice = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const point a = poly[i], b = poly[(i + 1) % n];
    twice += a.x * b.y - a.y * b.x;
  }
  return std::fabs(twice) / 2.0;
}

double rotated_overlap_ratio(const float* a, const float* b, bool clockwise) {
  const double area_a = std::fabs(static_cast<double>(a[2]) * a[3]);
  const double area_b = std::fabs(static_cast<double>(b[2]) * b[3]);
  if (!(area_a > 0.0) || !(area_b > 0.0) || !std::isfinite(area_a) || !std::isfinite(area_b)) return 0.0;
  polygon subject{}, scratch{};
  point clip[4];
  rectangle_corners(a, clockwise, subject.data());
  rectangle_corners(b, clockwise, clip);
  std::size_t n = 4;
  for (int e = 0; e < 4 && n > 0; ++e) {
    n = clip_half_plane(subject, n, clip[e], clip[(e + 1) % 4], scratch);
    // After the swap, subject holds the latest polygon, with n valid corners, as input for the
    // next edge.
    std::swap(subject, scratch);
  }
  // Fewer than three corners enclose nothing. The intersection is capped at the smaller area
  // because rounding could push it slightly above.
  const double intersection = n < 3 ? 0.0 : std::min(polygon_area(subject, n), std::min(area_a, area_b));
  return sane_ratio(intersection, area_a, area_b);
}

// The score is held as a double, so repeated soft decay is not rounded to float at each round.
struct candidate {
  std::int64_t box;
  double score;
};

}  // namespace

suppression_axis_box to_suppression_axis_box(const float* values, suppression_box_layout layout) {
  return to_axis_box(values, layout);
}

double suppression_overlap_ratio(const float* a, const float* b, suppression_box_layout layout,
                                 bool clockwise) {
  if (layout == suppression_box_layout::rotated) return rotated_overlap_ratio(a, b, clockwise);
  return axis_overlap_ratio(a, b, layout);
}

std::vector<box_suppression_selection> box_suppression_select(const float* boxes, const float* scores,
                                                              const box_suppression_extents& extents,
                                                              const box_suppression_settings& settings) {
  INFERIUM_CHECK(extents.batches >= 0 && extents.classes >= 0 && extents.boxes >= 0,
                 "Box suppression extents must not be negative: ", extents.batches, " batches, ",
                 extents.classes, " classes, ", extents.boxes, " boxes");
  // Null pointers are accepted when the extents leave nothing to read.
  const bool any_box = extents.batches > 0 && extents.boxes > 0;
  INFERIUM_CHECK(!any_box || boxes != nullptr, "Box suppression was given no box data");
  INFERIUM_CHECK(!any_box || extents.classes == 0 || scores != nullptr,
                 "Box suppression was given no score data");

  std::vector<box_suppression_selection> result;
  if (settings.max_per_class <= 0 || !any_box || extents.classes == 0) return result;
  const std::int64_t limit = std::min(settings.max_per_class, extents.boxes);
  const std::int64_t values = suppression_values_per_box(settings.layout);
  const bool soft = settings.sigma > 0.0f;
  const double score_threshold = settings.score_threshold;
  const double overlap_threshold = settings.overlap_threshold;
  // A candidate with overlap r is scaled by exp(-0.5 * r * r / sigma).
  const double decay_scale = soft ? -0.5 / static_cast<double>(settings.sigma) : 0.0;

  std::vector<candidate> candidates;
  std::vector<std::int64_t> kept;
  for (std::int64_t b = 0; b < extents.batches; ++b) {
    const float* batch_boxes = boxes + b * extents.boxes * values;
    auto box_at = [&](std::int64_t i) { return batch_boxes + i * values; };
    auto ratio = [&](std::int64_t i, std::int64_t j) {
      return suppression_overlap_ratio(box_at(i), box_at(j), settings.layout, settings.clockwise);
    };
    for (std::int64_t c = 0; c < extents.classes; ++c) {
      // Scores are laid out by batch, class, box: with 3 classes and 10 boxes, batch 1 and class 2
      // start at (1 * 3 + 2) * 10 = 50. Boxes have no class dimension, so the classes of a batch
      // share them.
      const float* class_scores = scores + (b * extents.classes + c) * extents.boxes;
      candidates.clear();
      kept.clear();
      for (std::int64_t i = 0; i < extents.boxes; ++i) {
        // A score equal to the threshold is left out. NaN fails the comparison too, which keeps
        // the orderings used below valid.
        if (class_scores[i] > settings.score_threshold) candidates.push_back({i, class_scores[i]});
      }
      auto keep = [&](const candidate& k) {
        kept.push_back(k.box);
        result.push_back({b, c, k.box, static_cast<float>(k.score)});
      };
      if (!soft) {
        // Candidates are in box order, so a stable sort puts the lower index first on a tie.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const candidate& x, const candidate& y) { return x.score > y.score; });
        for (const candidate& k : candidates) {
          if (static_cast<std::int64_t>(kept.size()) >= limit) break;
          // Only kept boxes can suppress, so a box overlapping nothing but a suppressed one
          // survives. A ratio equal to the threshold does not suppress.
          const bool suppressed = std::any_of(
              kept.begin(), kept.end(), [&](std::int64_t j) { return ratio(k.box, j) > overlap_threshold; });
          if (!suppressed) keep(k);
        }
        continue;
      }
      // Soft suppression: the candidates stay in box order; the first highest score wins a tie.
      while (!candidates.empty() && static_cast<std::int64_t>(kept.size()) < limit) {
        const auto best =
            std::max_element(candidates.begin(), candidates.end(),
                             [](const candidate& x, const candidate& y) { return x.score < y.score; });
        // Copied because erasing invalidates the iterator, while the chosen box is still needed
        // for the decay.
        const candidate chosen = *best;
        keep(chosen);
        candidates.erase(best);
        std::size_t w = 0;
        for (const candidate& k : candidates) {
          const double r = ratio(k.box, chosen.box);
          // With sigma 0.5, an overlap of 0.5 turns a score of 0.8 into 0.8 * exp(-0.25), about
          // 0.62. The decay accumulates over rounds, and the overlap threshold plays no part here.
          const double decayed = k.score * std::exp(decay_scale * r * r);
          // Survivors are compacted in place; w never passes the element being read, so no unread
          // candidate is overwritten.
          if (decayed > score_threshold) candidates[w++] = {k.box, decayed};
        }
        candidates.resize(w);
      }
    }
  }
  // This order spans all batches and classes, and ties keep their batch, class and selection
  // order. Without it the result stays grouped by batch and class.
  if (settings.sort_descending) {
    std::stable_sort(result.begin(), result.end(),
                     [](const box_suppression_selection& x, const box_suppression_selection& y) {
                       return x.score > y.score;
                     });
  }
  return result;
}

}  // namespace inferium::ops
