/*
 * Declares the tone-curve unit's names and interface text, and the state its instance carries from
 * initialise through the runs to teardown. A run refreshes the parameter members from their slots,
 * and a slot without a value leaves the earlier one in force. The two tables are raw shared memory
 * owned by the instance, released by teardown or the destructor.
 */
#pragma once
// The NV12 tone-curve GPU unit: an NV12 frame to an NV12 frame through a tone table applied in the
// RGB domain (BT.709 matrices by default), with a gamma inverse look-up table built on the host.

#include <array>
#include <cstdint>
#include <string_view>

#include "inferium/units/gpu/gpu_unit_base.hpp"
#include "inferium/units/gpu/tone_tables.hpp"

namespace inferium::units {

inline constexpr std::string_view tone_curve_key = "inferium.gpu.nv12_tone_curve_v1";
static_assert(tone_curve_key.size() == 31);
// The slot names in this text are repeated by constants such as tone_gamma_exp100 and
// chroma_offsets, so a renamed slot has to be changed in both places.
inline constexpr std::string_view tone_curve_description =
    "unit nv12_tone_curve; input frame_in; output frame_out; int32 i = 0; float b = 0; float c = 0; int32 "
    "tone_lookup_inverse_on = 0; int32 chroma_siting_mode_code = 0; doubles rgb_yuv_matrix; doubles "
    "yuv_rgb_matrix; doubles colour_offsets; doubles chroma_offsets; int32 tone_gamma_exp100 = 100; doubles "
    "tone_lut; about \"GPU kernel unit of the host runtime over frames of its context; runs one tiled kernel "
    "per frame and hands the closed command list to the context; GPU kernel unit of the host runtime over "
    "frames of its context; runs one tiled kernel per frame and hands the closed command list to the "
    "context; GPU kernel unit of the host runtime ov\";";
static_assert(tone_curve_description.size() == 648);
inline constexpr std::string_view tone_curve_source_path =
    "/usr/local/src/inferium-release-tree/chec/inferium/units/gpu/nv12_tone_curve_unit.cpp";
static_assert(tone_curve_source_path.size() == 85);
inline constexpr std::string_view tone_curve_kernel_name = "nv12_tone_curve_in_rgb_domain_tiles";
static_assert(tone_curve_kernel_name.size() == 35);
inline constexpr std::string_view tone_exponent_slot = "tone_gamma_exp100";
inline constexpr std::string_view second_triple_slot = "chroma_offsets";
static_assert(tone_exponent_slot.size() == 17 && second_triple_slot.size() == 14);
// The divisor D of the exponent slot: X = exponent / D.
inline constexpr float tone_curve_exponent_divisor = tone_exponent_divisor_d;

class tone_curve_instance final : public unit_instance, public gpu_unit_base {
 public:
  ~tone_curve_instance() override;
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  kernel_launch_state launch;
  frame_binding input;
  frame_binding output;
  // Holds the integer parameter's handle, then those of the first and second scaled values; run
  // relies on that order.
  slot_handle parameter_slots[3];
  slot_handle tone_parameter_slot_handle;
  slot_handle mode_parameter_slot_handle;
  slot_handle to_yuv_slot;
  slot_handle to_rgb_slot;
  // Zero until a run has prepared the kernel. The preparation in initialise does not set the size,
  // so the first run with a non-empty frame prepares it again.
  std::uint32_t prepared_width = 0;
  std::uint32_t prepared_height = 0;
  std::int32_t second_triple[3] = {0, 0, 0};
  std::int32_t offsets[3] = {0, 0, 0};
  // The BT.709 defaults stay in use until the matching slot delivers nine values.
  colour_matrix to_yuv = bt709_rgb_to_yuv;
  colour_matrix to_rgb = bt709_yuv_to_rgb;
  // Null means not allocated, which run checks before it writes; the memory goes back through
  // zeMemFree in release_buffers.
  float* tone_table = nullptr;
  float* inverse_tone_lut = nullptr;
  std::int32_t integer_parameter = 0;
  // Stored already divided by 255, as is the second scaled value.
  float first_scaled = 0.0f;
  float second_scaled = 0.0f;
  std::int32_t exponent_parameter = 0;
  slot_handle exponent_slot;
  std::int32_t tone_parameter = 0;
  std::int32_t mode_parameter = 0;
  slot_handle tone_table_slot_handle;
  // Seeds the end of the tone table, takes part in building the inverse table and is also a kernel
  // argument.
  float peak = 4096.0f;

 private:
  unit_run_status prepare_kernel();
  unit_run_status append_tone_curve_launch();
  void release_buffers();
};

}  // namespace inferium::units
