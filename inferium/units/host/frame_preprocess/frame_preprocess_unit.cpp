#include "inferium/units/host/frame_preprocess/frame_preprocess_unit.hpp"

#include <cmath>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/object_tracking/detection_association.hpp"
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversions.hpp"
#include "inferium/units/model/model_unit_values.hpp"

namespace inferium::units {

namespace {

static_assert(frame_preprocess_key.size() == 30);
static_assert(frame_preprocess_source_path.size() == 84);
static_assert(region_form_corners.size() == 4 && region_form_origin_size.size() == 4);
static_assert(frame_preprocess_crop_form_slot.size() == 15 &&
              frame_preprocess_placement_form_slot.size() == 16 && frame_preprocess_input_slot.size() == 8 &&
              frame_preprocess_output_slot.size() == 9 && frame_preprocess_crop_slot.size() == 10 &&
              frame_preprocess_placement_slot.size() == 11 && frame_preprocess_format_slot.size() == 13 &&
              frame_preprocess_size_slot.size() == 11 && frame_preprocess_keep_aspect_slot.size() == 10 &&
              frame_preprocess_mirror_slot.size() == 6 && frame_preprocess_interpolation_slot.size() == 6 &&
              frame_preprocess_fill_slot.size() == 12 && frame_preprocess_fill_value_slot.size() == 11);

constexpr std::string_view description =
    "unit frame_preprocess; about \"Crops, mirrors, resizes and converts a frame for a network into the "
    "output frame or a placement region of it, after an optional fill of the whole output with one value; "
    "NV12 frames are done by planes.\"; "
    "text crop_rect_style = \"XYWH\"; text place_rect_style = \"XYWH\"; input in_frame; output out_frame; "
    "doubles crop_range; doubles place_range; text output_format; doubles output_size; bool keep_ratio; "
    "bool mirror; int32 interp = 1; bool fill_borders; int32 border_fill;";
static_assert(description.size() == 497);

constexpr std::string_view initialise_function = "frame_preprocess_unit::initialise(c)";
constexpr std::string_view run_function = "frame_preprocess_unit::run(status, ctx)";
static_assert(initialise_function.size() == 36 && run_function.size() == 39);

constexpr char unknown_form_message[] = "unknown form text {}";
static_assert(sizeof(unknown_form_message) - 1 == 20);
constexpr char empty_size_message[] = "no output size is set";
static_assert(sizeof(empty_size_message) - 1 == 21);
constexpr char missing_frame_message[] = "frame is missing.";
static_assert(sizeof(missing_frame_message) - 1 == 17);
constexpr char input_shape_message[] = "input shape {} not 2-D.";
static_assert(sizeof(input_shape_message) - 1 == 23);
constexpr char refused_pair_message[] = "no conversion from {} into {}.";
static_assert(sizeof(refused_pair_message) - 1 == 30);
constexpr char no_nv12_message[] = "an NV12 output cannot be made from {} frame";
static_assert(sizeof(no_nv12_message) - 1 == 43);
constexpr char image_library_message[] = "the image library refused the region or size: {}";
constexpr char odd_size_format[] = "odd NV12 crop extent {} becomes {}";

std::string_view log_tag() { return source_base_name(frame_preprocess_source_path); }

unit_run_status logged(unit_run_status status, std::int32_t line, std::string_view function) {
  return failed_support_call(status, {frame_preprocess_source_path, line, function});
}

// Whole numbers by rounding to the nearest, ties to even.
int nearest(double value) { return static_cast<int>(std::nearbyint(value)); }

struct region {
  double x = 0, y = 0, width = 0, height = 0;
};

region region_of(const std::vector<double>& values, std::int32_t form) {
  region r{values[0], values[1], values[2], values[3]};
  if (form == 0) {
    r.width = values[2] - values[0];
    r.height = values[3] - values[1];
  }
  return r;
}

cv::Rect rounded(const region& r) {
  return {nearest(r.x), nearest(r.y), nearest(r.width), nearest(r.height)};
}

// Resizes an NV12 image plane by plane into the luma and chroma targets: the luma to `size`, the
// chroma (as two-channel pairs) to half of it.
void resize_nv12(const cv::Mat& source, cv::Mat& luma_target, cv::Mat& chroma_target, cv::Size size,
                 int flag) {
  const int luma_rows = source.rows * 2 / 3;
  cv::resize(source.rowRange(0, luma_rows), luma_target, size, 0, 0, flag);
  cv::Mat chroma_pairs = chroma_target.reshape(2);
  cv::resize(source.rowRange(luma_rows, source.rows).reshape(2), chroma_pairs,
             {size.width / 2, size.height / 2}, 0, 0, flag);
}

std::int32_t form_of(const std::string& text) {
  if (text == region_form_corners) return 0;
  if (text == region_form_origin_size) return 1;
  return -1;
}

template <class T>
T value_or(T* value, T fallback) {
  return value ? *value : fallback;
}

}  // namespace

int frame_conversion_code(std::int32_t in, std::int32_t out) {
  constexpr int same = -1;
  constexpr int refused = -6;
  constexpr int no_nv12 = -14;
  // Rows: input 0, 3, 4, 5, 6, 7, 8; columns: output in the same order (the conversion unit's order).
  static constexpr int table[7][7] = {{same, no_nv12, 8, 8, refused, 9, 9},
                                      {106, same, 90, 91, refused, 94, 95},
                                      {7, no_nv12, same, 4, 83, 0, 2},
                                      {6, no_nv12, 4, same, 82, 2, 0},
                                      {refused, no_nv12, 85, 84, same, refused, refused},
                                      {11, 129, 1, 3, refused, same, 5},
                                      {10, 130, 3, 1, refused, 5, same}};
  const int i = conversion_table_index(in);
  const int j = conversion_table_index(out);
  if (i < 0 || j < 0) return refused;
  return table[i][j];
}

unit_run_status frame_preprocess_kind::describe(unit_description& text) {
  return declare_unit_interface(text, description);
}

std::unique_ptr<unit_instance> frame_preprocess_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) frame_preprocess_unit());
}

unit_run_status frame_preprocess_unit::initialise(unit_context& context) {
  const std::string* crop_form = slot_value_text(read_slot_by_name(context, frame_preprocess_crop_form_slot));
  const std::string crop_text = crop_form ? *crop_form : std::string();
  crop_form_ = form_of(crop_text);
  if (crop_form_ < 0)
    return logged(make_error_status_3(unknown_form_message, crop_text), __LINE__, initialise_function);
  const std::string* placement_form =
      slot_value_text(read_slot_by_name(context, frame_preprocess_placement_form_slot));
  const std::string placement_text = placement_form ? *placement_form : std::string();
  placement_form_ = form_of(placement_text);
  if (placement_form_ < 0) {
    return logged(make_error_status_3(unknown_form_message, placement_text), __LINE__, initialise_function);
  }
  input_ = read_slot_by_name(context, frame_preprocess_input_slot);
  output_ = read_slot_by_name(context, frame_preprocess_output_slot);
  crop_ = read_slot_by_name(context, frame_preprocess_crop_slot);
  placement_ = read_slot_by_name(context, frame_preprocess_placement_slot);
  format_ = read_slot_by_name(context, frame_preprocess_format_slot);
  size_ = read_slot_by_name(context, frame_preprocess_size_slot);
  keep_aspect_ = read_slot_by_name(context, frame_preprocess_keep_aspect_slot);
  mirror_ = read_slot_by_name(context, frame_preprocess_mirror_slot);
  interpolation_ = read_slot_by_name(context, frame_preprocess_interpolation_slot);
  fill_ = read_slot_by_name(context, frame_preprocess_fill_slot);
  fill_value_slot_ = read_slot_by_name(context, frame_preprocess_fill_value_slot);
  return 0;
}

unit_run_status frame_preprocess_unit::run(unit_context& context) {
  // 1 and 2. The frames and the output size.
  std::shared_ptr<unit_frame> in = slot_value_object(input_).lock();
  std::shared_ptr<unit_frame> out = slot_value_object(output_).lock();
  std::vector<std::uint64_t> size;
  if (std::vector<double>* values = slot_value_doubles(size_)) config_uint64s_from_doubles(*values, size);
  if (size.empty()) return make_error_status_3(empty_size_message);
  if (!in || !out) return make_error_status_8(missing_frame_message);

  // 3. The output's format: the input's, or the named one.
  const std::string* format_text = slot_value_text(format_);
  const std::string format = format_text ? *format_text : std::string();
  if (format.empty()) {
    if (unit_run_status status = frame_set_format_code(*out, in->pixel_format()); status < 0) {
      return logged(status, __LINE__, run_function);
    }
  } else if (unit_run_status status = frame_set_format_by_name(*out, format); status < 0) {
    return logged(status, __LINE__, run_function);
  }

  // 4 and 5. A two-dimensional input, and the output of the asked size.
  const std::vector<std::int64_t> in_shape = in->shape();
  if (in_shape.size() != 2) {
    return make_error_status_3(input_shape_message, join_values(in_shape, "x"));
  }
  std::vector<std::int64_t> out_shape;
  for (std::uint64_t extent : size) {
    out_shape.push_back(extent > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                       : static_cast<std::int64_t>(extent));
  }
  if (unit_log_min_level() <= 0) {
    log_with_joined_integers(0, log_tag(), "output shape {}", join_values(out_shape, ","));
  }
  if (unit_run_status status = frame_set_shape(*out, out_shape); status < 0)
    return logged(status, __LINE__, run_function);

  // 6. Both frames mapped; the work lies over their memory.
  auto in_wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), in);
  auto in_mapped = unit_result<port_mapping>::from(port_map_memory(in_wrapper, 0));
  port_mapping in_mapping = unwrap_result_or_throw(in_mapped);
  auto out_wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), out);
  auto out_mapped = unit_result<port_mapping>::from(port_map_memory(out_wrapper, 1));
  if (!out_mapped.ok()) port_unmap_memory(in_mapping);
  port_mapping out_mapping = unwrap_result_or_throw(out_mapped);

  unit_run_status status = 0;
  try {
    status =
        process(*in, *out, in_mapping.data, in_mapping.byte_size, out_mapping.data, out_mapping.byte_size);
  } catch (const cv::Exception& error) {
    // A region outside the frame, a size the library refuses: the run fails, nothing escapes.
    status = make_error_status_9(image_library_message, error.what());
  }

  // 14 and 15.
  const unit_run_status out_unmapped = port_unmap_memory(out_mapping);
  const unit_run_status in_unmapped = port_unmap_memory(in_mapping);
  if (status < 0) return status;
  if (out_unmapped < 0) return logged(out_unmapped, __LINE__, run_function);
  if (in_unmapped < 0) return logged(in_unmapped, __LINE__, run_function);
  return context_execute(context, make_default_work_object());
}

unit_run_status frame_preprocess_unit::process(unit_frame& input, unit_frame& output, void* in_data,
                                               std::size_t in_size, void* out_data, std::size_t out_size) {
  const std::int32_t in_code = input.pixel_format();
  const std::int32_t out_code = output.pixel_format();
  cv::Mat m_in;
  cv::Mat m_out;
  if (unit_run_status status = wrap_frame_as_image(m_in, in_code, input.shape(), in_data, in_size);
      status < 0) {
    return logged(status, __LINE__, run_function);
  }
  if (unit_run_status status = wrap_frame_as_image(m_out, out_code, output.shape(), out_data, out_size);
      status < 0) {
    return logged(status, __LINE__, run_function);
  }
  const std::vector<std::int64_t> in_shape = input.shape();
  std::vector<double> crop = value_or(slot_value_doubles(crop_), std::vector<double>{});
  std::vector<double> placement = value_or(slot_value_doubles(placement_), std::vector<double>{});
  std::vector<std::uint64_t> size;
  config_uint64s_from_doubles(value_or(slot_value_doubles(size_), std::vector<double>{}), size);
  const bool keep_aspect = value_or(slot_value_bool(keep_aspect_), false);
  const bool mirror = value_or(slot_value_bool(mirror_), false);
  const bool fill = value_or(slot_value_bool(fill_), false);
  const int flag = value_or(slot_value_int(interpolation_), 0);
  const std::int64_t fill_value = value_or(slot_value_int(fill_value_slot_), 0);
  const bool nv12_in = in_code == pixel_format_nv12;
  const bool nv12_out = out_code == pixel_format_nv12;
  const std::string format = value_or(slot_value_text(format_), std::string());

  // 7. The crop: a view of the input, or (NV12) a compact copy of both planes' regions.
  if (crop.size() >= 4) {
    region r = region_of(crop, crop_form_);
    const double width_before = r.width;
    if (keep_aspect) {
      r.width = r.height * safe_ratio(static_cast<double>(in_shape[1]), static_cast<double>(in_shape[0]));
    }
    if (unit_log_min_level() <= 0) {
      const std::vector<double> logged_region = {r.x, r.y, width_before, r.height};
      log_with_joined_values(0, log_tag(), "crop region {}", join_values(logged_region, ","));
    }
    if (!nv12_in) {
      m_in = m_in(rounded(r));
    } else {
      int width = nearest(r.width);
      int height = nearest(r.height);
      if (width % 2 != 0) {
        if (unit_log_min_level() <= 3) log_with_two_doubles(3, log_tag(), odd_size_format, width, width - 1);
        --width;
      }
      if (height % 2 != 0) {
        if (unit_log_min_level() <= 3)
          log_with_two_doubles(3, log_tag(), odd_size_format, height, height - 1);
        --height;
      }
      const int rows = m_in.rows;
      const cv::Mat chroma = m_in.rowRange(rows * 2 / 3, rows).reshape(2);
      const cv::Mat copy = m_in(cv::Rect(nearest(r.x), nearest(r.y), width, height * 3 / 2)).clone();
      cv::Mat chroma_target = copy.rowRange(height, copy.rows);
      const cv::Rect chroma_rect(nearest(r.x * 0.5), nearest(r.y * 0.5), nearest(width * 0.5),
                                 nearest(height * 0.5));
      chroma(chroma_rect).reshape(1).copyTo(chroma_target);
      m_in = copy;
    }
  }

  // 8. Mirror into a copy: the input frame is mapped for reading and stays as it is.
  if (mirror) {
    cv::Mat flipped;
    if (nv12_in) {
      // Luma and chroma are mirrored apart, the chroma as U, V pairs: mirroring the interleaved
      // bytes as one plane would exchange U and V.
      flipped.create(m_in.rows, m_in.cols, m_in.type());
      const int luma_rows = m_in.rows * 2 / 3;
      cv::Mat luma = flipped.rowRange(0, luma_rows);
      cv::Mat chroma = flipped.rowRange(luma_rows, flipped.rows).reshape(2);
      cv::flip(m_in.rowRange(0, luma_rows), luma, 1);
      cv::flip(m_in.rowRange(luma_rows, m_in.rows).reshape(2), chroma, 1);
    } else {
      cv::flip(m_in, flipped, 1);
    }
    m_in = flipped;
  }

  // 9 to 11. The destination size, the placement region and the fill.
  cv::Size destination(m_out.cols, nv12_out ? m_out.rows * 2 / 3 : m_out.rows);
  const bool placed = placement.size() >= 4;
  region p;
  if (placed) {
    p = region_of(placement, placement_form_);
    const double width_before = p.width;
    if (keep_aspect) {
      p.width = p.height *
                safe_ratio(static_cast<double>(size.size() > 1 ? size[1] : 0), static_cast<double>(size[0]));
    }
    if (unit_log_min_level() <= 0) {
      const std::vector<double> logged_region = {p.x, p.y, width_before, p.height};
      log_with_joined_values(0, log_tag(), "placement region {}", join_values(logged_region, ","));
    }
  }
  if (fill) {
    const std::uint64_t first = size[0];
    const std::uint64_t second = size.size() > 1 ? size[1] : 0;
    if (!filled_once_ || fill_value != fill_value_ || first != fill_height_ || second != fill_width_ ||
        out_code != fill_format_) {
      m_out.setTo(cv::Scalar::all(static_cast<double>(fill_value)));
      ++fills_;
      filled_once_ = true;
      fill_value_ = fill_value;
      fill_height_ = first;
      fill_width_ = second;
      fill_format_ = out_code;
    }
  }

  // 12. The targets of the placement.
  cv::Mat luma_target;
  cv::Mat chroma_target;
  if (nv12_out) {
    const int luma_height = m_out.rows * 2 / 3;
    if (placed) {
      // The luma target of an NV12 output starts on an even column and has an even width and height,
      // so that its chroma target covers whole U, V pairs of half its size.
      cv::Rect luma_rect = rounded(p);
      luma_rect.x -= luma_rect.x % 2;
      luma_rect.width -= luma_rect.width % 2;
      luma_rect.height -= luma_rect.height % 2;
      luma_target = m_out(luma_rect);
      chroma_target =
          m_out(cv::Rect(luma_rect.x, luma_height + nearest(p.y / 2), luma_rect.width, luma_rect.height / 2));
      destination = luma_target.size();
    } else {
      luma_target = m_out.rowRange(0, luma_height);
      chroma_target = m_out.rowRange(luma_height, m_out.rows);
    }
  } else if (placed) {
    m_out = m_out(rounded(p));
    destination = m_out.size();
  }
  const uchar* out_memory = m_out.data;

  // 13. Resize, and convert when the formats differ.
  if (in_code == out_code) {
    if (nv12_in) {
      const cv::Size luma_size = destination;
      const uchar* luma_before = luma_target.data;
      const uchar* chroma_before = chroma_target.data;
      resize_nv12(m_in, luma_target, chroma_target, luma_size, flag);
      unit_check_condition(luma_target.data == luma_before && chroma_target.data == chroma_before,
                           "the NV12 targets view the output frame",
                           {frame_preprocess_source_path, __LINE__, run_function});
    } else {
      const uchar* before = m_out.data;
      cv::resize(m_in, m_out, destination, 0, 0, flag);
      unit_check_condition(m_out.data == before, "the output image views the output frame",
                           {frame_preprocess_source_path, __LINE__, run_function});
    }
    return 0;
  }

  const int code = frame_conversion_code(in_code, out_code);
  if (code == -6 || (nv12_out && placed)) {
    return make_error_status_6(refused_pair_message, pixel_format_code{in_code}, format);
  }
  if (code == -14)
    return make_unit_status(-14, format_unit_message(no_nv12_message, pixel_format_code{in_code}));
  cv::Mat temporary;
  if (nv12_in) {
    if (destination.height % 2 != 0) {
      m_out = m_out.rowRange(0, m_out.rows - 1);
      --destination.height;
    }
    temporary.create(destination.height * 3 / 2, destination.width, CV_8UC1);
    cv::Mat luma = temporary.rowRange(0, destination.height);
    cv::Mat chroma = temporary.rowRange(destination.height, temporary.rows);
    resize_nv12(m_in, luma, chroma, destination, flag);
  } else {
    cv::resize(m_in, temporary, destination, 0, 0, flag);
  }
  if (unit_log_min_level() <= 0) log_with_string(0, log_tag(), "converting into {}", format);
  cv::cvtColor(temporary, m_out, code, 0);
  if (nv12_out) convert_i420_to_nv12_in_place(m_out);
  const bool in_place = m_out.data == out_memory;
  unit_check_condition(in_place, "the converted image views the output frame",
                       {frame_preprocess_source_path, __LINE__, run_function});
  // A conversion that left the output's memory would leave the frame unwritten: refuse it.
  if (!in_place) return make_error_status_7("the converted image left the output frame");
  return 0;
}

namespace {
unit_registration frame_preprocess_registration = register_unit_factory(
    frame_preprocess_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) frame_preprocess_kind()); },
    frame_preprocess_source_path);
}  // namespace

}  // namespace inferium::units
