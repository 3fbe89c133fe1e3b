#pragma once
// The frame rotation unit: turns a square frame by a quarter, a half or three quarters of a turn,
// chosen by an angle, or passes the frame on when the angle is outside the handled range. It
// reports the clockwise quarter turns applied and whether it rotated.

#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

inline constexpr std::string_view frame_rotation_key = "inferium.host.frame_rotation90";
inline constexpr std::string_view frame_rotation_source_path =
    "inferium/units/host/frame_rotation/frame_rotation_unit_with_its_angle_thresholds.cpp";
inline constexpr std::string_view rotation_angle_slot = "rotation";
inline constexpr std::string_view rotation_turns_slot = "quarter_turn";
inline constexpr std::string_view rotation_done_slot = "is_rotated";
// Keeps the unit's own output frame while a pass-through has the output slot show the input.
inline constexpr std::string_view rotation_kept_frame_slot = "kept_frame";

class frame_rotation_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class frame_rotation_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  unit_run_status rotate_frames(unit_context& context);
  slot_handle input_slot_;
  slot_handle output_slot_;
  slot_handle kept_slot_;
};

}  // namespace inferium::units
