/*
 * Does the untemplated work of get_typed_option: level-4 trace lines on the option channel and the
 * failures that end a read. The getter traces the name before the lookup, then either reports the
 * default or checks the entry for null and for its type.
 */
#include "inferium/plugin/options/option_getter.hpp"

#include "inferium/level_zero/logger.hpp"

namespace inferium::plugin {

namespace {
level_zero::logger getter_logger() {
  return level_zero::logger_with_level_of(level_zero::default_logger(), options_channel_name);
}
}  // namespace

void trace_option_read(std::string_view key) {
  const level_zero::logger log = getter_logger();
  if (level_zero::logger_enabled(log, 4)) {
    // %s needs a terminated string, which a string_view does not promise; copying after the level
    // check spares untraced reads the allocation.
    const std::string name(key);
    level_zero::log_line(log, 4, level_zero::format_printf("Reading option %s", name.c_str()));
  }
}

void trace_option_default(std::string_view key) {
  const level_zero::logger log = getter_logger();
  if (level_zero::logger_enabled(log, 4)) {
    const std::string name(key);
    level_zero::log_line(log, 4,
                         level_zero::format_printf("Option %s is not set; using its default", name.c_str()));
  }
}

void raise_empty_option_entry(std::string_view key) {
  INFERIUM_CHECK(false, "The option set holds an empty value for option ", key);
  __builtin_unreachable();
}

void raise_option_type_mismatch(std::string_view key, std::string_view expected, std::string_view held) {
  INFERIUM_CHECK(false, "Option ", key, " should hold a value of type ", expected, " but holds one of type ",
                 held, "");
  __builtin_unreachable();
}

}  // namespace inferium::plugin
