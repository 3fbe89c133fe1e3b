#pragma once
// The plain settings-file unit: the settings-file reader with no known output names, so every
// output is traced on every run.

#include <memory>
#include <string_view>

#include "inferium/units/host/settings_file/settings_file_reader.hpp"

namespace inferium::units {

inline constexpr std::string_view plain_settings_file_key = "inferium.host.plain_setting_file";
inline constexpr std::string_view plain_settings_file_source_path =
    "inferium/units/host/settings_file/plain_settings_file_unit_knowing_no_output_names.cpp";

class plain_settings_file_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class plain_settings_file_unit final : public settings_file_reader {
 public:
  plain_settings_file_unit();
};

}  // namespace inferium::units
