#pragma once
// Status results of the units and their log operations. Units raise no errors across their
// interface: every operation returns a unit_run_status, and a failing support-library call is
// logged with the place it was detected before its status is returned.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// The global minimum log level; without installed support services nothing is written.
inline std::int32_t unit_log_min_level() {
  unit_support_services* services = installed_unit_support_services();
  return services ? services->log_min_level.load(std::memory_order_relaxed) : INT32_MAX;
}

// Hands (code, message) to the support library's status constructor; the status is the code.
unit_run_status make_status_with_message(std::int32_t code, std::string_view message);

template <class... Args>
unit_run_status make_error_status(std::int32_t code, fmt::format_string<Args...> format, Args&&... args) {
  std::string message = fmt::format(format, std::forward<Args>(args)...);
  return make_status_with_message(code, message);
}

// Writes a message through the support library's logger: the untagged write for an empty tag.
// The caller tests unit_log_min_level() first, so a suppressed message is never formatted.
void write_unit_log(std::int32_t level, std::string_view tag, std::string_view message);

template <class... Args>
void log_at(std::int32_t level, std::string_view tag, fmt::format_string<Args...> format, Args&&... args) {
  write_unit_log(level, tag, fmt::format(format, std::forward<Args>(args)...));
}

inline void log_text(std::int32_t level, std::string_view tag, fmt::format_string<> format) {
  log_at(level, tag, format);
}

// A status to be formatted through the support library's stream operator.
struct status_text {
  unit_run_status status;
};

inline void log_status_at(std::int32_t level, std::string_view tag,
                          fmt::format_string<status_text, source_location_record> format,
                          unit_run_status status, const source_location_record& location) {
  write_unit_log(level, tag, fmt::format(format, status_text{status}, source_location_record(location)));
}

// The status as the support library writes it.
std::string unit_status_to_text(unit_run_status status);

// The part of a source path after the last '/', without its last extension.
std::string_view source_base_name(std::string_view path);

[[noreturn]] void throw_unit_error(std::string_view message, const source_location_record& location);

// The result of a support-library operation that yields a value: valid only when the status is not
// negative.
template <class T>
class unit_result {
 public:
  static unit_result success(T value) { return unit_result(0, std::move(value)); }
  // A result that carries a failure; a non-negative status here is a programming error.
  static unit_result failure(unit_run_status status) {
    if (status >= 0) {
      throw_unit_error("a failed result must carry a negative status",
                       {"inferium/units/framework/unit_status.hpp", __LINE__, "unit_result::failure"});
    }
    unit_result result;
    result.status_ = status;
    return result;
  }
  static unit_result from(unit_result_value<T>&& raw) {
    if (raw.status < 0) return failure(raw.status);
    if (!raw.value) return failure(-99);
    return unit_result(raw.status, std::move(*raw.value));
  }
  unit_run_status status() const { return status_; }
  bool ok() const { return status_ >= 0; }
  T& value() { return *value_; }

 private:
  unit_result() = default;
  unit_result(unit_run_status status, T value) : status_(status), value_(std::move(value)) {}
  unit_run_status status_ = 0;
  std::optional<T> value_;
};

template <class T>
T& unwrap_result_or_throw(unit_result<T>& result) {
  if (result.status() < 0) {
    throw_unit_error(fmt::format("support library call failed with {}", unit_status_to_text(result.status())),
                     {"inferium/units/framework/unit_status.hpp", __LINE__, "unwrap_result_or_throw"});
  }
  return result.value();
}

inline void throw_if_status_failed(unit_run_status status) {
  if (status < 0) {
    throw_unit_error(fmt::format("support library call failed with {}", unit_status_to_text(status)),
                     {"inferium/units/framework/unit_status.hpp", __LINE__, "throw_if_status_failed"});
  }
}

// The fixed pattern a location is formatted through before its field's own specification applies.
inline constexpr std::string_view location_pattern = "{} line {}: {}";
static_assert(location_pattern.size() == 14);

}  // namespace inferium::units

template <>
struct fmt::formatter<inferium::units::source_location_record> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const inferium::units::source_location_record& location, Context& context) const {
    std::string text = fmt::format(fmt::runtime(inferium::units::location_pattern), location.path,
                                   location.line, location.function);
    return fmt::formatter<std::string_view>::format(text, context);
  }
};

template <>
struct fmt::formatter<inferium::units::status_text> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const inferium::units::status_text& status, Context& context) const {
    std::string text = inferium::units::unit_status_to_text(status.status);
    return fmt::formatter<std::string_view>::format(text, context);
  }
};

namespace inferium::units {

// Logs a support-library call that failed with `status` at level 4, with an empty tag and where it
// was detected, when the minimum level lets the line through; gives the status back, so that a
// caller can write `return failed_support_call(status, {path, __LINE__, function});`. A status that
// is not negative is given back without a line.
inline unit_run_status failed_support_call(unit_run_status status, const source_location_record& location) {
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "support library call failed: {} at {}", status, location);
  }
  return status;
}

}  // namespace inferium::units
