#include "inferium/units/host/frame_properties/frame_properties_unit.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/slot_checks.hpp"

namespace inferium::units {

namespace {

// The names of the placement kinds 0, 1 and 2 (each channel plane inserted as a channel, channel
// planes stacked, channels interleaved) and of every other kind: the names that the tensor frame
// units give their placements.
constexpr std::array<std::string_view, 3> placement_names = {"CH", "NCHW", "NHWC"};
constexpr std::string_view placement_fallback_text = "UNKNOWN";

std::string_view placement_text_of(std::int32_t kind) {
  if (kind >= 0 && kind < static_cast<std::int32_t>(placement_names.size())) {
    return placement_names[static_cast<std::size_t>(kind)];
  }
  return placement_fallback_text;
}

static_assert(frame_properties_key.size() == 32);
static_assert(frame_properties_source_path.size() == 87);
static_assert(frame_properties_description.size() == 224);
static_assert(frame_properties_port_list.size() == 56);
static_assert(properties_frame_slot.size() == 4 && properties_height_slot.size() == 6);
static_assert(properties_width_slot.size() == 5 && properties_shape_slot.size() == 5);
static_assert(properties_format_slot.size() == 6 && properties_layout_slot.size() == 6);
static_assert(placement_names[0].size() == 2 && placement_names[1].size() == 4 &&
              placement_names[2].size() == 4);
static_assert(placement_fallback_text.size() == 7);
static_assert(std::string_view(properties_empty_frame_pattern).size() == 16);

}  // namespace

frame_properties_unit::frame_properties_unit() {
  declare_ports(frame_properties_port_list,
                {&declared_slots[0], &declared_slots[1], &declared_slots[2], &declared_slots[3],
                 &declared_slots[4], &declared_slots[5], &declared_slots[6]});
}

unit_run_status frame_properties_unit::initialise(unit_context& context) {
  if (unit_run_status status = bind_declared_ports(context); status < 0) return status;
  return bind_named_slots(context);
}

unit_run_status frame_properties_unit::bind_named_slots(unit_context& context) {
  assign_slot_handle(frame, read_slot_by_name(context, properties_frame_slot));
  assign_slot_handle(height, read_slot_by_name(context, properties_height_slot));
  assign_slot_handle(width, read_slot_by_name(context, properties_width_slot));
  assign_slot_handle(shape, read_slot_by_name(context, properties_shape_slot));
  assign_slot_handle(format, read_slot_by_name(context, properties_format_slot));
  assign_slot_handle(placement, read_slot_by_name(context, properties_layout_slot));
  return 0;
}

unit_run_status frame_properties_unit::run(unit_context&) {
  if (unit_run_status status = require_bound_slots(); status < 0) return status;
  if (!frame) return missing_slot_status(properties_frame_slot);
  const std::shared_ptr<unit_frame> input = slot_value_object(frame).lock();
  if (!input) return make_error_status_9(properties_empty_frame_pattern, properties_frame_slot);
  double* height_value = slot_value_double(height);
  if (!height_value) return missing_slot_status(properties_height_slot);
  double* width_value = slot_value_double(width);
  if (!width_value) return missing_slot_status(properties_width_slot);
  std::vector<double>* shape_values = slot_value_doubles(shape);
  if (!shape_values) return missing_slot_status(properties_shape_slot);
  std::string* format_text = slot_value_text(format);
  if (!format_text) return missing_slot_status(properties_format_slot);
  std::string* placement_text = slot_value_text(placement);
  if (!placement_text) return missing_slot_status(properties_layout_slot);

  const std::vector<std::int64_t> extents = input->shape();
  shape_values->clear();
  for (std::int64_t extent : extents) {
    shape_values->push_back(static_cast<double>(static_cast<std::uint64_t>(extent)));
  }
  // Height and width are the low 16 bits of the two extents; other shapes leave them as they were.
  if (extents.size() == 2) {
    *width_value = static_cast<double>(static_cast<std::uint16_t>(extents[1]));
    *height_value = static_cast<double>(static_cast<std::uint16_t>(extents[0]));
  }
  *format_text = pixel_format_name(*input);
  *placement_text = placement_text_of(input->kind_code());
  return 0;
}

unit_run_status frame_properties_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, frame_properties_description);
}

std::unique_ptr<unit_instance> frame_properties_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) frame_properties_unit());
}

namespace {
unit_registration frame_properties_registration = register_unit_factory(
    frame_properties_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) frame_properties_unit_kind()); },
    frame_properties_source_path);
}  // namespace

}  // namespace inferium::units
