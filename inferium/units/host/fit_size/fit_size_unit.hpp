#pragma once
// The fit-size unit: scales a size (a whole image, or a region of it) by the largest factor that
// keeps it inside a target size with its aspect ratio unchanged. Sizes are {height, width}, boxes
// {x, y, width, height}, all doubles. The scaled width and height go into the last two values of a
// four-value box output, and the target size passes on to a second output.

#include <array>
#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"

namespace inferium::units {

inline constexpr std::string_view fit_size_key = "inferium.host.fit_size_box";
inline constexpr std::string_view fit_size_source_path =
    "inferium/units/host/fit_size/fit_size_unit_scaling_sizes_into_a_target_size.cpp";

inline constexpr std::string_view fit_target_slot = "target_size";
inline constexpr std::string_view fit_source_slot = "source_size";
inline constexpr std::string_view fit_region_slot = "region_box";
inline constexpr std::string_view fit_box_output_slot = "fitted_rect";
inline constexpr std::string_view fit_size_output_slot = "fitted_target";
// The frame whose size the source size gives; chains connect it, the unit reads only the sizes.
inline constexpr std::string_view fit_frame_slot = "input_frame";

inline constexpr std::string_view fit_size_description =
    "unit fit_size; about \"Fits a size or region into target sizes\"; input doubles target_size; "
    "input doubles source_size; input doubles region_box; input input_frame; output doubles fitted_rect; "
    "output doubles fitted_target;";
inline constexpr std::string_view fit_size_port_list =
    "target_size, source_size, region_box, input_frame, fitted_rect, fitted_target";

// Message patterns: a size with too few values (its slot and its count), a region of 1 to 3
// values, a size to fit without a finite positive width and height, and a target that is not finite.
inline constexpr const char* fit_short_size_pattern = "{} has {} values";
inline constexpr std::string_view fit_partial_region_message =
    "region_box must hold no values or at least x, y, width and height";
inline constexpr const char* fit_degenerate_size_pattern =
    "the size to fit must have a finite positive width and height, not {} x {}";
inline constexpr const char* fit_bad_target_pattern = "the target size must be finite, not {} x {}";

class fit_size_unit final : public port_list_base {
 public:
  fit_size_unit();
  // Binds the declared slots, then the named ones.
  unit_run_status initialise(unit_context& context) override;
  // Binds the target, source, region and the two outputs by name; always 0.
  unit_run_status bind_named_slots(unit_context& context);
  unit_run_status run(unit_context& context) override;

 private:
  // Bound by the base from the port list; no operation reads them.
  std::array<slot_handle, 6> declared_slots;
  slot_handle target_size;
  slot_handle source_size;
  slot_handle region;
  slot_handle box_output;
  slot_handle size_output;
};

class fit_size_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
