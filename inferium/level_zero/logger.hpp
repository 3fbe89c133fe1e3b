#pragma once
// Named loggers of the device back-end: a name and the most detailed level written (0 failures,
// 1 warnings, 2 and 3 progress, 4 detailed tracing). Lines go to the standard output under one
// process-wide lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/core/export.hpp"

namespace inferium::level_zero {

// A log level that one thread may change while others test it: reads and writes are single
// relaxed atomic operations, and copies take the current value.
class INFERIUM_API atomic_log_level {
 public:
  atomic_log_level(int32_t level = 0) : value_(level) {}  // NOLINT: levels are written as numbers
  atomic_log_level(const atomic_log_level& other) : value_(other.get()) {}
  atomic_log_level& operator=(const atomic_log_level& other) {
    set(other.get());
    return *this;
  }
  atomic_log_level& operator=(int32_t level) {
    set(level);
    return *this;
  }
  operator int32_t() const { return get(); }  // NOLINT
  int32_t get() const { return value_.load(std::memory_order_relaxed); }
  void set(int32_t level) { value_.store(level, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> value_;
};

struct INFERIUM_API logger {
  std::string name;
  atomic_log_level level = 0;
};

INFERIUM_API logger logger_init(std::string_view name, int32_t level);
// A new logger with `name` and the current level of `source`.
INFERIUM_API logger logger_with_level_of(const logger& source, std::string_view name);
// The process-wide logger whose level new loggers copy.
INFERIUM_API logger& default_logger();

inline bool logger_enabled(const logger& log, int32_t level) { return level <= log.level; }

// Writes one line: level prefix, then, under the line lock, level name, local time, milliseconds,
// logger name and message, then the closing text and a newline. Does not test the level.
INFERIUM_API void log_line(const logger& log, int32_t level, std::string_view message);

// printf-style formatting that never truncates; a malformed format yields an error text followed
// by the format itself.
INFERIUM_API std::string format_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The formatting-error text that format_printf puts before the format.
inline constexpr std::string_view format_error_text = "log formatting failed; format:";
static_assert(format_error_text.size() == 30);

}  // namespace inferium::level_zero
