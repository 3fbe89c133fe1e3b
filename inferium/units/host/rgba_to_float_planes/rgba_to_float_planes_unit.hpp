#pragma once
// The packed-colour-to-float-planes unit: turns a frame of RGBA or BGRA bytes into a planar float
// tensor frame (n, C, h, w) with a scale and an offset per channel, dropping the alpha channel on
// request. A text slot chooses the four-wide, the eight-wide or the one-at-a-time conversion; all
// three give the same values.

#include <array>
#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/host/rgba_to_float_planes/packed_pixels_to_float_planes.hpp"

namespace inferium::units {

inline constexpr std::string_view rgba_to_float_planes_key = "inferium.units.host.rgba_to_fp32_planes";
inline constexpr std::string_view rgba_to_float_planes_source_path =
    "inferium/units/host/rgba_to_float_planes/rgba_to_float_planes_unit_with_its_three_code_paths.cpp";
inline constexpr std::string_view rgba_to_float_planes_port_list =
    "drop_alpha, in_frame, path_choice, placement_name, format_name, scale_offset, seventh_slot, out_frame";
// The path names of the four-wide and the eight-wide conversion; any other text converts singly.
inline constexpr std::string_view four_wide_path_name = "SSE";
inline constexpr std::string_view eight_wide_path_name = "AVX2";

class rgba_to_float_planes_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class rgba_to_float_planes_unit final : public port_list_base {
 public:
  rgba_to_float_planes_unit();
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  const channel_scale_offset& scale_offset() const { return affine_; }

 private:
  slot_handle drop_alpha_;
  slot_handle input_;
  slot_handle path_;
  slot_handle placement_;
  slot_handle format_;
  slot_handle scale_offset_;
  slot_handle seventh_;
  slot_handle output_;
  channel_scale_offset affine_;
};

// The conversion path a path name chooses.
float_plane_path float_plane_path_of_name(std::string_view name);

}  // namespace inferium::units
