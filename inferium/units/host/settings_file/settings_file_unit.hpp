#pragma once
// The settings-file unit that knows the outputs of the level units: it widens "d_ml" and the
// level gains to 32 entries at initialise and reads its file again after a reload input.

#include <memory>
#include <string_view>

#include "inferium/units/host/settings_file/settings_file_reader.hpp"

namespace inferium::units {

inline constexpr std::string_view settings_file_key = "inferium.host.level_file";
inline constexpr std::string_view settings_file_source_path =
    "inferium/units/host/settings_file/settings_file_unit_with_its_known_names.cpp";
inline constexpr std::string_view settings_reload_slot = "reload_setting";
inline constexpr std::string_view level_gains_output = "level_gains";

class settings_file_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class settings_file_unit final : public settings_file_reader {
 public:
  settings_file_unit();
  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

 private:
  slot_handle reset_slot_;
};

}  // namespace inferium::units
