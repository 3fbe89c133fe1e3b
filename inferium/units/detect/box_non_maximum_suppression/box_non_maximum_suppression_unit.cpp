#include "inferium/units/detect/box_non_maximum_suppression/box_non_maximum_suppression_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "inferium/units/detect/box_geometry.hpp"
#include "inferium/units/detect/greedy_box_nms.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(box_nms_key.size() == 37);
static_assert(box_nms_source_path.size() == 101);
static_assert(box_nms_description.size() == 506);
static_assert(box_nms_slot_names.size() == 206);

constexpr std::string_view missing_output_message = "an output array slot of the suppression unit is missing";

// One kept candidate with everything that travels with it.
struct survivor {
  double score = 0.0;
  detection_box box{};
  std::vector<double> row_p;
  std::vector<double> row_q;
  std::uint32_t u = 0;
  std::uint64_t v = 0;
};

// Truncated to 64 bits, of which the low 32 are kept: -1 becomes 4294967295. Values outside the
// 64-bit range (and NaN) give 0.
std::uint32_t low_32_bits(double value) {
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Truncated to an unsigned 64-bit integer; values of 2^63 and above through the unsigned path,
// negative ones through the signed one. Values outside both ranges (and NaN) give 0.
std::uint64_t to_uint64(double value) {
  if (value >= 9223372036854775808.0)
    return value < 18446744073709551616.0 ? static_cast<std::uint64_t>(value) : 0;
  if (!(value > -9223372036854775808.0)) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace

unit_run_status box_nms_unit::describe(unit_description& description) {
  return description.declare_unit_interface(box_nms_description);
}

std::unique_ptr<unit_instance> box_nms_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) box_nms_instance());
}

box_nms_instance::box_nms_instance() {
  declare_ports(box_nms_slot_names,
                {&boxes, &suppression_on, &labels, &points, &frames, &max_count, &point_width, &feature_width,
                 &overlap_threshold, &features, &scores, &unused, &kept_boxes, &kept_labels, &kept_points,
                 &kept_frames, &kept_features, &kept_scores});
}

unit_run_status box_nms_instance::run(unit_context&) {
  if (unit_run_status bound = require_bound_slots(); bound < 0) return bound;
  const std::vector<double> in_boxes = detect_slots::doubles(boxes);
  const std::vector<double> in_scores = detect_slots::doubles(scores);
  const std::vector<double> in_u = detect_slots::doubles(labels);
  const std::vector<double> in_v = detect_slots::doubles(frames);
  const std::vector<double> in_p = detect_slots::doubles(points);
  const std::vector<double> in_q = detect_slots::doubles(features);

  std::vector<double>* out_boxes = detect_slots::array(kept_boxes);
  std::vector<double>* out_scores = detect_slots::array(kept_scores);
  std::vector<double>* out_u = detect_slots::array(kept_labels);
  std::vector<double>* out_v = detect_slots::array(kept_frames);
  std::vector<double>* out_p = detect_slots::array(kept_points);
  std::vector<double>* out_q = detect_slots::array(kept_features);
  if (!out_boxes || !out_scores || !out_u || !out_v || !out_p || !out_q) {
    return make_error_status(-9, "{}", missing_output_message);
  }

  if (!detect_slots::flag(suppression_on)) {
    *out_boxes = in_boxes;
    *out_scores = in_scores;
    *out_u = in_u;
    *out_v = in_v;
    *out_p = in_p;
    *out_q = in_q;
    return 0;
  }

  out_boxes->clear();
  out_scores->clear();
  out_u->clear();
  out_v->clear();
  out_p->clear();
  out_q->clear();
  const double threshold = detect_slots::real64(overlap_threshold);
  const std::int32_t maximum = detect_slots::int32(max_count);
  const std::int32_t width_p = detect_slots::int32(point_width);
  const std::int32_t width_q = detect_slots::int32(feature_width);
  const std::size_t n = in_scores.size();

  // The rows are counted by division, so no product wraps round; a negative width fits only an
  // empty array.
  auto rows_fit = [n](std::int32_t width, std::size_t length) {
    if (width < 0) return length == 0;
    const std::size_t w = static_cast<std::size_t>(width);
    return length % w == 0 && length / w == n;
  };
  if (width_q != 0 && !rows_fit(width_q, in_q.size())) {
    return make_error_status(
        -3, "feature rows of width {} for {} boxes need that many times as many values, got {}", width_q, n,
        in_q.size());
  }
  if (width_p != 0 && !rows_fit(width_p, in_p.size())) {
    return make_error_status(
        -3, "point rows of width {} for {} boxes need that many times as many values, got {}", width_p, n,
        in_p.size());
  }
  // Every score needs its box and, where given, its companion numbers.
  if (in_boxes.size() / 4 < n) {
    return make_error_status(-3, "{} scores need {} box values, got {}", n, 4 * n, in_boxes.size());
  }
  if (!in_u.empty() && in_u.size() != n) {
    return make_error_status(-3, "{} scores need as many labels, got {}", n, in_u.size());
  }
  if (!in_v.empty() && in_v.size() != n) {
    return make_error_status(-3, "{} scores need as many frame numbers, got {}", n, in_v.size());
  }

  const std::vector<std::size_t> kept = greedy_box_nms(in_scores, in_boxes.data(), maximum, threshold);

  // The survivors come out from the largest box area down, through a max-heap of the records.
  const std::size_t row_p = width_p > 0 ? static_cast<std::size_t>(width_p) : 0;
  const std::size_t row_q = width_q > 0 ? static_cast<std::size_t>(width_q) : 0;
  auto smaller_area = [](const survivor& a, const survivor& b) { return box_area(a.box) < box_area(b.box); };
  std::vector<survivor> heap;
  heap.reserve(kept.size());
  for (std::size_t k : kept) {
    survivor record;
    record.score = in_scores[k];
    record.box = box_at(in_boxes.data(), k);
    if (!in_p.empty()) record.row_p.assign(in_p.begin() + k * row_p, in_p.begin() + (k + 1) * row_p);
    if (!in_q.empty()) record.row_q.assign(in_q.begin() + k * row_q, in_q.begin() + (k + 1) * row_q);
    if (!in_u.empty()) record.u = low_32_bits(in_u[k]);
    if (!in_v.empty()) record.v = to_uint64(in_v[k]);
    heap.push_back(std::move(record));
    std::push_heap(heap.begin(), heap.end(), smaller_area);
  }
  while (!heap.empty()) {
    const survivor& top = heap.front();
    out_boxes->insert(out_boxes->end(), top.box.begin(), top.box.end());
    out_scores->push_back(top.score);
    if (!in_u.empty()) out_u->push_back(static_cast<double>(top.u));
    if (!in_v.empty()) out_v->push_back(static_cast<double>(top.v));
    if (!in_p.empty()) out_p->insert(out_p->end(), top.row_p.begin(), top.row_p.end());
    if (!in_q.empty()) out_q->insert(out_q->end(), top.row_q.begin(), top.row_q.end());
    std::pop_heap(heap.begin(), heap.end(), smaller_area);
    heap.pop_back();
  }

  if (unit_log_min_level() <= 1) {
    const std::string_view tag = source_base_name(box_nms_source_path);
    log_at(1, tag, "kept boxes {}", fmt::join(*out_boxes, " "));
    log_at(1, tag, "kept scores {}", fmt::join(*out_scores, " "));
    log_at(1, tag, "kept labels {}", fmt::join(*out_u, " "));
    log_at(1, tag, "kept frames {}", fmt::join(*out_v, " "));
    log_at(1, tag, "kept points {}", fmt::join(*out_p, " "));
    log_at(1, tag, "kept features {}", fmt::join(*out_q, " "));
  }
  return 0;
}

namespace {
unit_registration box_nms_registration = register_unit_factory(
    box_nms_key, []() { return std::unique_ptr<processing_unit>(new (std::nothrow) box_nms_unit()); },
    box_nms_source_path);
}  // namespace

}  // namespace inferium::units
