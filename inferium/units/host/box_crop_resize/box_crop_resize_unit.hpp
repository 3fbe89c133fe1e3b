#pragma once
// The box crop-and-resize unit: cuts a list of boxes out of the grey image of its input frame
// (optionally cropped to a region) and packs them as square 8-bit tiles of one side into its
// output frame of shape {N, P, P}; N grows to twice the box count when a run has more boxes.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"

namespace inferium::units {

inline constexpr std::string_view box_crop_resize_key = "inferium.host.box_crop_resize_grey_tile";
inline constexpr std::string_view box_crop_resize_source_path =
    "inferium/units/host/box_crop_resize/"
    "box_crop_resize_unit_cutting_boxes_into_square_grey_tiles_of_one_side.cpp";
inline constexpr std::string_view box_tiles_slot = "tiles_out";

class box_crop_resize_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class box_crop_resize_unit final : public port_list_base {
 public:
  box_crop_resize_unit();
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  std::int32_t tile_side() const { return tile_side_; }

 private:
  unit_run_status cut_boxes(unit_context& context);
  slot_handle box_slot_;
  slot_handle tile_side_slot_;
  slot_handle input_slot_;
  slot_handle region_slot_;
  slot_handle class_slot_;
  slot_handle output_slot_;
  std::int32_t tile_side_ = 0;
};

}  // namespace inferium::units
