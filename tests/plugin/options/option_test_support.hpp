#pragma once
// Shared set-up of the option tests: registries filled by the registrars, a text rendering of
// getter results that does not go through the option printers, and log capture.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"

namespace inferium::testing {

inline std::shared_ptr<plugin::option_registry> plugin_registry() {
  auto registry = std::make_shared<plugin::option_registry>();
  plugin::register_plugin_options_1(*registry);
  plugin::register_plugin_options_2(*registry);
  plugin::register_plugin_options_3(*registry);
  return registry;
}

inline std::shared_ptr<plugin::option_registry> program_registry() {
  auto registry = std::make_shared<plugin::option_registry>();
  plugin::register_program_options(*registry);
  return registry;
}

// Getter results as plain texts of the test's own: booleans as true/false, enumerations and
// element types as their numbers, doubles with six significant digits.
inline std::string render(bool value) { return value ? "true" : "false"; }
inline std::string render(const std::string& value) { return value; }
inline std::string render(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}
inline std::string render(core::element_type value) { return std::to_string(value.code()); }
inline std::string render(host::stream_count_value value) { return std::to_string(value.value); }
template <typename T>
requires std::is_integral_v<T> std::string render(T value) { return std::to_string(value); }
template <typename T>
requires std::is_enum_v<T> std::string render(T value) {
  return std::to_string(static_cast<std::int64_t>(value));
}

// Sets the level of the process-wide default logger for one test and restores it afterwards.
class scoped_default_log_level {
 public:
  explicit scoped_default_log_level(std::int32_t level) : saved_(level_zero::default_logger().level) {
    level_zero::default_logger().level = level;
  }
  ~scoped_default_log_level() { level_zero::default_logger().level = saved_; }
  scoped_default_log_level(const scoped_default_log_level&) = delete;
  scoped_default_log_level& operator=(const scoped_default_log_level&) = delete;

 private:
  std::int32_t saved_;
};

inline std::size_t count_occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
    ++count;
  return count;
}

}  // namespace inferium::testing
