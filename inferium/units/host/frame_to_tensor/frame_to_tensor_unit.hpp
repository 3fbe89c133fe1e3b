#pragma once
// The frame-to-tensor unit: splits an image frame into its channels, converts each to the element
// depth of the output frame with a scale and an offset per channel, and writes them into the output
// frame by its placement kind: inserted as channels (0), stacked as planes (1) or interleaved (2).

#include <array>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view frame_to_tensor_key = "inferium.units.frame_to_tensors";
inline constexpr std::string_view frame_to_tensor_source_path =
    "inferium/units/host/frame_to_tensor/frame_to_tensor_unit_with_its_placement_kinds.cpp";
inline constexpr std::string_view frame_to_tensor_input_slot = "in_frame";
inline constexpr std::string_view frame_to_tensor_output_slot = "out_frame";
inline constexpr std::string_view frame_to_tensor_placement_slot = "tensor_layout";
inline constexpr std::string_view frame_to_tensor_format_slot = "tensor_type";
inline constexpr std::string_view frame_to_tensor_scale_offset_slot = "scale_shift";
inline constexpr std::string_view frame_to_tensor_drop_alpha_slot = "drop_alpha_ch";

class frame_to_tensor_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class frame_to_tensor_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  const std::array<double, 4>& scale() const { return scale_; }
  const std::array<double, 4>& offset() const { return offset_; }

 private:
  std::array<double, 4> offset_{};
  std::array<double, 4> scale_{};
};

// The OpenCV depth of a tensor frame's elements by its pixel-format code; -1 keeps the input's.
int tensor_depth_of_format(std::int32_t code);

}  // namespace inferium::units
