#pragma once
// The base of the settings-file units: fills the context's outputs with numbers read from the
// sections of a text file whose path comes from a slot. A path holding a replacement field is
// formatted with the run number and read on every run; any other path is read on the first run.
// Nothing makes a run fail: a missing file and unreadable lines are only warned about.

#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

// The text slot that holds the path (or path pattern) of the settings file.
inline constexpr std::string_view settings_path_slot = "settings";
static_assert(settings_path_slot.size() == 8);

struct settings_output_record {
  bool known = false;
  slot_handle slot;
  std::string name;
};

class settings_file_reader : public unit_instance {
 public:
  settings_file_reader(std::string_view label, std::string_view section_pattern,
                       std::vector<std::string> known_output_names);

  unit_run_status initialise(unit_context& context) override;
  unit_run_status run(unit_context& context) override;

  std::int32_t run_count() const { return run_count_; }

 protected:
  std::int32_t run_count_ = 0;

 private:
  void read_file(unit_context& context);
  void trace_outputs(std::int32_t previous_count);

  std::string path_pattern_;
  std::string unit_label_;
  bool path_has_placeholder_ = false;
  std::vector<settings_output_record> output_records_;
  std::set<std::string> known_output_names_;
  std::regex section_pattern_;
};

}  // namespace inferium::units
