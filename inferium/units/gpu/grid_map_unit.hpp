#pragma once
// The grid-map GPU unit: a float frame remapped through a 40 x 60 grid of magnifications, sampled
// with a linear, clamped, normalised sampler.

#include <cstdint>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view grid_map_key = "inferium.gpu.grid_map_remapping";
static_assert(grid_map_key.size() == 31);
inline constexpr std::string_view grid_map_description =
    "unit grid_map; input frame_in; output frame_out; input lens; input grid_gain; float grid_scaling = 0; "
    "float blend_back = 0; bool grid_is_uniform = false; float grid_uniform_gain = 0; doubles "
    "grid_gain_value; about \"GPU kernel unit of the host runtime over frames of its context; runs one tiled "
    "kernel per frame and hands the closed command list t\";";
static_assert(grid_map_description.size() == 348);
inline constexpr std::string_view grid_map_source_path =
    "/usr/local/src/inferium-release-tree/ch/inferium/units/gpu/grid_map_unit.cpp";
static_assert(grid_map_source_path.size() == 76);
inline constexpr std::string_view grid_map_kernel_name = "float_frame_grid_remap_tiles";
static_assert(grid_map_kernel_name.size() == 28);

inline constexpr std::string_view grid_four_extent_slot = "lens";
inline constexpr std::string_view grid_frame_slot = "grid_gain";
inline constexpr std::string_view grid_first_parameter_slot = "grid_scaling";
inline constexpr std::string_view grid_second_parameter_slot = "blend_back";
inline constexpr std::string_view grid_constant_flag_slot = "grid_is_uniform";
inline constexpr std::string_view grid_constant_value_slot = "grid_uniform_gain";
inline constexpr std::string_view grid_values_slot = "grid_gain_value";
static_assert(grid_four_extent_slot.size() == 4 && grid_frame_slot.size() == 9);
static_assert(grid_first_parameter_slot.size() == 12 && grid_second_parameter_slot.size() == 10);
static_assert(grid_constant_flag_slot.size() == 15 && grid_constant_value_slot.size() == 17);
static_assert(grid_values_slot.size() == 15);

inline constexpr std::int64_t grid_rows = 40;
inline constexpr std::int64_t grid_columns = 60;
inline constexpr std::size_t grid_values = grid_rows * grid_columns;
inline constexpr std::size_t grid_bytes = grid_values * sizeof(float);  // 9600
// X of the pixel steps: with 1 the steps are 1 / height and 1 / width (normalised coordinates).
inline constexpr float grid_step_numerator = 1.0f;

class grid_map_instance final : public unit_instance, public gpu_unit_base {
 public:
  ~grid_map_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  kernel_launch_state launch;
  ze_sampler_handle_t grid_sampler = nullptr;
  frame_binding input;
  frame_binding output;
  frame_binding four_extent;
  frame_binding grid;
  float pixel_step_y = 0.0f;
  float pixel_step_x = 0.0f;
  std::int32_t input_width = 0;
  std::int32_t input_height = 0;
  std::int32_t grid_width = 0;
  std::int32_t grid_height = 0;
  float first_parameter = 0.0f;
  float second_parameter = 0.0f;
  bool constant_grid = false;
  unit_run_status preparation_failure = 0;

 private:
  // Writes the values into the grid frame's mapped memory; -9 when the mapping holds fewer than
  // the grid's 9600 bytes (nothing is written then).
  unit_run_status write_grid(const float* values, float constant);
};

// As bind_device_frame, but the buffer address goes to the binding's buffer field for a frame of
// two extents and to its second buffer field otherwise; no plane addresses.
std::shared_ptr<device_frame_wrapper> bind_device_buffer(gpu_unit_base& unit, frame_binding& binding);

}  // namespace inferium::units
