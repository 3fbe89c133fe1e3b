// Line logging of the device back-end.

#include "inferium/level_zero/logger.hpp"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>

namespace inferium::level_zero {

namespace {

constexpr std::string_view default_logger_name = "device";  // 6 characters
constexpr std::string_view closing_text = "\033[0m";
// Per-level colour markers, written before the line; the closing text ends them.
constexpr std::array<std::string_view, 5> level_prefixes = {"\033[31m", "\033[33m", "\033[32m", "\033[36m",
                                                            "\033[90m"};
// The level is the index both here and in the prefixes, so the two arrays must keep the same order
// and length; level_in_table measures only this one.
constexpr std::array<std::string_view, 5> level_names = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
// Shown for a level outside 0 to 4, which no caller passes.
constexpr std::string_view unknown_level_name = "?";
constexpr std::string_view opening_text = "[";
constexpr std::string_view first_separator = "] ";
constexpr std::string_view second_separator = ".";
constexpr std::string_view third_separator = " [";
constexpr const char* time_format = "%H:%M:%S";  // at most 11 characters
constexpr const char* default_time_text = "--:--:--";

std::mutex& line_lock() {
  static std::mutex lock;
  return lock;
}

bool level_in_table(int32_t level) { return level >= 0 && level < static_cast<int32_t>(level_names.size()); }

}  // namespace

logger logger_init(std::string_view name, int32_t level) { return logger{std::string(name), level}; }

// The level is copied as a number at this moment, so a later change to the source's level does not
// reach the new logger.
logger logger_with_level_of(const logger& source, std::string_view name) {
  return logger_init(name, source.level);
}

// Starts at level 0, so logger_enabled passes only failures until the level is raised.
logger& default_logger() {
  static logger value = logger_init(default_logger_name, 0);
  return value;
}

void log_line(const logger& log, int32_t level, std::string_view message) {
  std::cout << (level_in_table(level) ? level_prefixes[static_cast<size_t>(level)] : closing_text);

  std::ostringstream line;
  line << opening_text
       << (level_in_table(level) ? level_names[static_cast<size_t>(level)] : unknown_level_name)
       << first_separator;
  char time_text[15];
  // The placeholder stays in the line when the local time cannot be obtained.
  std::snprintf(time_text, sizeof time_text, "%s", default_time_text);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(time_text, sizeof time_text, time_format, &local);
  }
  line << time_text << second_separator;
  // The clock in 100-nanosecond units, as milliseconds within the second.
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // 10,000 ticks make a millisecond: 12,345,678 ticks are 1,234 ms, and the remainder by 1,000
  // prints 234.
  line << (ticks / 10000) % 1000 << third_separator << log.name << first_separator << message;

  {
    // The text is put together before this point, so the lock is held only for the output itself.
    std::lock_guard<std::mutex> guard(line_lock());
    std::cout << line.str() << closing_text << std::endl;
    std::cout.flush();
  }
  std::cout.flush();
}

// Formats into a stack buffer first and learns the full length from vsnprintf; only a longer text
// costs a second formatting pass.
std::string format_printf(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int needed = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (needed < 0) {
    return std::string(format_error_text) + format;
  }
  // The length excludes the terminator, so 255 characters are the most that fit the 256 bytes
  // whole.
  if (needed <= 255) {
    return std::string(buffer, static_cast<size_t>(needed));
  }
  std::string result(static_cast<size_t>(needed), '\0');
  // The first pass used up the argument list, so it is started again. For 300 characters the
  // string has 300 and vsnprintf is given 301, its terminator landing on the string's own.
  va_start(args, format);
  std::vsnprintf(result.data(), result.size() + 1, format, args);
  va_end(args);
  return result;
}

}  // namespace inferium::level_zero
