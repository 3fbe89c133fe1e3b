#pragma once
// The frame preprocessing unit: prepares a frame for a network. It crops a region of the input,
// mirrors it, resizes it to the output size or into a placement region of the output, converts it to
// the output's pixel format and can fill the output with a constant first (letterbox padding). NV12
// frames are handled plane by plane. All image work is OpenCV's, on headers over the frames' memory.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view frame_preprocess_key = "inferium.units.host.preprocess";
inline constexpr std::string_view frame_preprocess_source_path =
    "inferium/units/host/frame_preprocess/frame_preprocess_unit_crops_and_letterboxes.cpp";

// Region forms: corners (x1, y1, x2, y2), or origin and size (x, y, width, height).
inline constexpr std::string_view region_form_corners = "XYXY";
inline constexpr std::string_view region_form_origin_size = "XYWH";

// Slots.
inline constexpr std::string_view frame_preprocess_crop_form_slot = "crop_rect_style";
inline constexpr std::string_view frame_preprocess_placement_form_slot = "place_rect_style";
inline constexpr std::string_view frame_preprocess_input_slot = "in_frame";
inline constexpr std::string_view frame_preprocess_output_slot = "out_frame";
inline constexpr std::string_view frame_preprocess_crop_slot = "crop_range";
inline constexpr std::string_view frame_preprocess_placement_slot = "place_range";
inline constexpr std::string_view frame_preprocess_format_slot = "output_format";
inline constexpr std::string_view frame_preprocess_size_slot = "output_size";
inline constexpr std::string_view frame_preprocess_keep_aspect_slot = "keep_ratio";
inline constexpr std::string_view frame_preprocess_mirror_slot = "mirror";
inline constexpr std::string_view frame_preprocess_interpolation_slot = "interp";
inline constexpr std::string_view frame_preprocess_fill_slot = "fill_borders";
inline constexpr std::string_view frame_preprocess_fill_value_slot = "border_fill";

class frame_preprocess_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class frame_preprocess_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  // How many times the output was filled.
  std::uint64_t fills() const { return fills_; }

 private:
  unit_run_status process(unit_frame& input, unit_frame& output, void* in_data, std::size_t in_size,
                          void* out_data, std::size_t out_size);

  std::int32_t crop_form_ = 0;
  std::int32_t placement_form_ = 0;
  // The key of the last fill.
  std::uint64_t fill_width_ = 0;
  std::uint64_t fill_height_ = 0;
  std::int64_t fill_value_ = 0;
  std::int32_t fill_format_ = 0;
  bool filled_once_ = false;
  std::uint64_t fills_ = 0;

  slot_handle input_;
  slot_handle output_;
  slot_handle crop_;
  slot_handle placement_;
  slot_handle format_;
  slot_handle size_;
  slot_handle keep_aspect_;
  slot_handle mirror_;
  slot_handle interpolation_;
  slot_handle fill_;
  slot_handle fill_value_slot_;
};

// The OpenCV colour-conversion code from one pixel format to another: 0 or more, or -1 for the
// same format (no conversion), -6 for a pair without conversion and -14 for an NV12 output that
// the input cannot give (the caller decides about NV12 outputs with a placement).
int frame_conversion_code(std::int32_t input_code, std::int32_t output_code);

}  // namespace inferium::units
