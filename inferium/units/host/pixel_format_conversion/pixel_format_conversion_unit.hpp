#pragma once
// The pixel-format conversion unit: converts its input frame into the pixel format named by a
// slot, writing the result into its output frame. OpenCV's colour conversion runs on matrix
// headers laid over the frames' mapped memory; NV12 output from colour frames goes through planar
// 4:2:0 and is re-interleaved in place.

#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"

namespace inferium::units {

inline constexpr std::string_view pixel_format_conversion_key = "inferium.host.pixel_format_converter";
inline constexpr std::string_view pixel_format_conversion_source_path =
    "inferium/units/host/pixel_format_conversion/pixel_format_conversion_unit_and_its_frames.cpp";
inline constexpr std::string_view conversion_format_slot = "pixel_format";

class pixel_format_conversion_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class pixel_format_conversion_unit final : public port_list_base {
 public:
  pixel_format_conversion_unit();
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  unit_run_status convert_frames(unit_context& context);
  slot_handle input_slot_;
  slot_handle format_slot_;
  slot_handle hint_slot_;
  slot_handle output_slot_;
};

}  // namespace inferium::units
