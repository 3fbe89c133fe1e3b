/*
 * Packs four arrays of doubles into one output array behind a single count. initialise looks up
 * the slot handles once, and each run reads their current values through them, so initialise must
 * come first. The arrays are not checked against each other, and nothing else is carried between
 * runs.
 */
#include "inferium/units/detect/detection_concatenation/detection_concatenation_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

// These fix the text lengths, so a changed key, description or slot name has to be matched here
// before the unit builds.
static_assert(detection_concat_key.size() == 30);
static_assert(detection_concat_source_path.size() == 94);
static_assert(detection_concat_description.size() == 198);
static_assert(concat_boxes_slot.size() == 4);
static_assert(concat_points_slot.size() == 9);
static_assert(concat_first_slot.size() == 10);
static_assert(concat_second_slot.size() == 5);
static_assert(concat_output_slot.size() == 6);

}  // namespace

unit_run_status detection_concat_unit::describe(unit_description& description) {
  return description.declare_unit_interface(detection_concat_description);
}

std::unique_ptr<unit_instance> detection_concat_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) detection_concat_instance());
}

unit_run_status detection_concat_instance::initialise(unit_context& context) {
  boxes = context.entry(concat_boxes_slot);
  points = context.entry(concat_points_slot);
  first = context.entry(concat_first_slot);
  second = context.entry(concat_second_slot);
  output = context.entry(concat_output_slot);
  return 0;
}

unit_run_status detection_concat_instance::run(unit_context&) {
  std::vector<double>* out = detect_slots::array(output);
  if (!out) return make_error_status(-9, "the output array slot of the concatenation is missing");
  // All inputs are copied before the output is cleared, so an input sharing the output's array is
  // still read whole.
  const std::vector<double> b = detect_slots::doubles(boxes);
  const std::vector<double> s = detect_slots::doubles(first);
  const std::vector<double> t = detect_slots::doubles(second);
  const std::vector<double> p = detect_slots::doubles(points);
  out->clear();
  out->reserve(b.size() + s.size() + t.size() + p.size() + 1);
  // Only this length is stored; a reader must derive the others. Eight box values, two in each
  // further array and no points give 13 values starting with 2, and four empty arrays give the
  // single value 0.
  out->push_back(static_cast<double>(s.size()));
  out->insert(out->end(), b.begin(), b.end());
  out->insert(out->end(), s.begin(), s.end());
  out->insert(out->end(), t.begin(), t.end());
  out->insert(out->end(), p.begin(), p.end());
  return 0;
}

std::unique_ptr<processing_unit> make_detection_concat_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) detection_concat_unit());
}

}  // namespace inferium::units
