#pragma once
// The frame properties unit: publishes what a frame carries as plain values: its shape as an array
// of numbers, its height and width as numbers (when the frame is two-dimensional), and the names
// of its pixel format and of its placement kind as texts.

#include <array>
#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"

namespace inferium::units {

inline constexpr std::string_view frame_properties_key = "inferium.host.frame_property_set";
inline constexpr std::string_view frame_properties_source_path =
    "inferium/units/host/frame_properties/frame_properties_unit_publishing_frame_details.cpp";

inline constexpr std::string_view properties_frame_slot = "view";
inline constexpr std::string_view properties_height_slot = "height";
inline constexpr std::string_view properties_width_slot = "width";
inline constexpr std::string_view properties_shape_slot = "shape";
inline constexpr std::string_view properties_format_slot = "format";
inline constexpr std::string_view properties_layout_slot = "layout";

// The description declares a seventh, spare output that no operation writes; the port list names
// it so that binding does not warn about it.
inline constexpr std::string_view frame_properties_description =
    "unit frame_properties; about \"Publishes the shape, sizes, format and layout.\"; input view; "
    "output double height; output double width; output doubles shape; output text format; "
    "output text layout; output doubles spare_output;";
inline constexpr std::string_view frame_properties_port_list =
    "view, height, width, shape, format, layout, spare_output";

inline constexpr const char* properties_empty_frame_pattern = "slot {} is empty";

class frame_properties_unit final : public port_list_base {
 public:
  frame_properties_unit();
  // Binds the declared slots, then the named ones.
  unit_run_status initialise(unit_context& context) override;
  // Binds the frame and the five value slots by name; always 0.
  unit_run_status bind_named_slots(unit_context& context);
  // -9 when the frame slot holds no frame, or naming a slot that holds no value of its kind; in
  // both cases no output is written.
  unit_run_status run(unit_context& context) override;

 private:
  // Bound by the base from the port list; no operation reads them.
  std::array<slot_handle, 7> declared_slots;
  slot_handle frame;
  slot_handle height;
  slot_handle width;
  slot_handle shape;
  slot_handle format;
  slot_handle placement;
};

class frame_properties_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
