/*
 * Checks the logger from its level filter down to the bytes a line puts on standard output. Most
 * cases that need a logger build one with logger_init and pass it to the free functions, while the
 * copy case changes the shared default_logger() and puts its level back. Cases that look at
 * written lines capture standard output around the log_line calls, so the capture has to start
 * before the first line and end after the last writer has finished.
 */
#include "inferium/level_zero/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

TEST(logger, enabled_for_levels_up_to_its_own) {
  const logger log = logger_init("unit", 2);
  EXPECT_TRUE(logger_enabled(log, 0));
  EXPECT_TRUE(logger_enabled(log, 2));
  EXPECT_FALSE(logger_enabled(log, 3));
}

TEST(logger, copies_keep_the_level_they_were_made_with) {
  const int32_t saved = default_logger().level;
  default_logger().level = 1;
  const logger before = logger_with_level_of(default_logger(), "before");
  default_logger().level = 4;
  const logger after = logger_with_level_of(default_logger(), "after");
  // The level is put back before the expectations, so the shared logger is restored whatever they
  // report.
  default_logger().level = saved;
  EXPECT_EQ(before.level, 1);
  EXPECT_EQ(after.level, 4);
  EXPECT_EQ(before.name, "before");
}

TEST(logger, format_printf_never_truncates) {
  for (const size_t length : {0u, 1u, 255u, 256u, 257u, 4000u}) {
    const std::string expected(length, 'x');
    EXPECT_EQ(format_printf("%s", expected.c_str()), expected) << length;
    const std::string padded = format_printf("%*d", static_cast<int>(length), 7);
    // A width of 0 still prints the digit, so length 0 gives "7" with size 1; length 257 gives 256
    // spaces and the digit.
    EXPECT_EQ(padded.size(), std::max<size_t>(length, 1)) << length;
  }
}

TEST(logger, format_error_gives_error_text_and_format) {
  // A wide character that the C locale cannot encode makes the formatting routine fail.
  const char* format = "value %lc";
  const std::string text = format_printf(format, static_cast<wint_t>(0x10ffff));
  // The format comes back unexpanded behind the error text, so the result ends in the literal
  // "value %lc".
  EXPECT_EQ(text, std::string(format_error_text) + format);
}

TEST(logger, line_holds_level_name_time_milliseconds_name_and_message) {
  const logger log = logger_init("probe", 4);
  ::testing::internal::CaptureStdout();
  log_line(log, 1, "hello there");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Milliseconds are written without leading zeros.
  EXPECT_THAT(out, ::testing::ContainsRegex("\\[WARN\\] [0-9]{2}:[0-9]{2}:[0-9]{2}\\.(0|[1-9][0-9]{0,2}) "
                                            "\\[probe\\] hello there\x1b\\[0m\n"));
}

TEST(logger, levels_outside_the_table_are_written_safely) {
  const logger log = logger_init("edge", 4);
  // Levels 5 and 1000 lie above the logger's own level 4 and are still written: log_line does not
  // filter, callers ask logger_enabled first.
  for (const int32_t level : {-1, 5, 1000}) {
    ::testing::internal::CaptureStdout();
    log_line(log, level, "odd level");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("[?] ")) << level;
    EXPECT_THAT(out, HasSubstr("odd level")) << level;
  }
}

TEST(logger, lines_of_two_threads_do_not_interleave) {
  const logger log = logger_init("pair", 4);
  ::testing::internal::CaptureStdout();
  auto writer = [&](char c) {
    for (int i = 0; i < 200; ++i) log_line(log, 2, std::string(100, c));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  // Both writers must be done before the capture is read, or late lines would be missing from the
  // count.
  a.join();
  b.join();
  // The level prefix is written outside the line lock and may land anywhere; the bodies may not mix.
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string prefix = "\x1b[32m";
  for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix))
    out.erase(at, prefix.size());
  std::istringstream lines(out);
  std::string line;
  int count = 0;
  const auto whole = ::testing::MatchesRegex("\\[INFO\\] [^ ]+ \\[pair\\] (a{100}|b{100})\x1b\\[0m");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_THAT(line, whole);
  }
  // Two writers with 200 lines each; a lost or split line changes the count even if the rest
  // match.
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace inferium::level_zero
