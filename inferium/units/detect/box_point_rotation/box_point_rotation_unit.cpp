#include "inferium/units/detect/box_point_rotation/box_point_rotation_unit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <new>
#include <vector>

#include "inferium/units/detect/detection_slots.hpp"
#include "inferium/units/detect/quarter_turn.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(box_point_rotation_key.size() == 39);
static_assert(box_point_rotation_source_path.size() == 102);
static_assert(box_point_rotation_description.size() == 256);
static_assert(rotation_code_slot.size() == 12);
static_assert(detection_boxes_slot.size() == 4);
static_assert(detection_points_slot.size() == 9);
static_assert(normalised_slot.size() == 10);
static_assert(frame_size_slot.size() == 11);

constexpr std::string_view not_square_message = "frame must be square to turn it";
static_assert(not_square_message.size() == 31);
constexpr std::string_view bad_code_format = "rotation code {} is not 0...3";
static_assert(bad_code_format.size() == 29);

// The frame size as unsigned 64-bit values, each double truncated (values outside the range and
// NaN give 0).
std::vector<std::uint64_t> frame_size_values(const slot_handle& slot) {
  std::vector<std::uint64_t> sizes;
  for (double value : detect_slots::doubles(slot)) {
    sizes.push_back(value >= 0.0 && value < 18446744073709551616.0 ? static_cast<std::uint64_t>(value) : 0);
  }
  return sizes;
}

// Scales every x (even position) by sx and every y (odd position) by sy.
void scale_coordinates(std::vector<double>& values, double sx, double sy, bool divide) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double s = i % 2 == 0 ? sx : sy;
    values[i] = divide ? values[i] / s : values[i] * s;
  }
}

}  // namespace

unit_run_status box_point_rotation_unit::describe(unit_description& description) {
  return description.declare_unit_interface(box_point_rotation_description);
}

std::unique_ptr<unit_instance> box_point_rotation_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) box_point_rotation_instance());
}

unit_run_status box_point_rotation_instance::initialise(unit_context&) { return 0; }

unit_run_status box_point_rotation_instance::run(unit_context& context) {
  const std::string_view tag = source_base_name(box_point_rotation_source_path);
  const std::int32_t code = detect_slots::int32(context.entry(rotation_code_slot));
  if (code == 0) {
    if (unit_log_min_level() <= 0) log_text(0, tag, "rotation code 0: nothing to turn");
    return 0;
  }

  std::vector<double>* boxes = detect_slots::array(context.entry(detection_boxes_slot));
  std::vector<double>* points = detect_slots::array(context.entry(detection_points_slot));
  if (!boxes || !points) return make_error_status(-9, "the box or point slot of the rotation is missing");
  const bool normalised = detect_slots::flag(context.entry(normalised_slot));
  const std::vector<std::uint64_t> frame_size = frame_size_values(context.entry(frame_size_slot));

  const source_location_record here{box_point_rotation_source_path, __LINE__,
                                    "box_point_rotation_instance::run"};
  if (!unit_check_condition(boxes->size() % 4 == 0, "four values per box", here))
    return make_error_status(-8, "{} box values are not four a box", boxes->size());
  if (!unit_check_condition(points->size() % 2 == 0, "two values per point", here))
    return make_error_status(-8, "{} point values are not two a point", points->size());
  if (unit_log_min_level() <= 1) {
    log_with_int_and_doubles(1, tag, "turning by code {}: boxes {}", code, join_values(*boxes, " "));
  }
  // The code is tested before anything is changed, so a failing run leaves both arrays as they were.
  if (!quarter_turn_code_valid(code)) return make_error_status_with(-9, bad_code_format, code);

  double sx = 1.0, sy = 1.0;
  if (!normalised) {
    if (!unit_check_condition(frame_size.size() == 2, "two frame-size values", here)) {
      return make_error_status(-8, "the frame size needs two values, got {}", frame_size.size());
    }
    if (unit_log_min_level() <= 1) log_with_values(1, {}, "frame size {}", join_values(frame_size, " "));
    if (frame_size[0] != frame_size[1]) return make_error_status(-9, "{}", not_square_message);
    if (frame_size[0] == 0) return make_error_status(-9, "the frame size must not be 0");
    sx = static_cast<double>(frame_size[0]);
    sy = static_cast<double>(frame_size[1]);
    scale_coordinates(*points, sx, sy, true);
    scale_coordinates(*boxes, sx, sy, true);
  }
  quarter_turn_points(code, *points);
  quarter_turn_boxes(code, *boxes);
  if (!normalised) {
    scale_coordinates(*points, sx, sy, false);
    scale_coordinates(*boxes, sx, sy, false);
  }
  if (unit_log_min_level() <= 1) log_with_joined_values(1, {}, "turned boxes {}", join_values(*boxes, " "));
  return 0;
}

std::unique_ptr<processing_unit> make_box_point_rotation_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) box_point_rotation_unit());
}

}  // namespace inferium::units
