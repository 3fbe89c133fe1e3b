#include "inferium/units/host/settings_file_reader.hpp"

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

namespace {

static_assert(settings_text_slot.size() == 8);
static_assert(settings_reset_slot.size() == 14);

constexpr const char* watched_format = "{} run {}: watches {} ({})";

}  // namespace

settings_file_reader::settings_file_reader(std::string_view unit_name, std::string_view pattern,
                                           std::initializer_list<std::string_view> parameter_names)
    : unit_name_(unit_name) {
  try {
    pattern_ = std::regex(std::string(pattern));
    pattern_valid_ = true;
  } catch (const std::regex_error&) {
    pattern_valid_ = false;
  }
  for (std::string_view name : parameter_names) parameter_names_.emplace(name);
}

bool settings_file_reader::watches(const std::string& name) const {
  if (parameter_names_.count(name)) return true;
  return pattern_valid_ && std::regex_match(name, pattern_);
}

unit_run_status settings_file_reader::settings_initialise(unit_context& context) {
  const std::string* text = slot_value_text(read_slot_by_name(context, settings_text_slot));
  settings_text_ = text ? *text : std::string();
  watched_outputs_.clear();
  for (const std::string& name : context_output_names(context)) watched_outputs_[name] = watches(name);
  return 0;
}

unit_run_status settings_file_reader::settings_run_step(unit_context&) {
  ++run_count_;
  if (unit_log_min_level() <= 0) {
    for (const std::string& name : parameter_names_) {
      log_with_values(0, unit_name_, watched_format, unit_name_, run_count_, name, "listed");
    }
    for (const auto& [name, watched] : watched_outputs_) {
      if (watched && !parameter_names_.count(name)) {
        log_with_values(0, unit_name_, watched_format, unit_name_, run_count_, name, "matched");
      }
    }
  }
  return 0;
}

}  // namespace inferium::units
