#include "inferium/units/detect/overlap_box_tracker/overlap_box_tracker_unit.hpp"

#include <cstdint>
#include <new>
#include <vector>

#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {

namespace {

static_assert(iou_box_tracker_key.size() == 31);
static_assert(iou_box_tracker_source_path.size() == 95);
static_assert(iou_box_tracker_description.size() == 230);
static_assert(iou_box_tracker_slot_names.size() == 76);

constexpr std::string_view count_mismatch_format = "{} scores for {} boxes: every box needs one";
static_assert(count_mismatch_format.size() == 43);
constexpr std::string_view missing_output_message = "an output array slot of the box tracker is missing";

}  // namespace

unit_run_status iou_box_tracker_unit::describe(unit_description& description) {
  return description.declare_unit_interface(iou_box_tracker_description);
}

std::unique_ptr<unit_instance> iou_box_tracker_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) iou_box_tracker_instance());
}

iou_box_tracker_instance::iou_box_tracker_instance() {
  declare_ports(iou_box_tracker_slot_names,
                {&boxes, &overlap_threshold, &miss_limit, &scores, &unused, &hit_counts, &track_ids});
}

unit_run_status iou_box_tracker_instance::prepare(unit_context&) {
  tracker_.configure(detect_slots::real64(overlap_threshold), slot_value_uint(miss_limit));
  return 0;
}

unit_run_status iou_box_tracker_instance::run(unit_context&) {
  if (unit_run_status bound = require_bound_slots(); bound < 0) return bound;
  const std::vector<double> in_boxes = detect_slots::doubles(boxes);
  const std::vector<double> in_scores = detect_slots::doubles(scores);
  std::vector<double>* out_hits = detect_slots::array(hit_counts);
  std::vector<double>* out_ids = detect_slots::array(track_ids);
  if (!out_hits || !out_ids) return make_error_status(-9, "{}", missing_output_message);
  out_hits->clear();
  out_ids->clear();

  const std::size_t n = in_boxes.size() / 4;
  const std::size_t m = in_scores.size();
  if (m != n) {
    return make_error_status_with(-9, count_mismatch_format, std::uint64_t{m}, std::uint64_t{n});
  }
  if (n == 0 && tracker_.track_count() == 0) return 0;
  tracker_.update(in_boxes, in_scores, n, *out_ids, *out_hits);
  (void)unit_check_condition(out_ids->size() == n && out_hits->size() == n,
                             "one identifier and hit count per box",
                             {iou_box_tracker_source_path, __LINE__, "iou_box_tracker_instance::run"});
  return 0;
}

std::unique_ptr<processing_unit> make_iou_box_tracker_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) iou_box_tracker_unit());
}

}  // namespace inferium::units
