#include "inferium/units/host/gamma_correction/gamma_correction_unit.hpp"

#include <cstdint>
#include <new>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_log_routines.hpp"
#include "inferium/units/host/frame_slot_names.hpp"
#include "inferium/units/host/gamma_correction/gamma_table.hpp"
#include "inferium/units/host/host_frame_mapping.hpp"

namespace inferium::units {

namespace {

static_assert(gamma_correction_key.size() == 29);
static_assert(gamma_correction_source_path.size() == 83);
static_assert(gamma_exponent_slot.size() == 5);
static_assert(gamma_bypass_slot.size() == 4);

constexpr std::string_view gamma_description =
    "unit gamma_correction; about \"Maps each 8-bit sample of a frame through a power curve of the gamma "
    "exponent.\"; double gamma = 1; input in_frame; output out_frame; input bool skip;";
static_assert(gamma_description.size() == 179);

constexpr std::string_view run_function = "gamma_correction_unit::run(context) ok";
static_assert(run_function.size() == 38);

constexpr std::string_view bad_exponent_text = "gamma must be >0";
static_assert(bad_exponent_text.size() == 16);
constexpr std::string_view no_input_text = "no input frame";
constexpr std::string_view no_output_text = "no output frame";
constexpr std::string_view bad_format_pattern = "gamma needs 8 bits: {}!";
static_assert(bad_format_pattern.size() == 23);
constexpr std::string_view size_mismatch_text = "the frame's mapped memory does not match its shape";
constexpr std::string_view image_error_pattern = "the image library refused the frame: {}";

const std::string_view tag = unit_source_base_name(gamma_correction_source_path);

unit_run_status failed_call(unit_run_status status, std::int32_t line) {
  return failed_support_call(status, {gamma_correction_source_path, line, run_function});
}

// The matrix type of the samples of an accepted code: one, three or four 8-bit channels.
int sample_type(std::int32_t code) {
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
    default:
      return -1;
  }
}

}  // namespace

unit_run_status gamma_correction_kind::describe(unit_description& description) {
  return declare_unit_interface(description, gamma_description);
}

std::unique_ptr<unit_instance> gamma_correction_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) gamma_correction_unit());
}

unit_run_status gamma_correction_unit::initialise(unit_context& context) {
  const double* exponent = slot_value_double(read_slot_by_name(context, gamma_exponent_slot));
  const double g = exponent ? *exponent : 0.0;
  if (unit_log_min_level() <= 1) log_with_double(1, tag, "gamma exponent {}", g);
  if (!(g > 0.0)) return make_error_status_9("{}", bad_exponent_text);
  table_ = make_gamma_table(g);
  return 0;
}

unit_run_status gamma_correction_unit::run(unit_context& context) {
  // OpenCV's errors end here as statuses.
  try {
    return run_frames(context);
  } catch (const cv::Exception& error) {
    return make_error_status_9(image_error_pattern.data(), std::string_view(error.what()));
  }
}

unit_run_status gamma_correction_unit::run_frames(unit_context& context) {
  slot_handle input_slot = read_slot_by_name(context, host_input_frame_slot);
  slot_handle output_slot = read_slot_by_name(context, host_output_frame_slot);
  const bool* bypass = slot_value_bool(read_slot_by_name(context, gamma_bypass_slot));
  if (bypass && *bypass) {
    if (unit_log_min_level() <= 0) log_text(0, tag, "bypass: the input frame goes on unchanged");
    return slot_forward_value(output_slot, input_slot);
  }

  std::shared_ptr<unit_frame> input = slot_value_object(input_slot).lock();
  if (!input) return make_error_status_9("{}", no_input_text);
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot).lock();
  if (!output) return make_error_status_9("{}", no_output_text);

  const std::int32_t code = input->pixel_format();
  if (unit_run_status status = frame_set_format_code(*output, code); status < 0)
    return failed_call(status, __LINE__);
  const std::vector<std::int64_t> shape = input->shape();
  if (shape.size() < 2) return make_error_status_9("{}", size_mismatch_text);
  const int rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(shape[0]));
  const int columns = static_cast<std::int32_t>(static_cast<std::uint32_t>(shape[1]));
  if (unit_run_status status = keep_frame_shape(*output, shape); status < 0)
    return failed_call(status, __LINE__);

  host_frame_mapping in;
  host_frame_mapping out;
  in.map(context, input, 0);
  out.map(context, output, 1);

  const int type = sample_type(code);
  if (type < 0) return make_error_status_9(bad_format_pattern.data(), pixel_format_code_text(code));
  if (unit_log_min_level() <= 0)
    log_with_two_ints_and_code(0, tag, "frame {} x {} of {}", rows, columns, code);
  if (rows < 0 || columns < 0) return make_error_status_9("{}", size_mismatch_text);

  // The samples must fill the input mapping exactly and fit the output's; a frame whose memory is
  // smaller than its shape is refused instead of read or written past its end.
  const std::size_t bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) * CV_ELEM_SIZE(type);
  const source_location_record here{gamma_correction_source_path, __LINE__, run_function};
  const bool input_fits = unit_check_condition(bytes == in.buffer().byte_size, "input size", here);
  unit_check_condition(CV_ELEM_SIZE1(type) == 1, "8-bit samples", here);
  unit_check_condition(table_.total() == 256, "256 table entries", here);
  if (!input_fits || bytes > out.buffer().byte_size || table_.total() != 256) {
    return make_error_status_9("{}", size_mismatch_text);
  }

  const cv::Mat source(rows, columns, type, in.buffer().data);
  cv::Mat target(rows, columns, type, out.buffer().data);
  cv::LUT(source, table_, target);

  if (unit_run_status status = in.release(); status < 0) return failed_call(status, __LINE__);
  if (unit_run_status status = out.release(); status < 0) return failed_call(status, __LINE__);
  return 0;
}

namespace {
unit_registration gamma_correction_registration = register_unit_factory(
    gamma_correction_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) gamma_correction_kind()); },
    gamma_correction_source_path);
}  // namespace

}  // namespace inferium::units
