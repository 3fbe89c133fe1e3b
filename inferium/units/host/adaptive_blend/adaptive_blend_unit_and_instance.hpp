#pragma once
// The adaptive blend unit: smooths a table of 2048 rows of 32-bit floats over successive runs.
// Each run blends the new input into the previous output row by row, with a weight that grows with
// how far the row has moved, and reports once per context when the whole table has barely changed.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view adaptive_blend_key = "inferium.host.adaptive_blend";
inline constexpr std::string_view adaptive_blend_source_path =
    "inferium/units/host/adaptive_blend/adaptive_blend_unit_and_instance.cpp";
inline constexpr std::string_view adaptive_blend_description =
    "unit adaptive_blend; about \"Blends each new 2048-row table into the previous one, weighted by "
    "how far each row moved.\"; input samples; output smoothed; int32 row_width = 2; double distance = 1; "
    "double quiet_level = 0.001; state seen;";

// Slot names of the description.
inline constexpr std::string_view blend_input_slot = "samples";
inline constexpr std::string_view blend_output_slot = "smoothed";
inline constexpr std::string_view blend_row_width_slot = "row_width";
inline constexpr std::string_view blend_distance_slot = "distance";
inline constexpr std::string_view blend_threshold_slot = "quiet_level";
inline constexpr std::string_view blend_flag_slot = "seen";

inline constexpr std::int32_t blend_rows = 2048;

class adaptive_blend_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class adaptive_blend_instance final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  std::shared_ptr<unit_port> input;
  std::shared_ptr<unit_port> output;
  std::int32_t row_width = 0;
  double change_threshold = 0.0;
  double distance_factor = 0.0;
};

}  // namespace inferium::units
