#pragma once
// Named loggers of the device back-end: a name and the most detailed level written (0 failures,
// 1 warnings, 2 and 3 progress, 4 detailed tracing). Lines go to the standard output under one
// process-wide lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace inferium::level_zero {

struct logger {
  std::string name;
  int32_t level = 0;
};

logger logger_init(std::string_view name, int32_t level);
// A new logger with `name` and the current level of `source`.
logger logger_with_level_of(const logger& source, std::string_view name);
// The process-wide logger whose level new loggers copy.
logger& default_logger();

inline bool logger_enabled(const logger& log, int32_t level) { return level <= log.level; }

// Writes one line: level prefix, then, under the line lock, level name, local time, milliseconds,
// logger name and message, then the closing text and a newline. Does not test the level.
void log_line(const logger& log, int32_t level, std::string_view message);

// printf-style formatting that never truncates; a malformed format yields an error text followed
// by the format itself.
std::string format_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The formatting-error text that format_printf puts before the format.
inline constexpr std::string_view format_error_text = "log formatting failed; format:";
static_assert(format_error_text.size() == 30);

}  // namespace inferium::level_zero
