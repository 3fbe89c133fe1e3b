/*
 * Ties the unit's slots, description text and kernels to the indices its code uses, and declares
 * the class that holds the state kept between runs. The enums index parallel arrays of slot names,
 * format codes, bindings and handles, so an entry added or moved in one place must be changed in
 * the others. The length assertions catch edits to the size of a text but not a swapped order.
 * Initialise fills the bindings and kernels, and run refreshes them and records the work.
 */
#pragma once
// The three-stage frame GPU unit: per run a first kernel makes half-size frames of a source frame,
// a second kernel updates two half-size state frames from two further frames and host-computed
// per-channel vectors (or the states are reset to constant planes instead), and a third kernel
// writes the output frame from three or four frames and the states.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/units/gpu/fixed_description_text.hpp"
#include "inferium/units/gpu/gpu_unit_base.hpp"

namespace inferium::units {

inline constexpr std::string_view three_stage_key = "inferium.gpu.three_stage_frm";
static_assert(three_stage_key.size() == 28);
inline constexpr std::string_view three_stage_source_path =
    "/usr/local/src/inferium-release-v1.0/inferium/units/gpu/three_stage_frame_unit.cpp";
static_assert(three_stage_source_path.size() == 82);

// The index is also that of the kernels member and the tile sizes. The same names appear in the
// stages program image, so a rename has to be made in both.
inline constexpr std::array<std::string_view, 3> three_stage_kernel_names{
    "three_stage_half_size_tiles", "three_stage_updates", "three_stage_out_tiles"};
static_assert(three_stage_kernel_names[0].size() == 27 && three_stage_kernel_names[1].size() == 19 &&
              three_stage_kernel_names[2].size() == 21);

// Frames in binding order (A, B, C, E, D, F, G, H, K, J, L).
enum three_stage_frame : std::size_t {
  stage_source,     // A
  stage_half,       // B
  // Written by the first kernel and read by the second in the same run.
  stage_preview,    // C
  stage_recent,     // E
  stage_reference,  // D
  // Keeps its content from run to run; a reset fills it with 0.
  stage_motion,     // F
  // Kept between runs as well, but a reset fills it with 128.
  stage_level,      // G
  stage_detail,     // H
  // Optional: used when it is requested and has two extents.
  stage_alternate,  // K
  stage_guide,      // J
  stage_output,     // L
  // Must stay last, since its value sizes the frame arrays and bounds the binding loop.
  stage_frame_count
};
inline constexpr std::array<std::string_view, stage_frame_count> three_stage_frame_slots{
    "frame_in",    "half_size_frame", "half_u8",       "frame_recent", "frame_refer", "state_motion",
    "state_level", "frame_detail",    "alt_frame_src", "frame_guide",  "result"};
static_assert(three_stage_frame_slots[0].size() == 8 && three_stage_frame_slots[1].size() == 15 &&
              three_stage_frame_slots[2].size() == 7 && three_stage_frame_slots[3].size() == 12 &&
              three_stage_frame_slots[4].size() == 11 && three_stage_frame_slots[5].size() == 12 &&
              three_stage_frame_slots[6].size() == 11 && three_stage_frame_slots[7].size() == 12 &&
              three_stage_frame_slots[8].size() == 13 && three_stage_frame_slots[9].size() == 11 &&
              three_stage_frame_slots[10].size() == 6);
// The pixel-format code each frame is given at initialise.
inline constexpr std::array<std::int32_t, stage_frame_count> three_stage_frame_codes{1, 1, 0, 1, 1, 0,
                                                                                     0, 1, 1, 1, 1};

// The three vectors must stay first: initialise resizes the parameters up to stage_vector_c to
// four entries. Value 3 of the second kernel precedes values 1 and 2, so go by the names and not
// by position.
enum three_stage_parameter : std::size_t {
  stage_vector_a,
  stage_vector_b,
  stage_vector_c,
  stage_reset,
  stage_gain_a,
  stage_gain_b,
  stage_first_value_1,
  stage_first_value_2,
  stage_second_value_3,
  stage_second_value_1,
  stage_second_value_2,
  stage_alternate_request,
  stage_parameter_count
};
inline constexpr std::array<std::string_view, stage_parameter_count> three_stage_parameter_slots{
    "vector_a_of_gains",
    "vector_b_list",
    "vector_c_offsets",
    "reset_the_states",
    "levels_gain_for_three_stage",
    "levels_offset_three_stages",
    "first_param1",
    "first_param_2",
    "second_stage_param3",
    "second_par_1",
    "second_par_2",
    "use_alternate_source"};
static_assert(three_stage_parameter_slots[0].size() == 17 && three_stage_parameter_slots[1].size() == 13 &&
              three_stage_parameter_slots[2].size() == 16 && three_stage_parameter_slots[3].size() == 16 &&
              three_stage_parameter_slots[4].size() == 27 && three_stage_parameter_slots[5].size() == 26 &&
              three_stage_parameter_slots[6].size() == 12 && three_stage_parameter_slots[7].size() == 13 &&
              three_stage_parameter_slots[8].size() == 19 && three_stage_parameter_slots[9].size() == 12 &&
              three_stage_parameter_slots[10].size() == 12 && three_stage_parameter_slots[11].size() == 20);

// Repeats the slot names of the two arrays above, so they must be kept in step. The gain defaults
// of 1024 mean 1.0 in the 10-fraction-bit arithmetic of make_second_kernel_vectors.
inline constexpr auto three_stage_description = make_fixed_description<860>(
    "unit three_stage_frame; input frame_in; output half_size_frame; output half_u8; input frame_recent; "
    "input frame_refer; output state_motion; output state_level; input frame_detail; input alt_frame_src; "
    "input frame_guide; output result; doubles vector_a_of_gains; doubles vector_b_list; "
    "doubles vector_c_offsets; bool reset_the_states = false; int32 levels_gain_for_three_stage = 1024; "
    "int32 levels_offset_three_stages = 1024; int32 first_param1 = 0; int32 first_param_2 = 0; "
    "int32 second_stage_param3 = 0; int32 second_par_1 = 0; int32 second_par_2 = 0; "
    "bool use_alternate_source = false; ",
    "GPU kernel unit of three tiled kernels over eleven frames and two half-size state planes. ");
static_assert(three_stage_description.view().size() == 860);

// Run rewrites the fields and re-records a single command list, so two runs of one instance must
// not overlap. Initialise has to succeed first, because it obtains the kernels.
class three_stage_frame_unit final : public unit_instance, public gpu_unit_base {
 public:
  three_stage_frame_unit();
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  unit_run_status set_up_half_size();
  unit_run_status prepare_three_kernels();
  unit_run_status reset_state_frames();

  std::array<kernel_launch_state, 3> kernels;
  std::array<frame_binding, stage_frame_count> frames;
  // Starting half size, in force until a reference with two nonzero extents is seen.
  std::uint32_t half_width = 482;
  std::uint32_t half_height = 272;
  std::int32_t gain_a = 0;
  std::int32_t gain_b = 0;
  std::array<slot_handle, stage_parameter_count> parameters;
  std::int32_t first_kernel_value_1 = 0;
  std::int32_t first_kernel_value_2 = 0;
  // Base-2 logarithm of the tiles per block side in the third kernel's remainders.
  std::int32_t block_shift = 2;
  // Decided anew in each run that passes the first frame checks; check_kernel_frames and the third
  // kernel's arguments depend on it.
  bool use_alternative = false;
  std::int32_t second_kernel_value_3 = 0;
  std::int32_t second_kernel_value_1 = 0;
  std::int32_t second_kernel_value_2 = 0;
  // Taken from the guide frame's width, not from the output's own shape.
  std::int32_t output_width = 0;
  // Counted in elements, not bytes, and required to be at least output_width.
  std::int32_t output_row_stride = 0;
  // The constant planes of a reset, renewed when the half size's pixel count changes.
  std::vector<std::uint8_t> zero_plane;
  // Like zero_plane, read by the device when the list executes, so it must not be resized while a
  // reset is pending.
  std::vector<std::uint8_t> mid_plane;

 private:
  unit_run_status check_kernel_frames() const;
  void record(kernel_launch_state& state);
};

}  // namespace inferium::units
