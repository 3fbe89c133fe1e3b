/*
 * Pins the exact text of engine errors and the classes that carry it. compose_error_text writes a
 * header with the shortened source path and line, then the context and the message on lines of
 * their own when they are not empty. The remaining tests cover the path shortening, the macros
 * that throw, and the joining of message parts into one string.
 */
#include "inferium/core/errors.hpp"

#include <gtest/gtest.h>

#include "inferium/core/text_utils.hpp"

namespace inferium::core {
namespace {

TEST(ErrorText, CheckFailureHasConditionFormAndMessageLine) {
  std::string text =
      compose_error_text("/src/inferium/core/x.cpp", 42, "a < b", empty_error_context, "too big");
  // A non-null condition selects the "Check ... failed" header; the tests below pass nullptr and
  // get "Error at" instead.
  EXPECT_EQ(text, "Check 'a < b' failed at core/x.cpp:42:\ntoo big\n");
}

TEST(ErrorText, GeneralErrorWithEmptyMessageEndsWithLineAndNewline) {
  std::string text = compose_error_text("/src/inferium/core/x.cpp", 7, nullptr, empty_error_context, "");
  // With neither context nor message nothing follows the header, so it ends without a colon.
  EXPECT_EQ(text, "Error at core/x.cpp:7\n");
}

TEST(ErrorText, FixedContextErrorWithEmptyMessageShowsContextLine) {
  ASSERT_EQ(fixed_error_context.size(), 15u);
  std::string text = compose_error_text("a/inferium/b.cpp", 3, nullptr, fixed_error_context, "");
  EXPECT_EQ(text, "Error at b.cpp:3:\n" + fixed_error_context + "\n");
}

TEST(ErrorText, ContextAndMessageBothGetTheirOwnLines) {
  std::string text = compose_error_text("p.cpp", 10, nullptr, "ctx", "msg");
  // The context line takes a colon only when a message follows it; compare the test above, where
  // it ends the text.
  EXPECT_EQ(text, "Error at p.cpp:10:\nctx:\nmsg\n");
}

TEST(TrimSourcePath, Cases) {
  struct row {
    const char* path;
    const char* expected;
  };
  // For "inferium" the cut comes after the first such folder, so "x/inferium/y.cpp" survives. For
  // the other folders the last match counts: in "/home/tests/repo/platform/..." the path starts at
  // "platform", not "tests". Only whole folder names match, which leaves "platformer" alone.
  const row rows[] = {
      {"/no/root/here.cpp", "/no/root/here.cpp"},
      {"/w/inferium/core/a.cpp", "core/a.cpp"},
      {"/w/inferium/x/inferium/y.cpp", "x/inferium/y.cpp"},
      // The backslash form wins even when a slash form comes first.
      {"/inferium/a\\inferium\\b.cpp", "b.cpp"},
      {"inferium", "inferium"},
      // The other top folders of the repository keep their own name, from the last one on.
      {"/build/x/platform/level_zero/graph_executor.cpp", "platform/level_zero/graph_executor.cpp"},
      {"/home/tests/repo/platform/d3d11/video_blit.cpp", "platform/d3d11/video_blit.cpp"},
      {"/w/r/tests/level_zero/a_test.cpp", "tests/level_zero/a_test.cpp"},
      {"C:\\src\\bench\\chain.cpp", "bench\\chain.cpp"},
      {"/w/r/examples/run.cpp", "examples/run.cpp"},
      {"platform/level_zero/b.cpp", "platform/level_zero/b.cpp"},
      {"/w/platformer/a.cpp", "/w/platformer/a.cpp"},
  };
  for (const row& r : rows) EXPECT_STREQ(core::trim_source_path(r.path), r.expected) << r.path;
}

TEST(ThrowHelpers, RaiseTheirOwnClassesWithComposedText) {
  try {
    int a = 1;
    INFERIUM_CHECK(a == 2, "value ", a, " is not ", 2);
    FAIL();
  } catch (const check_failure_error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("Check 'a == 2' failed at "), std::string::npos) << what;
    // The leading colon and the final newline are part of the searched text, so this also pins
    // that the parts are joined into a single line.
    EXPECT_NE(what.find(":\nvalue 1 is not 2\n"), std::string::npos) << what;
  }
  EXPECT_THROW(INFERIUM_THROW("boom"), general_error);
  // EXPECT_THROW accepts derived classes, so the line above would pass for a fixed_context_error
  // too; this one demands the narrower class.
  EXPECT_THROW(INFERIUM_NOT_PROVIDED(), fixed_context_error);
  try {
    INFERIUM_NOT_PROVIDED();
  } catch (const general_error& e) {
    // Fixed-context errors are general errors too, so one handler catches every engine error.
    EXPECT_NE(std::string(e.what()).find(fixed_error_context), std::string::npos);
  }
}

TEST(MessageParts, StreamInOrderWithoutSeparators) {
  EXPECT_EQ(stream_message_parts("a", std::string("b"), 3, "c").str(), "ab3c");
  EXPECT_EQ(message_from_text("fixed"), "fixed");
  EXPECT_EQ(message_parts(), "");
}

}  // namespace
}  // namespace inferium::core
