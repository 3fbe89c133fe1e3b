#pragma once
// The rotation representation conversion unit: converts a list of rotations from one form into
// another (Euler angles, quaternions, rotation matrices), optionally inverting each on the way.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/port_list_base.hpp"

namespace inferium::units {

inline constexpr std::string_view rotation_conversion_key = "inferium.host.rotation_form_convert";
inline constexpr std::string_view rotation_conversion_source_path =
    "inferium/units/host/rotation_conversion/rotation_conversion_unit_with_prepare_and_run.cpp";

class rotation_conversion_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class rotation_conversion_unit final : public port_list_base {
 public:
  rotation_conversion_unit();
  unit_run_status prepare(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  std::int32_t axis_code() const { return axis_code_; }
  std::int32_t component_code() const { return component_code_; }

 private:
  slot_handle axis_slot_;
  slot_handle invert_slot_;
  slot_handle output_form_slot_;
  slot_handle component_slot_;
  slot_handle input_slot_;
  slot_handle input_form_slot_;
  slot_handle hint_slot_;
  slot_handle output_slot_;
  std::int32_t axis_code_ = 0;
  std::int32_t component_code_ = 0;
};

}  // namespace inferium::units
