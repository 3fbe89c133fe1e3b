/*
 * Picks boxes greedily in order of falling score and returns their indices in that order. A
 * candidate is dropped when it overlaps an already kept box by more than the threshold, so the
 * sort has to come before the selection. The box array must hold one box for each score.
 */
#include "inferium/units/detect/greedy_box_nms.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "inferium/units/detect/box_geometry.hpp"

namespace inferium::units {

std::vector<std::size_t> greedy_box_nms(const std::vector<double>& scores, const double* boxes,
                                        std::int32_t maximum, double threshold) {
  std::vector<std::pair<std::size_t, double>> order;
  order.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) order.emplace_back(i, scores[i]);
  // A score that is not a number ranks below every other, so the ordering stays strict and weak.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    const bool a_nan = std::isnan(a.second);
    const bool b_nan = std::isnan(b.second);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.second != b.second) return a.second > b.second;
    // Equal scores go by index, which makes the result repeatable: scores 0.5, 0.9, NaN, 0.9 are
    // visited as 1, 3, 0, 2.
    return a.first < b.first;
  });

  std::vector<std::size_t> kept;
  std::vector<detection_box> kept_boxes;
  // Room for the survivors, never more than there are candidates.
  if (maximum > 0) {
    const std::size_t room = std::min(static_cast<std::size_t>(maximum), scores.size());
    kept.reserve(room);
    kept_boxes.reserve(room);
  }
  for (const auto& [index, score] : order) {
    (void)score;
    const detection_box candidate = box_at(boxes, index);
    bool suppressed = false;
    // Only kept boxes suppress others: if A removes B, a box C that overlaps B but not A survives.
    // An overlap equal to the threshold does not suppress.
    for (const detection_box& held : kept_boxes) {
      if (box_overlap_ratio(held, candidate) > threshold) {
        suppressed = true;
        break;
      }
    }
    if (!suppressed) {
      kept.push_back(index);
      kept_boxes.push_back(candidate);
    }
    // A negative maximum sets no limit.
    if (maximum >= 0 && kept.size() >= static_cast<std::size_t>(maximum)) break;
  }
  return kept;
}

}  // namespace inferium::units
