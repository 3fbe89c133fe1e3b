/*
 * Connects the slots of a tracking unit to a per-frame schedule and to the work on a list of
 * tracked objects. The settings are copied out of the slots once in prepare; run then reads the
 * frame's inputs, wraps the object work in callbacks and leaves it to the schedule which of them
 * are called. Association and tracking both change objects_, the collect step fills outputs_ from
 * it, and write_outputs copies those arrays to the output slots. Failures travel back as negative
 * statuses, and an OpenCV exception thrown in a step is turned into one as well.
 */
#include "inferium/units/host/object_tracking/object_tracking_unit.hpp"

#include <new>
#include <opencv2/core.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/host_frame_mapping.hpp"
#include "inferium/units/host/object_tracking/grey_images.hpp"

namespace inferium::units {

// The reference stays valid as long as the library is loaded, and the map is not changed after it
// is built, so iterators from separate calls can be compared. A name that is not in it has no
// number here; associate_detections decides what that means.
const std::unordered_map<std::string, std::int32_t, registry_key_hash>& tracking_mode_names() {
  // A function-local static, so that unloading the library frees it.
  static const std::unordered_map<std::string, std::int32_t, registry_key_hash> names = [] {
    std::unordered_map<std::string, std::int32_t, registry_key_hash> map;
    // The load factor is set before the buckets are reserved: with at least 8 buckets at a load of
    // 1.0, the two entries go in without a further rehash.
    map.max_load_factor(1.0f);
    map.rehash(8);
    map.emplace(std::string(fixed_templates_name), 0);
    map.emplace(std::string(adapt_templates_name), 1);
    return map;
  }();
  return names;
}

namespace {

// The asserts on text lengths pin the exact strings: an edit to a key, path, list or pattern that
// changes its length stops the build until the number is changed too.
static_assert(object_tracking_key.size() == 34);
static_assert(object_tracking_source_path.size() == 103);

// The order of these 27 names is the order of the slot addresses in the constructor; the sixteenth
// name, tiles_out, stands for tiles_slot_, for example. The compiler joins the pieces without a
// gap, so "score_" and "threshold," form one name, and a space added at a break would become part
// of the list.
constexpr std::string_view tracking_port_list =
    "tracking_mode,detection_limits,in_frame,region,overlap_threshold,first_stride,second_stride,score_"
    "threshold,"
    "tracker_parameter,boxes,box_class_ids,tracker_reset,detection_ids,first_details,detect_on_start,tiles_"
    "out,"
    "second_details,scores,detect_request,tracked_ids,tracked_first,tracked_second,tracked_boxes,tracked_"
    "scores,"
    "tracking_ratio,clear_objects,min_detection_streak";
static_assert(tracking_port_list.size() == 370);

// Repeats the port names of the list above with their types, directions and defaults, so a port
// that is added or renamed has to change in both texts. The default limits "2 10" are read by
// prepare as a redetect streak limit of 2 and a tracking frame limit of 10.
constexpr std::string_view tracking_description =
    "unit object_tracking; about \"Follows detected objects through patch trackers. Ready tiles: state "
    "two.\"; text tracking_mode = "
    "\"fixed_templates\"; doubles detection_limits = \"2 10\"; input in_frame; input doubles region; double "
    "overlap_threshold = 0.5; int32 first_stride = 0; int32 second_stride = 0; double score_threshold = 0.5; "
    "int32 "
    "tracker_parameter = 50; input doubles boxes; input doubles box_class_ids; input bool tracker_reset; "
    "input "
    "doubles detection_ids; input doubles first_details; bool detect_on_start = true; input tiles_out; input "
    "doubles "
    "second_details; input doubles scores; output bool detect_request; output doubles tracked_ids; output "
    "doubles "
    "tracked_first; output doubles tracked_second; output doubles tracked_boxes; output doubles "
    "tracked_scores; "
    "output double tracking_ratio; input bool clear_objects; int32 min_detection_streak = 0;";
static_assert(tracking_description.size() == 855);

constexpr std::string_view run_function = "object_tracking_unit::run(context) of frame";
static_assert(run_function.size() == 43);

// Some of these patterns are handed on through data(), which drops the length. That works because
// each view covers a whole literal with its terminating zero; a view of part of a longer text
// would not end where expected.
constexpr std::string_view missing_frame_text = "a frame is gone!";
static_assert(missing_frame_text.size() == 16);
constexpr std::string_view count_mismatch_pattern =
    "detections disagree: {} boxes, {} ids, {} scores, {} and {} detail groups";
static_assert(count_mismatch_pattern.size() == 73);
constexpr std::string_view few_tiles_pattern = "the tiles frame holds {} tiles for {} detections";
constexpr std::string_view image_error_pattern = "the image library refused the frame: {}";

// Built at start-up, like the registrations.
[[maybe_unused]] const auto& tracking_mode_names_at_startup = tracking_mode_names();

const std::string_view tag = unit_source_base_name(object_tracking_source_path);

// Gives the status back unchanged, so a caller can log and return in one expression. The line is
// passed in by the caller because __LINE__ in here would name this function for every failure.
unit_run_status logged_failure(unit_run_status status, std::int32_t line) {
  if (unit_log_min_level() <= 4) {
    log_status_at(4, {}, "object work failed: {} at {}", status,
                  source_location_record{object_tracking_source_path, line, run_function});
  }
  return status;
}

// A slot without a list of doubles reads as an empty list, so callers cannot tell a missing value
// from an empty one: no region means the whole image, and no boxes means no detections.
std::vector<double> doubles_of(const slot_handle& slot) {
  const std::vector<double>* values = slot_value_doubles(slot);
  return values ? *values : std::vector<double>();
}
// The fallback is 0 and not the default named in the description; double_of and bool_of likewise
// fall back to 0.0 and false.
std::int32_t int_of(const slot_handle& slot) {
  const std::int32_t* value = slot_value_int(slot);
  return value ? *value : 0;
}
double double_of(const slot_handle& slot) {
  const double* value = slot_value_double(slot);
  return value ? *value : 0.0;
}
bool bool_of(const slot_handle& slot) {
  const bool* value = slot_value_bool(slot);
  return value && *value;
}
// The tiles count as this frame's while the support library's state code of their slot says so.
bool tiles_hold_this_frame(const slot_handle& slot) {
  // An unset slot and a slot without a state code both count as not ready. The schedule then does
  // not treat the frame's boxes as fresh, even if the box slot holds some.
  const std::int32_t* code = slot ? slot->state_code() : nullptr;
  return code != nullptr && *code == tiles_ready_state;
}

}  // namespace

unit_run_status object_tracking_kind::describe(unit_description& description) {
  return declare_unit_interface(description, tracking_description);
}

// If the memory for the unit cannot be had, the result is a null pointer instead of a
// std::bad_alloc.
std::unique_ptr<unit_instance> object_tracking_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) object_tracking_unit());
}

object_tracking_unit::object_tracking_unit() {
  // The addresses must stay in the order of tracking_port_list; swapping two of them would bind
  // ports to the wrong members without any compile error, since all have the same type.
  declare_ports(tracking_port_list, {&mode_slot_,          &limits_slot_,         &image_slot_,
                                     &region_slot_,        &overlap_slot_,        &first_stride_slot_,
                                     &second_stride_slot_, &score_slot_,          &tracker_parameter_slot_,
                                     &boxes_slot_,         &class_slot_,          &reset_slot_,
                                     &ids_slot_,           &first_details_slot_,  &initial_request_slot_,
                                     &tiles_slot_,         &second_details_slot_, &scores_slot_,
                                     &request_slot_,       &ids_out_slot_,        &first_out_slot_,
                                     &second_out_slot_,    &boxes_out_slot_,      &scores_out_slot_,
                                     &ratio_slot_,         &clear_slot_,          &min_streak_slot_});
}

// Values read here hold until the next prepare, so a later change in their slots has no effect on
// run. The tracking mode is not among them: it is read anew at each association.
unit_run_status object_tracking_unit::prepare(unit_context&) {
  tracker_parameter_ = int_of(tracker_parameter_slot_);
  std::vector<std::int32_t> limits;
  config_ints_from_doubles(limits_slot_, limits);
  // Makes both indices below valid whatever the slot held: missing limits become 0 and surplus
  // ones are dropped. A lone "2" gives the limits 2 and 0, and a tracking frame limit of 0 keeps
  // the schedule's gate closed, so objects are not tracked at all.
  limits.resize(2, 0);
  first_stride_ = int_of(first_stride_slot_);
  second_stride_ = int_of(second_stride_slot_);
  overlap_threshold_ = double_of(overlap_slot_);
  score_threshold_ = double_of(score_slot_);
  schedule_.prepare({limits[0], limits[1], int_of(min_streak_slot_)}, bool_of(initial_request_slot_));
  return 0;
}

// Copies the arrays, so outputs_ keeps its own contents, and passes over a slot that holds no list
// of doubles.
void object_tracking_unit::write_outputs() {
  auto write = [](const slot_handle& slot, const std::vector<double>& values) {
    if (std::vector<double>* target = slot_value_doubles(slot)) *target = values;
  };
  write(ids_out_slot_, outputs_.identifiers);
  write(first_out_slot_, outputs_.first_details);
  write(second_out_slot_, outputs_.second_details);
  write(boxes_out_slot_, outputs_.boxes);
  write(scores_out_slot_, outputs_.scores);
}

unit_run_status object_tracking_unit::run(unit_context& context) {
  const bool boxes_empty = doubles_of(boxes_slot_).empty();
  // The fields are given by position: reset, tiles_ready, boxes_empty, clear_objects. All four are
  // bools, so a changed order would still compile.
  const tracking_frame frame{bool_of(reset_slot_), tiles_hold_this_frame(tiles_slot_), boxes_empty,
                             bool_of(clear_slot_)};
  // The callbacks capture this and, in two cases, the context by reference. They are called only
  // inside schedule_.run below, while both are still alive, and must not be kept beyond this call.
  tracking_steps steps;
  steps.has_objects = [this] { return !objects_.empty(); };
  steps.drop_objects = [this] { objects_.clear(); };
  // A failure is logged here, where the failed step is known. The schedule passes the negative
  // status through, and run returns it without logging it again.
  steps.associate = [&] {
    const unit_run_status status = associate_detections(context);
    return status < 0 ? logged_failure(status, __LINE__) : status;
  };
  steps.track = [&] {
    const unit_run_status status = track_objects(context);
    return status < 0 ? logged_failure(status, __LINE__) : status;
  };
  // The result tells the schedule whether any object was lost, which makes it ask for a new
  // detection unless one is pending.
  steps.collect = [this] { return collect_tracked_objects(objects_, outputs_); };
  steps.empty_outputs = [this] { outputs_.clear(); };
  steps.trace = [](std::int32_t place, bool request, std::int32_t streak, std::int32_t since, bool wanted) {
    if (unit_log_min_level() > 0) return;
    // The closed gate is decided before the redetect flag plays a part, so its trace leaves the
    // flag out.
    if (place == gate_closed_place) {
      log_with_int_bool_int_int(0, tag, "line {}: request {}, streak {}, frames since detection {}", place,
                                request, streak, since);
    } else {
      log_with_int_bool_int_int_bool(0, tag,
                                     "line {}: request {}, streak {}, frames since detection {}, redetect {}",
                                     place, request, streak, since, wanted);
    }
  };
  // Has to come before schedule_.run, which overwrites both flags with the state for the next
  // frame.
  if (unit_log_min_level() <= 0) {
    log_with_two_bools(0, tag, "detect requested {}, detection pending {}", schedule_.detect_requested,
                       schedule_.detection_pending);
  }

  double ratio = 0.0;
  bool request = false;
  unit_run_status status = 0;
  try {
    status = schedule_.run(frame, steps, ratio, request);
  } catch (const cv::Exception& error) {
    status = logged_failure(make_error_status_9(image_error_pattern.data(), std::string_view(error.what())),
                            __LINE__);
  }
  // The ratio and the arrays are written even when a step failed, while the request slot is
  // written only on success and otherwise keeps its earlier value.
  if (double* value = slot_value_double(ratio_slot_)) *value = ratio;
  write_outputs();
  if (status < 0) return status;
  if (bool* value = slot_value_bool(request_slot_)) *value = request;
  return 0;
}

unit_run_status object_tracking_unit::associate_detections(unit_context& context) {
  // The locked pointers keep both frames alive until the method returns, so the tiles cannot
  // vanish while they are mapped. The image frame serves only for its size here; its pixels are
  // not mapped.
  std::shared_ptr<unit_frame> tiles_frame = slot_value_object(tiles_slot_).lock();
  std::shared_ptr<unit_frame> image_frame = slot_value_object(image_slot_).lock();
  if (!tiles_frame || !image_frame) return make_error_status_7("{}", missing_frame_text);

  const std::vector<double> region = doubles_of(region_slot_);
  detection_arrays detections;
  config_ints_from_doubles_via_int64(ids_slot_, detections.identifiers);
  detections.boxes = doubles_of(boxes_slot_);
  detections.scores = doubles_of(scores_slot_);
  detections.first_details = doubles_of(first_details_slot_);
  detections.second_details = doubles_of(second_details_slot_);
  detections.first_stride = first_stride_;
  detections.second_stride = second_stride_;
  const std::string* mode_text = slot_value_text(mode_slot_);
  auto mode = mode_text ? tracking_mode_names().find(*mode_text) : tracking_mode_names().end();
  // A missing mode text and an unknown name both give mode 0, the fixed templates, without an
  // error.
  const std::int32_t mode_code = mode == tracking_mode_names().end() ? 0 : mode->second;

  const detection_counts counts = count_detections(detections);
  // Checked before any of the arrays is used together with another, as entries of different arrays
  // belong together by their position.
  if (!counts.consistent()) {
    return make_error_status_3(count_mismatch_pattern.data(), counts.boxes, counts.identifiers, counts.scores,
                               counts.first, counts.second);
  }
  // The tiles frame must hold a tile for every identifier, or the tiles would be read past its end.
  std::vector<std::int64_t> shape = tiles_frame->shape();
  // Three identifiers need a first dimension of at least 3; a frame with 8 tiles passes too, and
  // its other five are left out below.
  if (shape.size() < 2 || shape[0] < static_cast<std::int64_t>(detections.identifiers.size())) {
    return make_error_status_3(few_tiles_pattern.data(), shape.empty() ? 0 : shape[0],
                               detections.identifiers.size());
  }
  host_frame_mapping mapping;
  mapping.map(context, tiles_frame, 0);
  const std::int64_t tile_side = shape[1];
  shape[0] = static_cast<std::int64_t>(detections.identifiers.size());
  cv::Mat tiles;
  // Without identifiers the matrix stays empty and the pixel format of the tiles is not looked at.
  if (!detections.identifiers.empty()) {
    if (unit_run_status status =
            wrap_frame_as_image(tiles, tiles_frame->pixel_format(), shape_fold(shape, 2), mapping.buffer());
        status < 0) {
      return status;
    }
    // The association gets one side length for all tiles, so the wrapped image must have one 8-bit
    // channel and be exactly one tile wide.
    if (tiles.type() != CV_8UC1 || tiles.cols != tile_side)
      return make_error_status_3("{}", "tiles are not grey");
  }

  double width = 0.0, height = 0.0;
  // A region of {100, 50, 640, 480} gives 640 by 480, the size of the sub-image that track_objects
  // cuts out, so both steps refer to the same area. Otherwise the image's own size is taken from
  // its shape, height first.
  if (region.size() >= 4) {
    width = region[2];
    height = region[3];
  } else {
    const std::vector<std::int64_t> image_shape = image_frame->shape();
    if (image_shape.size() >= 2) {
      width = static_cast<std::uint16_t>(image_shape[1]);
      height = static_cast<std::uint16_t>(image_shape[0]);
    }
  }
  associate_detection_arrays(objects_, detections, tiles, static_cast<int>(tile_side), width, height,
                             {overlap_threshold_, score_threshold_, tracker_parameter_, mode_code},
                             [](association_event event, std::int32_t identifier, double score) {
                               if (unit_log_min_level() > 1) return;
                               // Identifiers are logged as unsigned numbers: -1 appears as
                               // 4294967295.
                               const std::uint32_t id = static_cast<std::uint32_t>(identifier);
                               if (event == association_event::refreshed)
                                 log_with_uint64(1, tag, "object {} refreshed", id);
                               if (event == association_event::created)
                                 log_with_uint64(1, tag, "object {} created", id);
                               if (event == association_event::ignored) {
                                 log_with_uint_and_double(1, tag, "detection {} with score {} ignored", id,
                                                          score);
                               }
                             });
  // Released only after the association has read the tiles, since the matrix may refer to the
  // mapped memory. The status of the release becomes that of the step.
  return mapping.release();
}

unit_run_status object_tracking_unit::track_objects(unit_context& context) {
  std::shared_ptr<unit_frame> image_frame = slot_value_object(image_slot_).lock();
  if (!image_frame) return make_error_status_7("{}", missing_frame_text);
  const std::vector<double> region = doubles_of(region_slot_);
  host_frame_mapping mapping;
  mapping.map(context, image_frame, 0);
  cv::Mat grey;
  // The grey image can share the mapped memory, so the mapping has to last until the trackers have
  // run; hence the release at the very end.
  const grey_region_outcome outcome =
      frame_to_grey_region(grey, image_frame->pixel_format(), image_frame->shape(), region,
                           mapping.buffer().data, mapping.buffer().byte_size);
  // This case is no error for the unit. The losses reach the schedule through the collect step,
  // and it asks for a detection if none is pending.
  if (outcome.code == -6) {
    // A format without a grey image leaves the image empty: every tracker loses its object.
    if (unit_log_min_level() <= 4) {
      log_with_values(4, {}, "no grey image of pixel format {}",
                      pixel_format_code{image_frame->pixel_format()});
    }
  } else if (outcome.code < 0) {
    return make_error_status_9("{}", outcome.message);
  }
  // The schedule has already counted the current frame, so this is 1 in a frame for which a
  // detection was requested.
  const std::int32_t since = schedule_.frames_since_detection;
  track_object_list(objects_, grey, [since](const tracked_object& object, bool newly_lost) {
    if (unit_log_min_level() > 1) return;
    const std::uint32_t id = static_cast<std::uint32_t>(object.identifier);
    if (newly_lost) log_with_uint_and_int(1, tag, "object {} lost, {} frames after its detection", id, since);
    if (!object.lost) {
      const std::vector<double> offsets{object.offset_x, object.offset_y};
      const std::vector<double> box(object.output_box.begin(), object.output_box.end());
      log_with_uint_and_two_double_lists(1, tag, "object {} moved by {} to {}", id, join_values(offsets, " "),
                                         join_values(box, " "));
    }
  });
  return mapping.release();
}

unit_run_status object_tracking_unit::teardown(unit_context&) {
  if (unit_log_min_level() <= 2) {
    // With 100 frames and 10 detection frames the share is 0.9, which is then multiplied by
    // ratio_report_scale.
    const double frames = static_cast<double>(schedule_.frame_count);
    const double detections = static_cast<double>(schedule_.detection_frame_count);
    log_with_double(2, {}, "share of frames tracked without detection: {}",
                    safe_ratio(frames - detections, frames) * ratio_report_scale);
  }
  return 0;
}

namespace {
// Its initialisation registers the factory when the library is loaded, so nothing in this code has
// to call it. The factory returns a null pointer if the allocation fails.
unit_registration object_tracking_registration = register_unit_factory(
    object_tracking_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) object_tracking_kind()); },
    object_tracking_source_path);
}  // namespace

}  // namespace inferium::units
