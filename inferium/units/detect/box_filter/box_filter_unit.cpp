#include "inferium/units/detect/box_filter/box_filter_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <new>
#include <set>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(box_filter_key.size() == 36);
static_assert(box_filter_source_path.size() == 100);
static_assert(box_filter_description.size() == 487);
static_assert(box_filter_slot_names.size() == 188);
static_assert(box_filter_format.size() == 4);

constexpr std::string_view bad_format_message = "box format must be \"xyxy\" (x1, y1, x2, y2)";
static_assert(bad_format_message.size() == 42);
constexpr std::string_view score_count_message = "scores must be empty or one per box";
constexpr std::string_view label_count_message = "labels must be empty or one per box";
constexpr std::string_view frame_count_message = "frame numbers must be empty or one per box";
constexpr std::string_view point_count_message = "points must be empty or point_width per box";
constexpr std::string_view feature_count_message = "features must be empty or feature_width per box";
constexpr std::string_view missing_output_message = "an output array slot of the box filter is missing";

// True when the array is empty or holds `per_box` values for each of n boxes; a negative width
// fits only an empty array, and the count is taken by division so that nothing wraps round.
bool empty_or_rows(const std::vector<double>& values, std::size_t n, std::int64_t per_box) {
  if (values.empty()) return true;
  if (per_box <= 0) return false;
  const std::size_t w = static_cast<std::size_t>(per_box);
  return values.size() % w == 0 && values.size() / w == n;
}

}  // namespace

unit_run_status box_filter_unit::describe(unit_description& description) {
  return description.declare_unit_interface(box_filter_description);
}

std::unique_ptr<unit_instance> box_filter_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) box_filter_instance());
}

box_filter_instance::box_filter_instance() {
  declare_ports(box_filter_slot_names,
                {&boxes, &box_format, &labels, &points, &frames, &min_height, &min_score, &point_width,
                 &feature_width, &features, &scores, &unused, &kept_boxes, &kept_labels, &kept_points,
                 &kept_frames, &kept_features, &kept_scores});
}

unit_run_status box_filter_instance::prepare(unit_context&) {
  if (detect_slots::text(box_format) == box_filter_format) return 0;
  return make_error_status(-6, "{}", bad_format_message);
}

unit_run_status box_filter_instance::run(unit_context&) {
  if (unit_run_status bound = require_bound_slots(); bound < 0) return bound;
  const std::vector<double> in_boxes = detect_slots::doubles(boxes);
  const std::vector<double> in_scores = detect_slots::doubles(scores);
  const std::vector<double> in_u = detect_slots::doubles(labels);
  const std::vector<double> in_v = detect_slots::doubles(frames);
  const std::vector<double> in_p = detect_slots::doubles(points);
  const std::vector<double> in_q = detect_slots::doubles(features);
  const std::int32_t width_p = detect_slots::int32(point_width);
  const std::int32_t width_q = detect_slots::int32(feature_width);
  const double minimum_score = detect_slots::real64(min_score);
  const double minimum_height = detect_slots::real64(min_height);

  std::vector<double>* out_boxes = detect_slots::array(kept_boxes);
  std::vector<double>* out_scores = detect_slots::array(kept_scores);
  std::vector<double>* out_u = detect_slots::array(kept_labels);
  std::vector<double>* out_v = detect_slots::array(kept_frames);
  std::vector<double>* out_p = detect_slots::array(kept_points);
  std::vector<double>* out_q = detect_slots::array(kept_features);
  if (!out_boxes || !out_scores || !out_u || !out_v || !out_p || !out_q) {
    return make_error_status(-9, "{}", missing_output_message);
  }
  out_boxes->clear();
  out_scores->clear();
  out_u->clear();
  out_v->clear();
  out_p->clear();
  out_q->clear();

  const std::size_t n = in_boxes.size() / 4;
  if (!empty_or_rows(in_scores, n, 1)) return make_error_status(-3, "{}", score_count_message);
  if (!empty_or_rows(in_u, n, 1)) return make_error_status(-3, "{}", label_count_message);
  if (!empty_or_rows(in_v, n, 1)) return make_error_status(-3, "{}", frame_count_message);
  if (!empty_or_rows(in_p, n, width_p)) return make_error_status(-3, "{}", point_count_message);
  if (!empty_or_rows(in_q, n, width_q)) return make_error_status(-3, "{}", feature_count_message);

  std::set<std::size_t> kept;
  for (std::size_t i = 0; i < n; ++i) kept.insert(i);
  if (!in_scores.empty() && minimum_score > 0.0) {
    std::erase_if(kept, [&](std::size_t i) { return in_scores[i] < minimum_score; });
  }
  if (minimum_height > 0.0) {
    std::erase_if(kept,
                  [&](std::size_t i) { return in_boxes[4 * i + 3] - in_boxes[4 * i + 1] < minimum_height; });
  }

  for (std::size_t k : kept) {
    out_boxes->insert(out_boxes->end(), in_boxes.begin() + 4 * k, in_boxes.begin() + 4 * (k + 1));
    if (!in_scores.empty()) out_scores->push_back(in_scores[k]);
    if (!in_u.empty()) out_u->push_back(in_u[k]);
    if (!in_v.empty()) out_v->push_back(in_v[k]);
    if (!in_p.empty()) {
      const std::size_t w = static_cast<std::size_t>(width_p);
      out_p->insert(out_p->end(), in_p.begin() + k * w, in_p.begin() + (k + 1) * w);
    }
    if (!in_q.empty()) {
      const std::size_t w = static_cast<std::size_t>(width_q);
      out_q->insert(out_q->end(), in_q.begin() + k * w, in_q.begin() + (k + 1) * w);
    }
  }

  if (unit_log_min_level() <= 0) {
    const std::string_view tag = source_base_name(box_filter_source_path);
    log_at(0, tag, "kept boxes {}", fmt::join(*out_boxes, " "));
    log_at(0, tag, "kept features {}", fmt::join(*out_q, " "));
  }
  return 0;
}

namespace {
unit_registration box_filter_registration = register_unit_factory(
    box_filter_key, []() { return std::unique_ptr<processing_unit>(new (std::nothrow) box_filter_unit()); },
    box_filter_source_path);
}  // namespace

}  // namespace inferium::units
