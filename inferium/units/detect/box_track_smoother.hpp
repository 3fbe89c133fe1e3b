#pragma once
// Per-track stabilisation of boxes from one frame to the next. Each box arrives with a track
// identifier and K keypoints (x, y). Three modes:
// - hold (0): a box keeps its previous value while it overlaps that value by more than the
//   threshold;
// - keypoint extent (1): a box's horizontal extent becomes that of its keypoints;
// - keypoint-guided smoothing (2): the hold test, then a horizontal correction steered by four
//   chosen keypoints while the line through the first two is near horizontal, then a double
//   exponential smoothing of the box per track.

#include <cstdint>
#include <numbers>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/units/detect/box_geometry.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// Angles above this fold back (a is |atan2|, so folded angles lie in 0 ... pi / 2).
inline constexpr double fold_limit = std::numbers::pi / 2.0;
inline constexpr double angle_trend_gain = 0.3;
// The largest smoothed angle at which the keypoints still correct the box.
inline constexpr double angle_limit = 0.5;
// A corrected box narrower than this share of the box is replaced by the box inset by inset_ratio
// of its width on both sides.
inline constexpr double min_width_ratio = 0.5;
inline constexpr double inset_ratio = 0.1;
// Above any keypoint x.
inline constexpr double extent_start = 1.0e300;
// Gains for x (first) and y (second) coordinates.
inline constexpr double box_level_gain[2] = {0.6, 0.7};
inline constexpr double box_trend_gain[2] = {0.2, 0.3};
inline constexpr double box_unit_pair[2] = {1.0, 1.0};

struct angle_filter_state {
  double trend = 0.0;
  double level = 0.0;
  bool primed = false;
};

struct box_filter_state {
  detection_box trend{};
  detection_box level{};
  bool primed = false;
};

struct box_smoother_frame {
  const std::vector<double>& boxes;
  const std::vector<double>& keypoints;
  const std::vector<std::int32_t>& keypoint_indices;
  std::int32_t keypoints_per_box = 0;
  const std::vector<std::uint32_t>& identifiers;
  double keypoint_weight = 0.0;
};

class box_track_smoother {
 public:
  explicit box_track_smoother(std::string_view log_tag);

  void configure(std::int32_t mode, double overlap_threshold) {
    mode_ = mode;
    overlap_threshold_ = overlap_threshold;
  }

  // One frame: clears `out` and appends one box per input box. Fails with -8 when the arrays
  // disagree in length (one identifier per box in modes 0 and 2, 2K keypoint values per box in
  // modes 1 and 2, at least four keypoint indices in mode 2) and with -9 when a keypoint index is
  // outside 0 ... K - 1 (mode 2); a failing frame changes no state.
  unit_run_status smooth(const box_smoother_frame& frame, std::vector<double>& out);

  const std::unordered_map<std::uint32_t, angle_filter_state, track_id_hash>& angle_filters() const {
    return angle_filter_map_;
  }
  const std::unordered_map<std::uint32_t, box_filter_state, track_id_hash>& box_filters() const {
    return box_filter_map_;
  }
  const std::unordered_map<std::uint32_t, detection_box, track_id_hash>& previous_inputs() const {
    return previous_input_boxes_;
  }
  const std::unordered_map<std::uint32_t, detection_box, track_id_hash>& previous_outputs() const {
    return previous_output_boxes_;
  }

 private:
  detection_box smooth_box(std::uint32_t id, const detection_box& measured);

  std::string_view log_tag_;
  std::unordered_map<std::uint32_t, angle_filter_state, track_id_hash> angle_filter_map_;
  std::unordered_map<std::uint32_t, box_filter_state, track_id_hash> box_filter_map_;
  std::unordered_map<std::uint32_t, detection_box, track_id_hash> previous_input_boxes_;
  std::unordered_map<std::uint32_t, detection_box, track_id_hash> previous_output_boxes_;
  double overlap_threshold_ = 0.0;
  std::int32_t mode_ = 0;
};

}  // namespace inferium::units
