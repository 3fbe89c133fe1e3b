#include "inferium/units/host/frame_rotation/frame_rotation_unit.hpp"

#include <cstdint>
#include <new>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_log_routines.hpp"
#include "inferium/units/host/frame_rotation/rotation_angles.hpp"
#include "inferium/units/host/frame_slot_names.hpp"
#include "inferium/units/host/host_frame_mapping.hpp"

namespace inferium::units {

namespace {

static_assert(frame_rotation_key.size() == 30);
static_assert(frame_rotation_source_path.size() == 84);
static_assert(rotation_angle_slot.size() == 8);
static_assert(rotation_turns_slot.size() == 12);
static_assert(rotation_done_slot.size() == 10);

constexpr std::string_view rotation_description =
    "unit frame_rotation; about \"Turns square frames by quarter turns chosen by an angle.\"; input "
    "in_frame; "
    "output out_frame; input double rotation; output double quarter_turn; output bool is_rotated; state "
    "kept_frame;";
static_assert(rotation_description.size() == 213);

constexpr std::string_view run_function = "frame_rotation_unit::run(context) turns";
static_assert(run_function.size() == 39);

constexpr std::string_view no_input_text = "no input frame to rotate";
constexpr std::string_view no_output_text = "no output frame to rotate into";
constexpr std::string_view not_square_text = "only square frames are rotated";
constexpr std::string_view bad_format_pattern = "cannot rotate frames {}";
static_assert(bad_format_pattern.size() == 23);
constexpr std::string_view size_mismatch_text = "the frame's mapped memory does not match its shape";
constexpr std::string_view image_error_pattern = "the image library refused the frame: {}";

const std::string_view tag = unit_source_base_name(frame_rotation_source_path);

unit_run_status failed_call(unit_run_status status, std::int32_t line) {
  return failed_support_call(status, {frame_rotation_source_path, line, run_function});
}

int rotation_matrix_type(std::int32_t code) {
  switch (code) {
    case 0:
      return CV_8UC1;
    case 4:
    case 5:
    case 6:
      return CV_8UC3;
    case 7:
    case 8:
    case 11:
      return CV_8UC4;
    case 17:
      return CV_32FC1;
    default:
      return -1;
  }
}

}  // namespace

unit_run_status frame_rotation_kind::describe(unit_description& description) {
  return declare_unit_interface(description, rotation_description);
}

std::unique_ptr<unit_instance> frame_rotation_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) frame_rotation_unit());
}

unit_run_status frame_rotation_unit::initialise(unit_context& context) {
  assign_slot_handle(input_slot_, read_slot_by_name(context, host_input_frame_slot));
  assign_slot_handle(output_slot_, read_slot_by_name(context, host_output_frame_slot));
  // The support library keeps one slot object per name, so the frame bound to the output now is
  // kept aside: a pass-through replaces the output slot's frame, and a later rotation restores it.
  assign_slot_handle(kept_slot_, read_slot_by_name(context, rotation_kept_frame_slot));
  if (kept_slot_ && output_slot_) slot_forward_value(kept_slot_, output_slot_);
  return 0;
}

unit_run_status frame_rotation_unit::run(unit_context& context) {
  try {
    return rotate_frames(context);
  } catch (const cv::Exception& error) {
    return make_error_status_9(image_error_pattern.data(), std::string_view(error.what()));
  }
}

unit_run_status frame_rotation_unit::rotate_frames(unit_context& context) {
  const double* angle_value = slot_value_double(read_slot_by_name(context, rotation_angle_slot));
  double* turns = slot_value_double(read_slot_by_name(context, rotation_turns_slot));
  slot_handle input_slot = read_slot_by_name(context, host_input_frame_slot);
  slot_handle output_slot = read_slot_by_name(context, host_output_frame_slot);
  bool* rotated = slot_value_bool(read_slot_by_name(context, rotation_done_slot));
  if (rotated) *rotated = false;
  const double angle = angle_value ? *angle_value : 0.0;
  if (unit_log_min_level() <= 1) log_with_double(1, tag, "rotation angle {}", angle);

  const std::int32_t code = rotate_code_for_angle(angle);
  if (code < 0) {
    if (unit_log_min_level() <= 0) log_text(0, tag, "angle out of range: the frame passes through");
    if (turns) *turns = 0.0;
    if (unit_run_status status = slot_forward_value(output_slot, input_slot_); status < 0) {
      return failed_call(status, __LINE__);
    }
    return 0;
  }
  const slot_handle& own = kept_slot_ ? kept_slot_ : output_slot_;
  if (unit_run_status status = slot_forward_value(output_slot, own); status < 0)
    return failed_call(status, __LINE__);

  std::shared_ptr<unit_frame> input = slot_value_object(input_slot).lock();
  if (!input) return make_error_status_9("{}", no_input_text);
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot).lock();
  if (!output) return make_error_status_9("{}", no_output_text);
  if (input == output) return make_error_status_9("{}", no_output_text);

  const std::int32_t format = input->pixel_format();
  if (unit_run_status status = frame_set_format_code(*output, format); status < 0) {
    return failed_call(status, __LINE__);
  }
  const std::vector<std::int64_t> shape = input->shape();
  if (shape.size() < 2 || static_cast<std::int32_t>(shape[0]) != static_cast<std::int32_t>(shape[1])) {
    return make_error_status_9("{}", not_square_text);
  }
  if (unit_run_status status = keep_frame_shape(*output, shape); status < 0)
    return failed_call(status, __LINE__);

  host_frame_mapping in;
  host_frame_mapping out;
  in.map(context, input, 0);
  out.map(context, output, 1);

  const int type = rotation_matrix_type(format);
  if (type < 0) return make_error_status_9(bad_format_pattern.data(), pixel_format_code_text(format));
  const int rows = static_cast<std::int32_t>(shape[0]);
  const int columns = static_cast<std::int32_t>(shape[1]);
  if (unit_log_min_level() <= 0)
    log_with_two_ints_and_code(0, tag, "frame {} x {} of {}", rows, columns, format);
  if (rows < 0) return make_error_status_9("{}", size_mismatch_text);

  // The frame must fill its mapping and fit the output's; otherwise the rotation would read or
  // write past the memory, so the run stops here.
  const std::size_t bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * CV_ELEM_SIZE(type);
  const bool fits =
      unit_check_condition(bytes == in.buffer().byte_size, "input size",
                           source_location_record{frame_rotation_source_path, __LINE__, run_function});
  if (!fits || bytes > out.buffer().byte_size) return make_error_status_9("{}", size_mismatch_text);

  const cv::Mat source(rows, columns, type, in.buffer().data);
  cv::Mat target(rows, columns, type, out.buffer().data);
  if (unit_log_min_level() <= 0) log_with_int(0, tag, "rotate code {}", code);
  cv::rotate(source, target, code);
  if (turns) *turns = quarter_turns_of(code);
  if (rotated) *rotated = true;

  if (unit_run_status status = in.release(); status < 0) return failed_call(status, __LINE__);
  if (unit_run_status status = out.release(); status < 0) return failed_call(status, __LINE__);
  return 0;
}

namespace {
unit_registration frame_rotation_registration = register_unit_factory(
    frame_rotation_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) frame_rotation_kind()); },
    frame_rotation_source_path);
}  // namespace

}  // namespace inferium::units
