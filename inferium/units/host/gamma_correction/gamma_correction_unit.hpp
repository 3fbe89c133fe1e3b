#pragma once
// The gamma correction unit: maps every 8-bit sample of an image frame through a 256-entry table
// of a power curve, built at initialise from one exponent. A bypass input passes the input frame
// on to the output untouched.

#include <memory>
#include <opencv2/core.hpp>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view gamma_correction_key = "inferium.host.gamma_curve_lut";
inline constexpr std::string_view gamma_correction_source_path =
    "inferium/units/host/gamma_correction/gamma_correction_unit_and_its_lookup_table.cpp";
inline constexpr std::string_view gamma_exponent_slot = "gamma";
inline constexpr std::string_view gamma_bypass_slot = "skip";

class gamma_correction_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class gamma_correction_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;
  const cv::Mat& table() const { return table_; }

 private:
  unit_run_status run_frames(unit_context& context);
  cv::Mat table_;
};

}  // namespace inferium::units
