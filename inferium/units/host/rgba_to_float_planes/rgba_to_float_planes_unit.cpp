#include "inferium/units/host/rgba_to_float_planes/rgba_to_float_planes_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/frame_to_tensor/placement_kinds.hpp"

namespace inferium::units {

namespace {

static_assert(rgba_to_float_planes_key.size() == 39);
static_assert(rgba_to_float_planes_source_path.size() == 96);
static_assert(rgba_to_float_planes_port_list.size() == 101);
static_assert(four_wide_path_name.size() == 3 && eight_wide_path_name.size() == 4);

constexpr std::string_view description =
    "unit rgba_to_float_planes; about \"Packed RGBA or BGRA bytes to planes of floats with a scale and an "
    "offset per channel, by the four-wide, eight-wide or plain path\"; "
    "bool drop_alpha; input in_frame; text path_choice = \"AVX2\"; text placement_name = \"NCHW\"; "
    "text format_name = \"FLOAT32\"; doubles scale_offset = \"1 0\"; doubles seventh_slot; output out_frame;";
static_assert(description.size() == 354);

constexpr std::string_view run_function = "rgba_to_float_planes_unit::run(unit_context& cx)";
static_assert(run_function.size() == 48);
constexpr char refused_message[] = "placement or format not taken";
static_assert(sizeof(refused_message) - 1 == 29);
constexpr char missing_frame_message[] = "no frame for {}.";
static_assert(sizeof(missing_frame_message) - 1 == 16);
constexpr char unpacked_input_message[] = "input format {} is not packed four-channel byte data";
static_assert(sizeof(unpacked_input_message) - 1 == 52);
constexpr char small_mapping_message[] = "a mapping of {} bytes is smaller than the {} bytes of its frame";

unit_run_status logged(unit_run_status status, std::int32_t line) {
  return failed_support_call(status, {rgba_to_float_planes_source_path, line, run_function});
}

std::string text_of(const slot_handle& slot) {
  std::string* text = slot_value_text(slot);
  return text ? *text : std::string();
}

}  // namespace

float_plane_path float_plane_path_of_name(std::string_view name) {
  if (name == four_wide_path_name) return float_plane_path::four_wide;
  if (name == eight_wide_path_name) return float_plane_path::eight_wide;
  return float_plane_path::one_at_a_time;
}

unit_run_status rgba_to_float_planes_kind::describe(unit_description& text) {
  return declare_unit_interface(text, description);
}

std::unique_ptr<unit_instance> rgba_to_float_planes_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) rgba_to_float_planes_unit());
}

rgba_to_float_planes_unit::rgba_to_float_planes_unit() {
  declare_ports(rgba_to_float_planes_port_list,
                {&drop_alpha_, &input_, &path_, &placement_, &format_, &scale_offset_, &seventh_, &output_});
}

unit_run_status rgba_to_float_planes_unit::prepare(unit_context&) {
  const std::string placement = text_of(placement_);
  const std::string format = text_of(format_);
  if (placement.size() != 4 || placement_kind_of_name(placement) != placement_kind_planar ||
      lookup_code_by_name(format) != pixel_format_float32) {
    return make_error_status_3(refused_message);
  }
  std::vector<float> a;
  config_floats_from_doubles(scale_offset_, a);
  if (a.size() >= 6) {
    affine_.scale = {a[0], a[1], a[2], 1.0f};
    affine_.offset = {a[3], a[4], a[5], 0.0f};
  } else {
    a.resize(2, 0.0f);
    affine_.scale = {a[0], a[0], a[0], a[0]};
    affine_.offset = {a[1], a[1], a[1], a[1]};
  }
  return 0;
}

unit_run_status rgba_to_float_planes_unit::run(unit_context& context) {
  std::shared_ptr<unit_frame> in = slot_value_object(input_).lock();
  std::shared_ptr<unit_frame> out = slot_value_object(output_).lock();
  if (!in) return make_error_status_9(missing_frame_message, "in_frame");
  if (!out) return make_error_status_9(missing_frame_message, "out_frame");
  bool* drop = slot_value_bool(drop_alpha_);
  const bool drop_alpha = drop && *drop;
  const float_plane_path path = float_plane_path_of_name(text_of(path_));

  const std::int32_t code = in->pixel_format();
  if (code != pixel_format_rgba && code != pixel_format_bgra) {
    return make_unit_status(-21, format_unit_message(unpacked_input_message, pixel_format_code{code}));
  }
  const std::vector<std::int64_t> folded = shape_fold(in->shape(), 3);
  const std::int64_t channels = drop_alpha ? 3 : 4;
  if (unit_run_status status = frame_set_shape(*out, {folded[0], channels, folded[1], folded[2]});
      status < 0) {
    return logged(status, __LINE__);
  }
  // The output holds floats: its memory follows the float pixel format.
  if (unit_run_status status = out->set_data_type(port_data_type{pixel_format_float32}); status < 0) {
    return logged(status, __LINE__);
  }

  auto in_wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), in);
  auto in_mapped = unit_result<port_mapping>::from(port_map_memory(in_wrapper, 0));
  port_mapping in_mapping = unwrap_result_or_throw(in_mapped);
  auto out_wrapper = wrap_unit_port<host_port_wrapper>(context_device(context), out);
  auto out_mapped = unit_result<port_mapping>::from(port_map_memory(out_wrapper, 1));
  if (!out_mapped.ok()) port_unmap_memory(in_mapping);
  port_mapping out_mapping = unwrap_result_or_throw(out_mapped);

  // Both mappings must hold what the conversion reads and writes.
  const auto blocks = static_cast<std::size_t>(folded[0]);
  const auto plane = static_cast<std::size_t>(folded[1] * folded[2]);
  const std::size_t in_bytes = blocks * plane * 4;
  const std::size_t out_bytes = blocks * static_cast<std::size_t>(channels) * plane * sizeof(float);
  unit_run_status status = 0;
  if (in_mapping.byte_size < in_bytes) {
    status = make_error_status_9(small_mapping_message, in_mapping.byte_size, in_bytes);
  } else if (out_mapping.byte_size < out_bytes) {
    status = make_error_status_9(small_mapping_message, out_mapping.byte_size, out_bytes);
  } else {
    convert_packed_to_float_planes(in_mapping.data, static_cast<float*>(out_mapping.data), blocks, plane,
                                   static_cast<std::size_t>(channels), affine_, path);
  }
  const unit_run_status out_unmapped = port_unmap_memory(out_mapping);
  const unit_run_status in_unmapped = port_unmap_memory(in_mapping);
  if (status < 0) return status;
  if (out_unmapped < 0) return logged(out_unmapped, __LINE__);
  if (in_unmapped < 0) return logged(in_unmapped, __LINE__);
  return 0;
}

namespace {
unit_registration rgba_to_float_planes_registration = register_unit_factory(
    rgba_to_float_planes_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) rgba_to_float_planes_kind()); },
    rgba_to_float_planes_source_path);
}  // namespace

}  // namespace inferium::units
