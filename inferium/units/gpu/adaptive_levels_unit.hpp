/*
 * Defines the names, slot tables and interface text of the adaptive-levels unit and the class that
 * holds its state. The frame enum indexes the slot names, the format codes and the bound frames
 * alike, so one order ties them together. The slot names must match the interface text, because
 * the unit looks its values up by these names. State members are filled by a reload, advanced by
 * later runs and passed to the engine, the control loop and the kernel.
 */
#pragma once
// The adaptive-levels GPU unit: one kernel per run maps an input frame through the curve of a
// channel level engine; on the host the unit keeps 32 per-channel levels that the engine updates
// from run to run and derives from them a gain and an offset for the three-stage frame unit.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/gpu/adaptive_levels_control.hpp"
#include "inferium/units/gpu/fixed_description_text.hpp"
#include "inferium/units/gpu/gpu_unit_base.hpp"
#include "inferium/units/gpu/level_engine.hpp"

namespace inferium::units {

inline constexpr std::string_view adaptive_levels_key = "inferium.gpu.levels_adaptation";
// The size assertions pin the length of the text: an edit that changes it stops the build until
// the number is changed too.
static_assert(adaptive_levels_key.size() == 30);
inline constexpr std::string_view adaptive_levels_source_path =
    "/usr/local/src/inferium-release-v1.00.01/inferium/units/gpu/adaptive_levels_unit.cpp";
static_assert(adaptive_levels_source_path.size() == 84);
// Used twice, as the key of the tile sizes in the constructor and as the kernel to prepare.
inline constexpr std::string_view adaptive_levels_kernel_name = "levels_curve_map_tiles";
static_assert(adaptive_levels_kernel_name.size() == 22);

// Frames in binding order: X, Z, Y, P, Q.
enum levels_frame : std::size_t {
  levels_input,
  levels_output,
  levels_aux,
  levels_p,
  levels_q,
  // Stands last, so its value is the number of frames, 5, and sizes the arrays indexed by this
  // enum.
  levels_frame_count
};
inline constexpr std::array<std::string_view, levels_frame_count> levels_frame_slots{
    "frame_in", "levels_out_frame", "frame_aux", "levels_p", "levels_q"};
// Stamped on the frames during initialisation, by the same index as the slot names.
inline constexpr std::array<std::int32_t, levels_frame_count> levels_frame_codes{1, 1, 1, 0, 0};
static_assert(levels_frame_slots[0].size() == 8 && levels_frame_slots[1].size() == 16 &&
              levels_frame_slots[2].size() == 9 && levels_frame_slots[3].size() == 8 &&
              levels_frame_slots[4].size() == 8);

inline constexpr std::string_view levels_manual_offset_slot = "manual_offset_stages";
inline constexpr std::string_view levels_manual_gain_slot = "manual_gain_for_stage";
inline constexpr std::string_view levels_offset_output_slot = "levels_offset_three_stages";
inline constexpr std::string_view levels_gain_output_slot = "levels_gain_for_three_stage";
inline constexpr std::string_view levels_reload_slot = "reload_request";
inline constexpr std::string_view levels_array_slot = "d_ml";
inline constexpr std::string_view levels_flags_slot = "d_ml_states";
// Declared as uint64, unlike the int32 parameters around it, and therefore read through
// slot_value_uint64 and range-checked before it is narrowed.
inline constexpr std::string_view levels_scale_shift_slot = "scale_bits";
inline constexpr std::string_view levels_update_a_slot = "update_level";
inline constexpr std::string_view levels_update_b_slot = "update_speed";
inline constexpr std::string_view levels_auto_slot = "automatic_levels_enabled";
inline constexpr std::string_view levels_headroom_slot = "headroom_factor_of_offsets";
inline constexpr std::string_view levels_smoothed_slot = "smoothed_level_start";
static_assert(levels_manual_offset_slot.size() == 20 && levels_manual_gain_slot.size() == 21 &&
              levels_offset_output_slot.size() == 26 && levels_gain_output_slot.size() == 27 &&
              levels_reload_slot.size() == 14 && levels_flags_slot.size() == 11 &&
              levels_scale_shift_slot.size() == 10 && levels_update_a_slot.size() == 12 &&
              levels_update_b_slot.size() == 12 && levels_auto_slot.size() == 24 &&
              levels_headroom_slot.size() == 26 && levels_smoothed_slot.size() == 20);

// The length is a template argument and is checked again below, so a changed text needs both
// numbers changed. The declared types must agree with the accessors used in the source: for
// example, the gain and offset outputs are doubles while their manual counterparts are int32.
inline constexpr auto adaptive_levels_description = make_fixed_description<685>(
    "unit adaptive_levels; input frame_in; output levels_out_frame; input frame_aux; output levels_p; "
    "output levels_q; int32 manual_offset_stages = 0; int32 manual_gain_for_stage = 0; "
    "output double levels_offset_three_stages; output double levels_gain_for_three_stage; "
    "int32 reload_request = 0; doubles d_ml; doubles d_ml_states; uint64 scale_bits = 0; "
    "int32 update_level = 0; int32 update_speed = 0; int32 automatic_levels_enabled = 0; "
    "int32 headroom_factor_of_offsets = 0; int32 smoothed_level_start = 0; ",
    "GPU kernel unit mapping frames through adaptive per-channel levels. ");
static_assert(adaptive_levels_description.view().size() == 685);

// The level engine's parameter block of this unit.
channel_levels_parameters adaptive_levels_engine_parameters();

// Call initialise before run: it binds the frames and slot handles and prepares the kernel that
// run launches. The members are plain state without any locking, and run modifies them, so two
// runs of one instance must not overlap.
class adaptive_levels_unit final : public unit_instance, public gpu_unit_base {
 public:
  adaptive_levels_unit();
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  unit_run_status teardown(unit_context& context) override;

  unit_run_status set_up_full_size();
  unit_run_status update_control_values();

  level_engine engine;
  // Filled by the kernel preparation; run reads its kernel handle and group counts, and refuses to
  // launch while the handle is null.
  kernel_launch_state kernel;
  std::array<frame_binding, levels_frame_count> frames;
  // The size the outputs and the kernel were last set up for. The defaults hold until an input
  // with two non-zero extents is seen.
  std::uint32_t frame_width = 482;
  std::uint32_t frame_height = 272;
  // The measured level that the engine moves the channels toward, the same for all 32 in a run.
  std::int32_t update_a = 0;
  // Has two uses: the engine's update speed, where 0 or less stops the level updates, and the
  // weight base of the control loop.
  std::int32_t update_b = 0;
  // Must stay within 0 to 31; run checks a new value before storing it, and update_control_values
  // relies on that.
  std::int32_t scale_shift = 0;
  channel_levels levels{};
  // Hold flags, one per channel, passed to the engine and stored again with each update.
  channel_levels channel_flags{};
  // Derived from the levels on each run that reaches the launch, so it needs no reload of its own.
  channel_levels reciprocals{};
  slot_handle manual_gain;
  slot_handle manual_offset;
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  slot_handle gain_output;
  slot_handle offset_output;
  slot_handle reload;
  // Zero takes gain and offset from the manual slots, any other value lets the control loop derive
  // them.
  std::int32_t auto_mode = 0;
  std::int32_t smoothed_level = 0;
  std::int32_t headroom_factor = 0;

 private:
  void read_level_array(unit_context& context, std::string_view name, channel_levels& destination);
  void publish_control_values();
  unit_run_status check_kernel_frames() const;
};

}  // namespace inferium::units
