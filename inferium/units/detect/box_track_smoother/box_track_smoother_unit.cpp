/*
 * Connects the slots of the framework to a smoother that lives as long as the instance, which is
 * how track state survives from run to run. The constructor declares the slots, prepare turns the
 * mode text into a number and configures the smoother, and run converts the slot values and hands
 * over one frame. prepare has to come before run, since run does not read the mode or the
 * threshold again.
 */
#include "inferium/units/detect/box_track_smoother/box_track_smoother_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"

namespace inferium::units {

namespace {

// The lengths are pinned, so editing one of these texts in the header stops the build until its
// count here is changed as well.
static_assert(box_track_smoother_key.size() == 37);
static_assert(box_track_smoother_source_path.size() == 101);
static_assert(box_track_smoother_description.size() == 373);
static_assert(box_track_smoother_slot_names.size() == 152);

constexpr std::string_view hold_mode_text = "hold_unchanged";
constexpr std::string_view extent_mode_text = "keypoint_width";
constexpr std::string_view guided_mode_text = "guided_smooth";
static_assert(hold_mode_text.size() == 14 && extent_mode_text.size() == 14 && guided_mode_text.size() == 13);

constexpr std::string_view unknown_mode_format = "unknown box smoothing mode {}";
static_assert(unknown_mode_format.size() == 29);
constexpr std::string_view missing_output_message = "the output array slot of the box smoother is missing";

// Doubles truncated toward zero to 64 bits, of which the low 32 are kept (values outside the 64-bit
// range and NaN give 0).
std::int64_t truncated(double value) {
  // Written as a negated range test because every comparison with NaN is false, which sends NaN to
  // the 0 as well. The range test must precede the cast, which is undefined for values that do not
  // fit.
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(value);
}

}  // namespace

const std::map<std::string, std::int32_t, std::less<>>& box_smoother_mode_table() {
  // A function-local static is built on first use, so the table is ready even if another load-time
  // initialiser asks for it first.
  static const std::map<std::string, std::int32_t, std::less<>> table{{std::string(hold_mode_text), 0},
                                                                      {std::string(extent_mode_text), 1},
                                                                      {std::string(guided_mode_text), 2}};
  return table;
}

namespace {
// Built at load time, before any unit runs.
[[maybe_unused]] const auto& mode_table_at_load = box_smoother_mode_table();
}  // namespace

unit_run_status box_track_smoother_unit::describe(unit_description& description) {
  return description.declare_unit_interface(box_track_smoother_description);
}

std::unique_ptr<unit_instance> box_track_smoother_unit::create_instance() {
  // A failed allocation of the instance yields a null pointer instead of an exception.
  return std::unique_ptr<unit_instance>(new (std::nothrow) box_track_smoother_instance());
}

box_track_smoother_instance::box_track_smoother_instance() {
  // The handles stand in the same order as the slot names, so a change to one list needs the same
  // change in the other. The handle named unused sits opposite frame_times, and run does not read
  // it.
  declare_ports(box_track_smoother_slot_names,
                {&boxes, &mode_text, &keypoint_weight, &keypoint_indices, &keypoints, &keypoints_per_box,
                 &overlap_threshold, &track_ids, &unused, &smoothed});
}

unit_run_status box_track_smoother_instance::prepare(unit_context&) {
  const double threshold = detect_slots::real64(overlap_threshold);
  const std::string text = detect_slots::text(mode_text);
  const auto& table = box_smoother_mode_table();
  auto found = table.find(text);
  // An unknown text, or the empty one a missing slot gives, fails before configure, so the
  // smoother keeps its earlier settings.
  if (found == table.end()) return make_error_status_with(-2, unknown_mode_format, text);
  if (unit_log_min_level() <= 0) {
    log_at(0, source_base_name(box_track_smoother_source_path), "smoothing mode {}", text);
  }
  smoother_.configure(found->second, threshold);
  return 0;
}

unit_run_status box_track_smoother_instance::run(unit_context&) {
  if (unit_run_status bound = require_bound_slots(); bound < 0) return bound;
  std::vector<double>* out = detect_slots::array(smoothed);
  if (!out) return make_error_status(-9, "{}", missing_output_message);
  // The inputs are copied before the smoother clears the output, so they survive even if a slot
  // shares its array with the output.
  const std::vector<double> in_boxes = detect_slots::doubles(boxes);
  const std::vector<double> in_keypoints = detect_slots::doubles(keypoints);
  std::vector<std::int32_t> indices;
  for (double value : detect_slots::doubles(keypoint_indices)) {
    // 3.9 becomes index 3, and -1.0 stays -1, which the smoother rejects in mode 2.
    indices.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(truncated(value))));
  }
  std::vector<std::uint32_t> ids;
  // Identifiers wrap to 32 unsigned bits: -1.0 becomes 4294967295, and 4294967296.0 becomes the
  // same track as 0.
  for (double value : detect_slots::doubles(track_ids))
    ids.push_back(static_cast<std::uint32_t>(truncated(value)));
  // The frame only refers to these local vectors, so they must live until smooth returns.
  const box_smoother_frame frame{in_boxes, in_keypoints,
                                 indices,  detect_slots::int32(keypoints_per_box),
                                 ids,      detect_slots::real64(keypoint_weight)};
  return smoother_.smooth(frame, *out);
}

namespace {
// Initialising this namespace-scope object performs the registration, so no explicit call is
// needed.
unit_registration box_track_smoother_registration = register_unit_factory(
    box_track_smoother_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) box_track_smoother_unit()); },
    box_track_smoother_source_path);
}  // namespace

}  // namespace inferium::units
