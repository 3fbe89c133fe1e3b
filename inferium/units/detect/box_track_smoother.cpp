/*
 * Stabilises boxes across successive frames with four maps keyed by track identifier. The array
 * lengths and keypoint indices are checked before any map is touched; then, in modes 0 and 2, the
 * state of absent tracks is dropped and the boxes are taken one by one. A box that still overlaps
 * its stored input enough repeats a stored box. Otherwise mode 2 sends it through the angle
 * filter, an optional horizontal correction and the box filter, and what they leave behind is the
 * state the next call starts from, so frames must come in time order.
 */
#include "inferium/units/detect/box_track_smoother.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

template <class Value>
void start_map(std::unordered_map<std::uint32_t, Value, track_id_hash>& map) {
  map.max_load_factor(1.0f);
}

}  // namespace

// Only a view of the tag is kept, so the text behind it must outlive the smoother.
box_track_smoother::box_track_smoother(std::string_view log_tag) : log_tag_(log_tag) {
  start_map(angle_filter_map_);
  start_map(box_filter_map_);
  start_map(previous_input_boxes_);
  start_map(previous_output_boxes_);
}

// Double exponential smoothing of each coordinate: the level plus the trend predicts the value,
// and the measurement pulls both toward itself. For x with level 10, trend 0 and measurement 20,
// the prediction is 10, the level becomes 0.6 * 20 + 0.4 * 10 = 16 and the trend 0.2 * 10 = 2; a
// further 20 is then met by a prediction of 18.
detection_box box_track_smoother::smooth_box(std::uint32_t id, const detection_box& measured) {
  box_filter_state& filter = box_filter_map_[id];
  // A new or reset track takes its first measurement unchanged with a zero trend, so it does not
  // slide in from the origin.
  if (!filter.primed) {
    filter.level = measured;
    filter.primed = true;
    return filter.level;
  }
  for (std::size_t q = 0; q < 4; ++q) {
    const double level_gain = box_level_gain[q % 2];
    const double trend_gain = box_trend_gain[q % 2];
    const double unit = box_unit_pair[q % 2];
    const double predicted = filter.level[q] + filter.trend[q];
    filter.level[q] = level_gain * measured[q] + (unit - level_gain) * predicted;
    filter.trend[q] = filter.trend[q] + trend_gain * (measured[q] - predicted);
  }
  return filter.level;
}

unit_run_status box_track_smoother::smooth(const box_smoother_frame& frame, std::vector<double>& out) {
  const std::size_t n = frame.boxes.size() / 4;
  const std::int32_t k = frame.keypoints_per_box;
  // Cleared before the checks, so a failing frame leaves it empty; it must not be the vector that
  // frame.boxes refers to.
  out.clear();

  if (k < 0) return make_error_status(-8, "keypoints per box must not be negative, got {}", k);
  // Without keypoints modes 1 and 2 pass the boxes through. Returning here also keeps per_box from
  // being a zero divisor below.
  if (k == 0 && mode_ != 0) {
    out = frame.boxes;
    return 0;
  }
  if (unit_log_min_level() <= 0) log_at(0, log_tag_, "smoothing {} boxes", std::uint64_t{n});

  const bool uses_ids = mode_ != 1;
  const bool uses_keypoints = mode_ == 1 || mode_ == 2;
  if (uses_ids && frame.identifiers.size() != n) {
    return make_error_status(-8, "{} track identifiers for {} boxes", frame.identifiers.size(), n);
  }
  const std::size_t per_box = 2 * static_cast<std::size_t>(k);
  // With k = 17 a box owns 34 values, so two boxes need exactly 68.
  if (uses_keypoints && (frame.keypoints.size() % per_box != 0 || frame.keypoints.size() / per_box != n)) {
    return make_error_status(-8, "{} keypoint values for {} boxes of {} keypoints", frame.keypoints.size(), n,
                             k);
  }
  if (mode_ == 2) {
    if (frame.keypoint_indices.size() < 4) {
      return make_error_status(-8, "keypoint index list needs four entries, got {}",
                               frame.keypoint_indices.size());
    }
    // Every listed index is checked, not just the four used, because the lookups below read the
    // keypoint array without a bounds check.
    for (std::int32_t index : frame.keypoint_indices) {
      if (index < 0 || index >= k)
        return make_error_status(-9, "keypoint index {} is outside the box", index);
    }
  }

  std::vector<double> min_x(n, extent_start);
  std::vector<double> max_x(n, 0.0);
  if (uses_keypoints) {
    // Steps over the x values only; with k = 17, j = 36 is an x of box 1.
    for (std::size_t j = 0; j < frame.keypoints.size(); j += 2) {
      const std::size_t b = j / per_box;
      max_x[b] = std::max(max_x[b], frame.keypoints[j]);
      min_x[b] = std::min(min_x[b], frame.keypoints[j]);
    }
  }

  if (mode_ == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      out.insert(out.end(), {min_x[i], frame.boxes[4 * i + 1], max_x[i], frame.boxes[4 * i + 3]});
    }
  } else {
    const std::unordered_set<std::uint32_t> current(frame.identifiers.begin(), frame.identifiers.end());
    if (mode_ == 2) {
      // Filters of absent tracks are reset rather than erased, so a returning track is primed
      // afresh from its next measurement.
      for (auto& [id, filter] : angle_filter_map_) {
        if (!current.count(id)) filter = angle_filter_state{};
      }
      for (auto& [id, filter] : box_filter_map_) {
        if (!current.count(id)) filter = box_filter_state{};
      }
      std::erase_if(previous_output_boxes_, [&](const auto& entry) { return !current.count(entry.first); });
    }
    std::erase_if(previous_input_boxes_, [&](const auto& entry) { return !current.count(entry.first); });

    // The maps change as the loop goes, so a second box with the same identifier meets the state
    // left by the first.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t id = frame.identifiers[i];
      const detection_box c = box_at(frame.boxes.data(), i);
      if (auto held = previous_input_boxes_.find(id); held != previous_input_boxes_.end()) {
        const double ratio = box_overlap_ratio(c, held->second);
        if (unit_log_min_level() <= 0) {
          log_at(0, log_tag_, "track {} previous {} current {} ratio {}", id, fmt::join(held->second, " "),
                 fmt::join(c, " "), ratio);
        }
        // The comparison is with the input stored when the track was last updated, and holding
        // does not refresh it, so slow drift adds up until the overlap is no longer above the
        // threshold. An overlap equal to the threshold is not held. The filters stay untouched
        // while a box is held.
        if (ratio > overlap_threshold_) {
          const detection_box kept = mode_ == 2 ? previous_output_boxes_[id] : held->second;
          out.insert(out.end(), kept.begin(), kept.end());
          continue;
        }
      }
      if (mode_ != 2) {
        previous_input_boxes_[id] = c;
        out.insert(out.end(), c.begin(), c.end());
        continue;
      }

      // The angle of the line through the first two chosen keypoints, folded to 0 ... pi / 2.
      const double* points = frame.keypoints.data() + per_box * i;
      auto x_of = [&](std::int32_t p) { return points[2 * p]; };
      auto y_of = [&](std::int32_t p) { return points[2 * p + 1]; };
      const std::int32_t k0 = frame.keypoint_indices[0];
      const std::int32_t k1 = frame.keypoint_indices[1];
      const std::int32_t k2 = frame.keypoint_indices[2];
      const std::int32_t k3 = frame.keypoint_indices[3];
      const double raw_angle = std::fabs(std::atan2(y_of(k1) - y_of(k0), x_of(k1) - x_of(k0)));
      // Folding makes the direction of the line irrelevant: a raw angle of 3.0 becomes about 0.14,
      // the same slope seen from the other end.
      double angle = raw_angle > fold_limit ? std::numbers::pi - raw_angle : raw_angle;
      angle_filter_state& angle_filter = angle_filter_map_[id];
      if (angle_filter.primed) {
        const double predicted = angle_filter.level + angle_filter.trend;
        // With level 0.2, trend 0 and a new angle of 0.4, the level becomes 0.3 and the trend 0.3
        // * 0.2 = 0.06.
        angle_filter.level = 0.5 * (angle + predicted);
        angle_filter.trend = angle_filter.trend + angle_trend_gain * (angle - predicted);
      } else {
        angle_filter.level = angle;
        angle_filter.primed = true;
      }
      if (unit_log_min_level() <= 0)
        log_at(0, log_tag_, "angle {} smoothed {}", raw_angle, angle_filter.level);
      angle = angle_filter.level;

      // On a steeper line the box is smoothed without correction. At exactly angle_limit the code
      // below gets g = 0, so the correction fades out instead of switching off abruptly.
      if (angle > angle_limit) {
        const detection_box smoothed = smooth_box(id, c);
        out.insert(out.end(), smoothed.begin(), smoothed.end());
        previous_input_boxes_[id] = c;
        previous_output_boxes_[id] = c;
        continue;
      }
      // The share of the correction: an angle of 0 gives 1, 0.25 gives 0.5 and 0.5 gives 0.
      const double g = std::max(angle_limit - angle, 0.0) / angle_limit;
      const double w = frame.keypoint_weight;
      // If the first keypoint lies right of the third, the edge is a blend of the two: x values 30
      // and 20 with w = 0.5 give 25. Otherwise the leftmost keypoint is the edge. The right edge
      // mirrors this with the second and fourth.
      double left = x_of(k0) > x_of(k2) ? (1.0 - w) * x_of(k0) + w * x_of(k2) : min_x[i];
      double right = x_of(k1) < x_of(k3) ? (1.0 - w) * x_of(k1) + w * x_of(k3) : max_x[i];
      const double width = c[2] - c[0];
      // For a box from 100 to 200, edges at 140 and 170 span 30, less than 50, so 110 and 190
      // replace them. Edges that have crossed are caught here too.
      if (width * min_width_ratio > right - left) {
        left = c[0] + width * inset_ratio;
        right = c[2] - width * inset_ratio;
      }
      if (unit_log_min_level() <= 0) log_at(0, log_tag_, "weight {} edges {} {}", g, left, right);
      const detection_box corrected{(1.0 - g) * c[0] + g * left, c[1], (1.0 - g) * c[2] + g * right, c[3]};
      const detection_box smoothed = smooth_box(id, corrected);
      out.insert(out.end(), smoothed.begin(), smoothed.end());
      // The uncorrected box is stored for the next overlap test, while the smoothed one is what a
      // hold will repeat.
      previous_input_boxes_[id] = c;
      previous_output_boxes_[id] = smoothed;
    }
  }

  if (unit_log_min_level() <= 1) {
    log_at(1, log_tag_, "boxes in {}", fmt::join(frame.boxes, " "));
    log_at(1, log_tag_, "boxes out {}", fmt::join(out, " "));
  }
  return 0;
}

}  // namespace inferium::units
