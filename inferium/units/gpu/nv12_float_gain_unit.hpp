#pragma once
// The NV12 and float-frame GPU unit: one kernel over an NV12 input and a float frame, writing an
// NV12 output of the input's shape (a radial luma gain whose strength the float frame holds).

#include <cstdint>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view nv12_float_gain_key = "inferium.gpu.nv12_float_gain";
static_assert(nv12_float_gain_key.size() == 28);
inline constexpr std::string_view nv12_float_gain_description =
    "unit nv12_float_gain; input frame_in; output frame_out; input gain; about \"GPU kernel unit of the host "
    "runtime over frames of its context; runs one tiled kernel per frame and han\";";
static_assert(nv12_float_gain_description.size() == 180);
inline constexpr std::string_view nv12_float_gain_source_path =
    "/usr/local/src/inferium-rele/inferium/units/gpu/nv12_float_gain_unit.cpp";
static_assert(nv12_float_gain_source_path.size() == 72);
inline constexpr std::string_view nv12_float_gain_kernel_name = "nv12_radial_luma_gain_tile";
static_assert(nv12_float_gain_kernel_name.size() == 26);
inline constexpr std::string_view nv12_float_gain_float_slot = "gain";
static_assert(nv12_float_gain_float_slot.size() == 4);
// K of the pitches K / H and K / W: the kernel sees the frame as [0, 2) in each direction.
inline constexpr float nv12_float_gain_span = 2.0f;

class nv12_float_gain_instance final : public unit_instance, public gpu_unit_base {
 public:
  // The unit's own tile size for its kernel: 8 x 8 pixels.
  nv12_float_gain_instance() {
    kernel_tile_sizes.emplace(std::string(nv12_float_gain_kernel_name), units::kernel_tile_sizes{8, 8});
  }
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context&) override { return teardown_base(); }

  kernel_launch_state launch;
  frame_binding input;
  frame_binding output;
  frame_binding gain;
  float pitch_y = 0.0f;
  float pitch_x = 0.0f;
  std::uint32_t cached_width = 0;
  std::uint32_t cached_height = 0;
};

}  // namespace inferium::units
