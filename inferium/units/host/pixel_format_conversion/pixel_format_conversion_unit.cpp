/*
 * Works in two stages on frames reached through slots. prepare looks up the format name and sets
 * that format and the input's shape on the output frame; run then reads both pixel formats from
 * the frames themselves, so prepare has to succeed first. convert_frames maps both frames, lays
 * image headers over the mapped memory, picks a conversion from the table and releases the
 * mappings at the end. Results must land in the output's own memory, so the conversions compare
 * the target's data pointer before and after.
 */
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversion_unit.hpp"

#include <cstdint>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/host_frame_mapping.hpp"
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversions.hpp"

namespace inferium::units {

namespace {

// The lengths are pinned at compile time: an edit to one of these texts does not build until its
// number is changed too.
static_assert(pixel_format_conversion_key.size() == 36);
static_assert(pixel_format_conversion_source_path.size() == 91);

// Input frame, output format name, a hint slot that the unit binds and does not read, output frame.
constexpr std::string_view conversion_port_list = "in_frame,pixel_format, format_hint ,out_frame";
static_assert(conversion_port_list.size() == 45);

constexpr std::string_view conversion_description =
    "unit pixel_format_conversion; about \"Converts the input frame into the pixel format its slot names.\"; "
    "input in_frame; input text pixel_format; input text format_hint; output out_frame;";
static_assert(conversion_description.size() == 184);

constexpr std::string_view prepare_function = "pixel_format_conversion_unit::prepare(...)";
static_assert(prepare_function.size() == 42);
constexpr std::string_view run_function = "pixel_format_conversion_unit::run(context) ..";
static_assert(run_function.size() == 45);

constexpr std::string_view unknown_format_pattern = "the output format {} is not known!";
static_assert(unknown_format_pattern.size() == 34);
constexpr std::string_view no_output_text = "no output frame!";
static_assert(no_output_text.size() == 16);
constexpr std::string_view no_input_text = "no input frame to convert";
constexpr std::string_view empty_frame_text = "a frame is empty";
static_assert(empty_frame_text.size() == 16);
constexpr std::string_view unsupported_pair_text = "this pair of pixel formats has no conversion";
constexpr std::string_view output_too_small_text = "the output frame cannot hold the converted image";
constexpr std::string_view image_error_pattern = "the image library refused the conversion: {}";

// The line comes in as an argument because __LINE__ has to expand at the failing call; inside this
// helper it would name the same line for every failure.
unit_run_status failed_call(unit_run_status status, std::int32_t line, std::string_view function) {
  return failed_support_call(status, {pixel_format_conversion_source_path, line, function});
}

// A conversion into the output header that must land in the output's own memory.
bool convert_into(const cv::Mat& source, cv::Mat& target, int code) {
  // OpenCV keeps the target's buffer when size and type already fit and allocates a new one
  // otherwise. After a new allocation the pixels sit in private memory and the frame is unchanged,
  // which the moved data pointer reveals.
  const unsigned char* before = target.data;
  cv::cvtColor(source, target, code);
  return target.data == before;
}

}  // namespace

unit_run_status pixel_format_conversion_kind::describe(unit_description& description) {
  return declare_unit_interface(description, conversion_description);
}

std::unique_ptr<unit_instance> pixel_format_conversion_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) pixel_format_conversion_unit());
}

pixel_format_conversion_unit::pixel_format_conversion_unit() {
  // The slot addresses stand in the same order as the names in the port list, so a change to one
  // order needs the same change in the other.
  declare_ports(conversion_port_list, {&input_slot_, &format_slot_, &hint_slot_, &output_slot_});
}

unit_run_status pixel_format_conversion_unit::prepare(unit_context&) {
  const std::string* name = slot_value_text(format_slot_);
  const std::string format = name ? *name : std::string();
  if (lookup_code_by_name(format) == pixel_format_unknown_name) {
    return make_error_status_8(unknown_format_pattern.data(), format);
  }
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot_).lock();
  if (!output) return make_error_status_8("{}", no_output_text);
  // The output frame carries the format from here on: run does not read the text slot again, so a
  // new name takes effect only at the next prepare.
  if (unit_run_status status = frame_set_format_by_name(*output, format); status < 0) {
    return failed_call(status, __LINE__, prepare_function);
  }
  std::shared_ptr<unit_frame> input = slot_value_object(input_slot_).lock();
  if (!input) return make_error_status_8("{}", no_input_text);
  if (unit_run_status status = frame_set_shape(*output, input->shape()); status < 0) {
    return failed_call(status, __LINE__, prepare_function);
  }
  return 0;
}

unit_run_status pixel_format_conversion_unit::run(unit_context& context) {
  try {
    return convert_frames(context);
  } catch (const cv::Exception& error) {
    return make_error_status_9(image_error_pattern.data(), std::string_view(error.what()));
  }
}

unit_run_status pixel_format_conversion_unit::convert_frames(unit_context& context) {
  std::shared_ptr<unit_frame> input = slot_value_object(input_slot_).lock();
  std::shared_ptr<unit_frame> output = slot_value_object(output_slot_).lock();
  if (!input || !output) return make_error_status_9("{}", empty_frame_text);
  const std::vector<std::int64_t> shape = input->shape();
  if (unit_run_status status = keep_frame_shape(*output, shape); status < 0) {
    return failed_call(status, __LINE__, run_function);
  }
  const std::int32_t input_code = input->pixel_format();
  const std::int32_t output_code = output->pixel_format();

  // The image headers below do not own their pixels but point into these mappings, so both
  // mappings have to stay in place until the last pixel is written.
  host_frame_mapping in;
  host_frame_mapping out;
  in.map(context, input, 0);
  out.map(context, output, 1);

  cv::Mat source;
  if (unit_run_status status = wrap_frame_as_image(source, input_code, shape, in.buffer()); status < 0) {
    return failed_call(status, __LINE__, run_function);
  }
  cv::Mat target;
  if (unit_run_status status = wrap_frame_as_image(target, output_code, shape, out.buffer()); status < 0) {
    return failed_call(status, __LINE__, run_function);
  }

  const pixel_conversion conversion = conversion_for_pair(input_code, output_code);
  bool landed = true;
  // Float grey (17) shares the table column of grey (0), so the kind describes only the step to
  // 8-bit grey: RGB (4) gives colour with code 7.
  if (output_code == pixel_format_float32 && conversion.kind != conversion_kind::unsupported) {
    // Grey first (a grey input is used as it is), then scaled to 32-bit floats in the output.
    cv::Mat grey = source;
    // grey still shares the input's pixels here. The one-channel result differs from the source in
    // type or size, so OpenCV gives grey its own buffer and the input frame is not overwritten.
    if (conversion.kind == conversion_kind::colour) cv::cvtColor(source, grey, conversion.code);
    const unsigned char* before = target.data;
    // 255 becomes 1.0 and 51 becomes 0.2.
    grey.convertTo(target, CV_32F, float_grey_scale, 0.0);
    landed = target.data == before;
  } else {
    switch (conversion.kind) {
      case conversion_kind::copy:
        if (unit_run_status status = mapped_buffer_copy(out.buffer(), in.buffer()); status < 0) return status;
        break;
      case conversion_kind::luma_only:
        // The rectangle limits the copy to the luma rows: for 640 x 480 grey, rows 0 to 479 of the
        // 720-row NV12 image are written and rows 480 to 719 keep their old content.
        source.copyTo(target(cv::Rect(0, 0, source.cols, source.rows)));
        break;
      case conversion_kind::colour:
        landed = convert_into(source, target, conversion.code);
        break;
      case conversion_kind::colour_then_nv12:
        landed = convert_into(source, target, conversion.code);
        // RGB (4) to NV12 (3) reads 1127 from the table, so the conversion ran with code 127 and
        // left separate U and V planes. They are interleaved only if they landed in the frame.
        if (landed) convert_i420_to_nv12_in_place(target);
        break;
      case conversion_kind::unsupported: {
        // Both frames are released before the refusal; a release that fails is reported in place
        // of the unsupported pair.
        if (unit_run_status status = in.release(); status < 0)
          return failed_call(status, __LINE__, run_function);
        if (unit_run_status status = out.release(); status < 0)
          return failed_call(status, __LINE__, run_function);
        return make_error_status_6("{}", unsupported_pair_text);
      }
    }
  }
  if (!landed) return make_error_status_7("{}", output_too_small_text);

  if (unit_run_status status = in.release(); status < 0) return failed_call(status, __LINE__, run_function);
  if (unit_run_status status = out.release(); status < 0) return failed_call(status, __LINE__, run_function);
  return 0;
}

namespace {
// Registration is a side effect of initialising this namespace-scope object. The factory gives an
// empty pointer when memory runs out.
unit_registration pixel_format_conversion_registration = register_unit_factory(
    pixel_format_conversion_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) pixel_format_conversion_kind()); },
    pixel_format_conversion_source_path);
}  // namespace

}  // namespace inferium::units
