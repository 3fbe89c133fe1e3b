#include "inferium/units/host/frame_to_tensor/frame_to_tensor_unit.hpp"

#include <new>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_to_tensor/placement_kinds.hpp"

namespace inferium::units {

namespace {

static_assert(frame_to_tensor_key.size() == 31);
static_assert(frame_to_tensor_source_path.size() == 85);
static_assert(frame_to_tensor_input_slot.size() == 8 && frame_to_tensor_output_slot.size() == 9 &&
              frame_to_tensor_placement_slot.size() == 13 && frame_to_tensor_format_slot.size() == 11 &&
              frame_to_tensor_scale_offset_slot.size() == 11 && frame_to_tensor_drop_alpha_slot.size() == 13);

constexpr std::string_view description =
    "unit frame_to_tensor; about \"Image frame to tensor frame, channel by channel, with a scale and an "
    "offset per channel.\"; input in_frame; "
    "output out_frame; text tensor_layout = \"NCHW\"; text tensor_type = \"FLOAT32\"; "
    "doubles scale_shift = \"1 0\"; bool drop_alpha_ch;";
static_assert(description.size() == 261);

constexpr std::string_view initialise_function = "frame_to_tensor_unit::initialise(ctx)";
constexpr std::string_view run_function = "frame_to_tensor_unit::run(unit_context&)";
static_assert(initialise_function.size() == 37 && run_function.size() == 40);

constexpr char missing_frame_message[] = "no frame for {}.";
static_assert(sizeof(missing_frame_message) - 1 == 16);
constexpr char no_channel_rule_message[] = "no channel rule for {} input";
static_assert(sizeof(no_channel_rule_message) - 1 == 28);
constexpr char too_many_bands_message[] = "placement {} takes at most four stacked images";
constexpr char short_stack_message[] =
    "placement {} needs {} stacked images of {} rows, the input image holds {}";
constexpr char unknown_placement_message[] = "placement {} is not one this unit writes";
constexpr char small_output_message[] = "the output mapping of {} bytes cannot hold {} bytes";
constexpr char image_library_message[] = "the image library failed: {}";
constexpr char moved_output_message[] = "the output image no longer lies over the frame";

unit_run_status logged(unit_run_status status, std::int32_t line, std::string_view function) {
  return failed_support_call(status, {frame_to_tensor_source_path, line, function});
}

std::shared_ptr<unit_frame> frame_named(unit_context& context, std::string_view name) {
  return slot_value_object(read_slot_by_name(context, name)).lock();
}

// Writes the planes into the mapped output memory by the placement kind (after the output's
// shape is set). Runs every image-library call; their errors are caught by the caller.
unit_run_status write_planes(std::int32_t kind, const std::vector<cv::Mat>& planes, int count, cv::Mat& image,
                             const port_mapping& mapping) {
  const int depth = planes.empty() ? CV_8U : planes[0].depth();
  const int rows = planes.empty() ? 0 : planes[0].rows;
  const int cols = planes.empty() ? 0 : planes[0].cols;
  // The destination is a header of exactly the shape the operation writes, over the frame's memory;
  // an operation into a header of another size would write into memory of its own instead.
  cv::Mat target;
  if (kind == placement_kind_interleaved) {
    target = cv::Mat(rows, cols, CV_MAKETYPE(depth, count), mapping.data);
  } else if (kind == placement_kind_planar) {
    target = cv::Mat(rows * count, cols, CV_MAKETYPE(depth, 1), mapping.data);
  } else {
    target = image;
  }
  const std::size_t needed = target.total() * target.elemSize();
  if (needed > mapping.byte_size) return make_error_status_9(small_output_message, mapping.byte_size, needed);
  const uchar* before = target.data;
  if (kind == placement_kind_interleaved) {
    cv::merge(planes.data(), static_cast<std::size_t>(count), target);
  } else if (kind == placement_kind_planar) {
    cv::vconcat(planes.data(), static_cast<std::size_t>(count), target);
  } else {
    // Each channel of the output image takes the plane of its index, while there is one.
    for (int i = 0; i < target.channels() && i < static_cast<int>(planes.size()); ++i) {
      cv::insertChannel(planes[static_cast<std::size_t>(i)], target, i);
    }
  }
  if (target.data != before) return make_error_status_7(moved_output_message);
  return 0;
}

}  // namespace

int tensor_depth_of_format(std::int32_t code) {
  switch (code) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
      return CV_8U;
    case 1:
      return CV_16U;
    case 12:
      return CV_8S;
    case 13:
      return CV_32S;
    case 15:
      return CV_16F;
    case 17:
      return CV_32F;
    default:
      return -1;
  }
}

unit_run_status frame_to_tensor_kind::describe(unit_description& text) {
  return declare_unit_interface(text, description);
}

std::unique_ptr<unit_instance> frame_to_tensor_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) frame_to_tensor_unit());
}

unit_run_status frame_to_tensor_unit::initialise(unit_context& context) {
  std::shared_ptr<unit_frame> out = frame_named(context, frame_to_tensor_output_slot);
  if (!out) return make_error_status_9(missing_frame_message, frame_to_tensor_output_slot);
  std::string* placement = slot_value_text(read_slot_by_name(context, frame_to_tensor_placement_slot));
  std::string* format = slot_value_text(read_slot_by_name(context, frame_to_tensor_format_slot));
  if (unit_run_status status = frame_set_kind_code(*out, placement_kind_of_name(placement ? *placement : ""));
      status < 0) {
    return logged(status, __LINE__, initialise_function);
  }
  if (unit_run_status status = frame_set_format_by_name(*out, format ? *format : ""); status < 0) {
    return logged(status, __LINE__, initialise_function);
  }
  std::vector<double> a;
  if (std::vector<double>* values =
          slot_value_doubles(read_slot_by_name(context, frame_to_tensor_scale_offset_slot))) {
    a = *values;
  }
  if (a.size() >= 6) {
    scale_ = {a[0], a[1], a[2], 1.0};
    offset_ = {a[3], a[4], a[5], 0.0};
  } else {
    a.resize(2, 0.0);
    scale_ = {a[0], a[0], a[0], a[0]};
    offset_ = {a[1], a[1], a[1], a[1]};
  }
  return 0;
}

unit_run_status frame_to_tensor_unit::run(unit_context& context) {
  std::shared_ptr<unit_frame> in = frame_named(context, frame_to_tensor_input_slot);
  std::shared_ptr<unit_frame> out = frame_named(context, frame_to_tensor_output_slot);
  if (!in) return make_error_status_9(missing_frame_message, frame_to_tensor_input_slot);
  if (!out) return make_error_status_9(missing_frame_message, frame_to_tensor_output_slot);
  bool* drop = slot_value_bool(read_slot_by_name(context, frame_to_tensor_drop_alpha_slot));
  const bool drop_alpha = drop && *drop;
  const std::int32_t in_code = in->pixel_format();
  const std::int32_t out_code = out->pixel_format();
  const std::int32_t kind = out->kind_code();

  // 2 to 4. The input's channels as planes of the output's depth.
  std::vector<cv::Mat> planes;
  {
    auto wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), in);
    auto mapped = unit_result<port_mapping>::from(port_map_memory(wrapper, 0));
    port_mapping mapping = unwrap_result_or_throw(mapped);
    cv::Mat image;
    unit_run_status status =
        wrap_frame_as_image(image, in_code, shape_fold(in->shape(), 2), mapping.data, mapping.byte_size);
    if (status >= 0) {
      try {
        const int depth = tensor_depth_of_format(out_code);
        for (int i = 0; i < image.channels() && i < 4; ++i) {
          cv::Mat channel;
          cv::extractChannel(image, channel, i);
          cv::Mat plane;
          channel.convertTo(plane, depth, scale_[static_cast<std::size_t>(i)],
                            offset_[static_cast<std::size_t>(i)]);
          planes.push_back(std::move(plane));
        }
      } catch (const cv::Exception& error) {
        status = make_error_status_6(image_library_message, error.what());
      }
    }
    const unit_run_status unmapped = port_unmap_memory(mapping);
    if (status < 0) return logged(status, __LINE__, run_function);
    if (unmapped < 0) return logged(unmapped, __LINE__, run_function);
  }

  // 5. The output's shape by its placement kind.
  std::vector<std::int64_t> shape;
  if (kind == placement_kind_planar || kind == placement_kind_interleaved) {
    shape = shape_fold(in->shape(), 4);
    switch (in_code) {
      case 4:
      case 5:
      case 6:
        shape[1] = 3;
        break;
      case 7:
      case 8:
      case 11:
        shape[1] = drop_alpha ? 3 : 4;
        break;
      case 0:
      case 12:
      case 13:
      case 14:
      case 15:
      case 17:
        break;
      default:
        return make_error_status_6(no_channel_rule_message, pixel_format_code{in_code});
    }
  } else if (kind == placement_kind_channels) {
    shape = shape_fold(in->shape(), 3);
    if (shape[0] > 4) return make_error_status_6(too_many_bands_message, placement_kind_code{kind});
    if (!planes.empty() && shape[0] > 1) {
      // The bands of one tall plane become the planes. The image over the input has its height
      // in 16 bits, so a stack of more rows than that is cut short: refused before a band would
      // reach past the plane.
      const std::int64_t bands = shape[0];
      const std::int64_t band = shape[1];
      const std::int64_t rows = planes[0].rows;
      if (band < 0 || band > rows / bands) {
        return make_error_status_6(short_stack_message, placement_kind_code{kind}, bands, band, rows);
      }
      try {
        const cv::Mat whole = planes[0].clone();
        const int height = static_cast<int>(band);
        planes.resize(static_cast<std::size_t>(bands));
        for (int j = 0; j < static_cast<int>(bands); ++j) {
          planes[static_cast<std::size_t>(j)] = whole.rowRange(j * height, (j + 1) * height);
        }
      } catch (const cv::Exception& error) {
        return make_error_status_6(image_library_message, error.what());
      }
    }
    shape.erase(shape.begin());
  } else {
    return make_error_status_6(unknown_placement_message, placement_kind_code{kind});
  }

  // 6 to 9. Shape, map and write the output.
  if (unit_run_status status = frame_set_shape(*out, shape); status < 0)
    return logged(status, __LINE__, run_function);
  auto wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), out);
  auto mapped = unit_result<port_mapping>::from(port_map_memory(wrapper, 1));
  port_mapping mapping = unwrap_result_or_throw(mapped);
  cv::Mat image;
  unit_run_status status =
      wrap_frame_as_image(image, out_code, shape_fold(shape, 2), mapping.data, mapping.byte_size);
  if (status < 0) {
    port_unmap_memory(mapping);
    return logged(status, __LINE__, run_function);
  }
  int count = static_cast<int>(planes.size());
  if (drop_alpha && count > 3) count = 3;
  try {
    status = write_planes(kind, planes, count, image, mapping);
  } catch (const cv::Exception& error) {
    status = make_error_status_6(image_library_message, error.what());
  }
  const unit_run_status unmapped = port_unmap_memory(mapping);
  if (status < 0) return status;
  if (unmapped < 0) return logged(unmapped, __LINE__, run_function);
  return 0;
}

namespace {
unit_registration frame_to_tensor_registration = register_unit_factory(
    frame_to_tensor_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) frame_to_tensor_kind()); },
    frame_to_tensor_source_path);
}  // namespace

}  // namespace inferium::units
