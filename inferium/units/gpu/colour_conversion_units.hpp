#pragma once
// The colour-conversion GPU units: float R, G, B planes to an NV12 frame (rgb_to_yuv_unit) and an
// NV12 frame to float planes with an optional tone table (yuv_to_rgb_unit), each through a 3 x 3
// colour matrix (ITU-R BT.709 by default) and three integer offsets.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"
#include "inferium/units/gpu/tone_tables.hpp"

namespace inferium::units {

inline constexpr std::string_view rgb_to_yuv_key = "inferium.gpu.rgb_planes_to_nv12_yuv";
static_assert(rgb_to_yuv_key.size() == 35);
inline constexpr std::string_view yuv_to_rgb_key = "inferium.gpu.nv12_to_rgb_plane_lut";
static_assert(yuv_to_rgb_key.size() == 34);
inline constexpr std::string_view rgb_to_yuv_description =
    "unit rgb_to_yuv; output frame_out; input pl_r; input pl_g; input pl_b; input luma_ref; input gain_map; "
    "int32 i = 0; float b = 0; float c = 0; doubles colour_offsets; doubles rgb_yuv_matrix; int32 "
    "chroma_siting_mode_code = 0; bool tone_apply = false; about \"GPU kernel unit of the host runtime over "
    "frames of its context; runs one tiled kernel per frame and hands the closed command list to the "
    "context; GPU kernel unit of the host runtime over frames of its context; runs one tiled kernel per "
    "frame and ha\";";
static_assert(rgb_to_yuv_description.size() == 507);
inline constexpr std::string_view rgb_to_yuv_source_path =
    "/usr/local/src/inferium-release-/inferium/units/gpu/colour_conversion_units.cpp";
static_assert(rgb_to_yuv_source_path.size() == 79);
inline constexpr std::string_view yuv_to_rgb_description =
    "unit yuv_to_rgb; input frame_in; output frame_out; output gain_map; output r; output g; output b; "
    "doubles colour_offsets; doubles yuv_rgb_matrix; int32 tone_lookup_inverse_on = 0; doubles tone_lut; "
    "bool tone_apply = false; about \"GPU kernel unit of the host runtime over frames of its context; runs "
    "one tiled kernel per frame and hands the closed command list to the context; GPU kernel unit of the "
    "host runtime over frames of its context; runs one tiled kernel per\";";
static_assert(yuv_to_rgb_description.size() == 467);
inline constexpr std::string_view yuv_to_rgb_source_path =
    "/usr/local/src/inferium-release/inferium/units/gpu/colour_conversion_units.cpp";
static_assert(yuv_to_rgb_source_path.size() == 78);

inline constexpr std::string_view rgb_to_yuv_kernel_name = "rgb_float_planes_to_nv12_matrix_tiles";
static_assert(rgb_to_yuv_kernel_name.size() == 37);
inline constexpr std::string_view yuv_to_rgb_kernel_name = "nv12_to_float_planes_tone_table_tile";
static_assert(yuv_to_rgb_kernel_name.size() == 36);

// Slot names shared by the colour units (and the tone-curve unit).
inline constexpr std::string_view input_frame_slot = "frame_in";
inline constexpr std::string_view output_frame_slot = "frame_out";
inline constexpr std::string_view shape_source_slot = "luma_ref";
inline constexpr std::string_view gain_frame_slot = "gain_map";
inline constexpr std::array<std::string_view, 3> rgb_plane_slots{"pl_r", "pl_g", "pl_b"};
inline constexpr std::array<std::string_view, 3> float_output_slots{"r", "g", "b"};
inline constexpr std::string_view integer_parameter_slot = "i";
inline constexpr std::string_view first_scaled_slot = "b";
inline constexpr std::string_view second_scaled_slot = "c";
inline constexpr std::string_view offsets_slot = "colour_offsets";
inline constexpr std::string_view to_yuv_matrix_slot = "rgb_yuv_matrix";
inline constexpr std::string_view to_rgb_matrix_slot = "yuv_rgb_matrix";
inline constexpr std::string_view mode_parameter_slot = "chroma_siting_mode_code";
inline constexpr std::string_view tone_flag_slot = "tone_apply";
inline constexpr std::string_view tone_parameter_slot = "tone_lookup_inverse_on";
inline constexpr std::string_view tone_table_slot = "tone_lut";
static_assert(shape_source_slot.size() == 8 && gain_frame_slot.size() == 8 && offsets_slot.size() == 14);
static_assert(to_yuv_matrix_slot.size() == 14 && to_rgb_matrix_slot.size() == 14);
static_assert(mode_parameter_slot.size() == 23 && tone_flag_slot.size() == 10);
static_assert(tone_parameter_slot.size() == 22 && tone_table_slot.size() == 8);

// The scale S of the two scaled parameters of the RGB to NV12 unit.
inline constexpr float rgb_to_yuv_parameter_scale = 255.0f;

// 0 when the binding's frame is a float frame (code 17) of at least two extents; -6 otherwise.
unit_run_status check_float_frame(const frame_binding& binding);

class rgb_to_yuv_instance final : public unit_instance, public gpu_unit_base {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  kernel_launch_state launch;
  frame_binding output;
  std::array<frame_binding, 3> planes;
  frame_binding shape_source;
  frame_binding second_frame;
  std::int32_t prepared_format = 0;
  std::int32_t prepared_width = 0;
  std::int32_t prepared_height = 0;
  std::array<slot_handle, 3> parameter_slots;
  colour_offsets offsets{0, 0, 0};
  colour_matrix matrix = bt709_rgb_to_yuv;
  std::int32_t integer_parameter = 0;
  float first_scaled = 0.0f;
  float second_scaled = 0.0f;
  std::int32_t mode_parameter = 0;
  bool flag = false;
  // The status of the last failed preparation: a later run of the same size reports it instead of
  // launching a kernel that was never obtained.
  unit_run_status preparation_failure = 0;

 private:
  unit_run_status launch_rgb_to_yuv_kernel();
};

class yuv_to_rgb_instance final : public unit_instance, public gpu_unit_base {
 public:
  ~yuv_to_rgb_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  kernel_launch_state launch;
  frame_binding input;
  std::array<frame_binding, 5> outputs;  // outputs 1 to 5: frame_out, gain_map, r, g, b
  colour_offsets offsets{0, 0, 0};
  colour_matrix matrix = bt709_yuv_to_rgb;
  float* tone_table = nullptr;
  float* inverse_tone_lut = nullptr;
  std::int32_t tone_parameter = 0;
  slot_handle tone_table_slot_handle;
  float peak = 4096.0f;
  bool flag = false;
  unit_run_status preparation_failure = 0;

 private:
  unit_run_status launch_yuv_to_rgb_kernel();
  void release_buffers();
};

// Allocates shared memory of `bytes` (zero-filled) on the unit's device; the converted status.
unit_run_status allocate_shared_floats(gpu_unit_base& unit, std::size_t bytes, float*& out);

}  // namespace inferium::units
