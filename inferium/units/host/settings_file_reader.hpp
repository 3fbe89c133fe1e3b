#pragma once
// The base of units that watch named parameters: it keeps the unit's name, a regular expression
// over parameter names, the sorted set of the names the unit watches, the text of the unit's
// settings slot and a run counter. Initialise reads the settings text and notes which of the
// context's output names are watched (listed by name or matched by the expression); every run step
// counts the run and, at the trace level, lists the watched parameters.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The text slot every such unit reads at initialise.
inline constexpr std::string_view settings_text_slot = "settings";
// The slot whose nonzero value restarts the run counter; the same name in every such unit.
inline constexpr std::string_view settings_reset_slot = "restart_counts";

class settings_file_reader : public unit_instance {
 public:
  // A pattern that is not a valid regular expression watches no name by pattern.
  settings_file_reader(std::string_view unit_name, std::string_view pattern,
                       std::initializer_list<std::string_view> parameter_names);

  // Reads the settings text and records for every output name of the context whether it is
  // watched. Always 0.
  unit_run_status settings_initialise(unit_context& context);
  // Counts the run; at the trace level logs the watched parameters. Always 0.
  unit_run_status settings_run_step(unit_context& context);

  const std::string& unit_name() const { return unit_name_; }
  const std::string& settings_text() const { return settings_text_; }
  const std::set<std::string>& parameter_names() const { return parameter_names_; }
  // Output name -> whether it is watched, as the last initialise found.
  const std::map<std::string, bool>& watched_outputs() const { return watched_outputs_; }
  std::int32_t run_count() const { return run_count_; }

 protected:
  void restart_run_count() { run_count_ = 0; }

 private:
  bool watches(const std::string& name) const;

  std::string unit_name_;
  std::regex pattern_;
  bool pattern_valid_ = false;
  std::set<std::string> parameter_names_;
  std::string settings_text_;
  std::map<std::string, bool> watched_outputs_;
  std::int32_t run_count_ = 0;
};

}  // namespace inferium::units
