#pragma once
// The point remapping unit: maps the x and y of point records given in a network input's space
// into the space of a source image or of a region of it (see point_remapping.hpp), and writes the
// result into its output slot's array.

#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

inline constexpr std::string_view point_remapping_key = "inferium.units.host.point_remapping";
inline constexpr std::string_view point_remapping_source_path =
    "inferium/units/host/point_remapping/point_remapping_unit_from_network_to_source_space.cpp";
inline constexpr std::string_view point_remapping_port_list =
    "point_stride, points, network_size, input_normalised, mirror_x, mirror_group_size, swap_pairs, "
    "output_normalised, source_region, source_size, eleventh_slot, remapped_points";

class point_remapping_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class point_remapping_unit final : public port_list_base {
 public:
  point_remapping_unit();
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle stride_;
  slot_handle points_;
  slot_handle network_size_;
  slot_handle input_normalised_;
  slot_handle mirror_;
  slot_handle group_size_;
  slot_handle swap_pairs_;
  slot_handle output_normalised_;
  slot_handle region_;
  slot_handle source_size_;
  slot_handle eleventh_;
  slot_handle result_;
};

}  // namespace inferium::units
