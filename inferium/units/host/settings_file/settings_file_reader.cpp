#include "inferium/units/host/settings_file/settings_file_reader.hpp"

#include <fstream>

#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/host/settings_file/settings_file_sections.hpp"

namespace inferium::units {

namespace {

constexpr const char* trace_format = "{}: {} = {}";
constexpr std::string_view value_separator = ", ";
static_assert(value_separator.size() == 2);

void log_with_c_text_text_and_int(std::int32_t level, std::string_view tag, const char* format,
                                  const char* text, std::string_view label, std::int32_t value) {
  log_with_values(level, tag, format, std::string_view(text), label, value);
}
void log_with_two_texts_and_int(std::int32_t level, std::string_view tag, const char* format,
                                std::string_view label, std::string_view name, std::int32_t value) {
  log_with_values(level, tag, format, label, name, value);
}
void log_with_two_texts_and_ints(std::int32_t level, std::string_view tag, const char* format,
                                 std::string_view label, std::string_view name,
                                 const std::vector<std::int32_t>& values) {
  log_with_values(level, tag, format, label, name, join_values(values, value_separator));
}

// Truncation toward zero kept within int32 (NaN gives 0), for the trace lines only.
std::int32_t traced_int(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

settings_file_reader::settings_file_reader(std::string_view label, std::string_view section_pattern,
                                           std::vector<std::string> known_output_names)
    : unit_label_(label),
      known_output_names_(known_output_names.begin(), known_output_names.end()),
      section_pattern_(make_section_pattern(section_pattern)) {}

unit_run_status settings_file_reader::initialise(unit_context& context) {
  const std::string* pattern = slot_value_text(read_slot_by_name(context, settings_path_slot));
  path_pattern_ = pattern ? *pattern : std::string();
  path_has_placeholder_ = settings_path_has_placeholder(path_pattern_);
  for (const std::string& name : context_output_names(context)) {
    output_records_.push_back({known_output_names_.count(name) > 0, read_slot_by_name(context, name), name});
  }
  return 0;
}

unit_run_status settings_file_reader::run(unit_context& context) {
  read_file(context);
  const std::int32_t previous = run_count_;
  run_count_ += 1;
  if (unit_log_min_level() < 1) trace_outputs(previous);
  return 0;
}

void settings_file_reader::trace_outputs(std::int32_t previous_count) {
  log_with_c_text_text_and_int(0, {}, trace_format, "run", unit_label_, previous_count);
  for (const settings_output_record& record : output_records_) {
    if (run_count_ != 1 && record.known) continue;
    if (slot_is_array(record.slot) && slot_value_doubles(record.slot)) {
      std::vector<std::int32_t> values;
      for (double v : *slot_value_doubles(record.slot)) values.push_back(traced_int(v));
      log_with_two_texts_and_ints(0, {}, trace_format, unit_label_, record.name, values);
    } else {
      const std::int32_t* value = slot_value_int(record.slot);
      const double* real = slot_value_double(record.slot);
      const std::int32_t shown = slot_is_double(record.slot) && real ? traced_int(*real) : value ? *value : 0;
      log_with_two_texts_and_int(0, {}, trace_format, unit_label_, record.name, shown);
    }
  }
}

void settings_file_reader::read_file(unit_context& context) {
  if (path_pattern_.empty()) return;
  if (run_count_ != 0 && !path_has_placeholder_) {
    if (unit_log_min_level() <= 0)
      log_text(0, {}, "settings file already read; the outputs keep their values");
    return;
  }
  const settings_path path = settings_path_for_run(path_pattern_, run_count_ + 1);
  if (path.too_long) {
    if (unit_log_min_level() <= 3) {
      log_with_values(3, {},
                      "the settings path pattern of {} characters could make a path longer than {}: "
                      "no file is read",
                      path_pattern_.size(), settings_path_limit);
    }
    return;
  }
  if (!path.valid && unit_log_min_level() <= 3) {
    log_with_text_view(3, {}, "settings path {} is no format text; it is used as it is", path.path);
  }
  std::ifstream file(path.path);
  if (!file) {
    if (unit_log_min_level() <= 3) log_with_text_view(3, {}, "cannot open settings file {}", path.path);
    return;
  }
  if (unit_log_min_level() <= 0) log_with_text_view(0, {}, "reading settings file {}", path.path);
  const settings_file_contents contents = read_settings_sections(file, section_pattern_);
  for (const skipped_settings_line& line : contents.skipped) {
    if (unit_log_min_level() <= 3) {
      log_with_values(3, {}, "settings file {} line {} skipped: {}", path.path, line.line_number,
                      line.reason);
    }
  }
  for (const settings_assignment& assignment : contents.assignments) {
    if (!context_has_output(context, assignment.name)) continue;
    slot_handle slot = read_slot_by_name(context, assignment.name);
    if (slot_is_array(slot) && slot_value_doubles(slot)) {
      std::vector<double>& values = *slot_value_doubles(slot);
      values.clear();
      values.insert(values.end(), assignment.values.begin(), assignment.values.end());
    } else if (slot_is_double(slot) && slot_value_double(slot)) {
      *slot_value_double(slot) = assignment.values.front();
    }
  }
}

}  // namespace inferium::units
