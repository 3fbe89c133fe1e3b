/*
 * Checks the trace lines written to standard output: filtering by verbosity, level prefixes,
 * indentation and its depth counter. The macro writes a line when its level does not exceed the
 * verbosity, and puts one pad text per depth between prefix and message. Guards raise the depth
 * for their scope, and the depth belongs to the calling thread. The depth tests start from zero,
 * so each test has to leave it balanced.
 */
#include "inferium/plugin/verbose_trace.hpp"
#include "tests/support/verbosity_scope.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace inferium::plugin {
namespace {

using testing::verbosity_scope;

// counted() leaves a trace of each evaluation of a macro argument, so a skipped line can be told
// from a line that was built and thrown away.
int evaluations = 0;
int counted() {
  ++evaluations;
  return 1;
}

// Writes one line of every level 1 to 5 at the given verbosity and returns what reached the
// standard output.
std::string lines_of_all_levels(int verbosity) {
  verbosity_scope level(verbosity);
  ::testing::internal::CaptureStdout();
  for (int l = 1; l <= 5; ++l) INFERIUM_TRACE(l, "line ", l, " ", counted());
  return ::testing::internal::GetCapturedStdout();
}

TEST(VerboseTrace, LevelsFilterLinesAndSkipTheirArguments) {
  struct level_case {
    int verbosity;
    int written;  // lines 1 to `written` reach the output
  };
  for (const level_case& c : {level_case{0, 0}, level_case{1, 1}, level_case{3, 3}, level_case{5, 5}}) {
    // The counter is global and has to be cleared for each case.
    evaluations = 0;
    std::string expected;
    for (int l = 1; l <= c.written; ++l)
      expected += trace_level_prefix(l) + "line " + std::to_string(l) + " 1\n";
    EXPECT_EQ(lines_of_all_levels(c.verbosity), expected) << "verbosity " << c.verbosity;
    EXPECT_EQ(evaluations, c.written) << "verbosity " << c.verbosity;
  }
}

TEST(VerboseTrace, LevelPrefixesTellTheLevelsApart) {
  for (int a = 1; a <= 5; ++a) {
    EXPECT_FALSE(trace_level_prefix(a).empty()) << a;
    for (int b = a + 1; b <= 5; ++b) EXPECT_NE(trace_level_prefix(a), trace_level_prefix(b)) << a << " " << b;
  }
}

TEST(VerboseTrace, GuardsIndentTheLinesOfTheirSection) {
  verbosity_scope level(5);
  ASSERT_EQ(trace_indent_depth(), 0);
  ::testing::internal::CaptureStdout();
  INFERIUM_TRACE(3, "open");
  {
    trace_indent_guard a;
    trace_indent_guard b;
    trace_indent_guard c;
    INFERIUM_TRACE(4, "deep");
    // Written while the guards are still alive, so the end text is indented like the section.
    INFERIUM_TRACE(3, trace_section_end_text);
  }
  INFERIUM_TRACE(3, "after");
  const std::string pads = std::string(trace_pad_text) + trace_pad_text + trace_pad_text;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            trace_level_prefix(3) + "open\n" + trace_level_prefix(4) + pads + "deep\n" +
                trace_level_prefix(3) + pads + trace_section_end_text + "\n" + trace_level_prefix(3) +
                "after\n");
}

TEST(VerboseTrace, DepthNeverGoesBelowZeroAndGuardsRestoreIt) {
  ASSERT_EQ(trace_indent_depth(), 0);
  // A pop at zero is ignored. Had it gone to -1, the two pushes below would reach 1 instead of 2.
  trace_indent_pop();
  EXPECT_EQ(trace_indent_depth(), 0);
  trace_indent_push();
  trace_indent_push();
  EXPECT_EQ(trace_indent_depth(), 2);
  trace_indent_pop();
  trace_indent_pop();
  EXPECT_EQ(trace_indent_depth(), 0);
  {
    trace_indent_guard outer;
    EXPECT_EQ(trace_indent_depth(), 1);
    {
      trace_indent_guard inner;
      EXPECT_EQ(trace_indent_depth(), 2);
    }
    EXPECT_EQ(trace_indent_depth(), 1);
  }
  EXPECT_EQ(trace_indent_depth(), 0);
  try {
    trace_indent_guard a;
    trace_indent_guard b;
    EXPECT_EQ(trace_indent_depth(), 2);
    // Unwinding destroys both guards, so an exception cannot leave the depth raised.
    INFERIUM_THROW("inside a section");
  } catch (const core::general_error&) {
  }
  EXPECT_EQ(trace_indent_depth(), 0);
  try {
    trace_indent_guard a;
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(trace_indent_depth(), 0);
}

TEST(VerboseTrace, DepthIsPerThread) {
  trace_indent_guard outer;
  // -1 cannot be a real depth, so it would show that the thread wrote nothing.
  int other_start = -1;
  int other_depth = -1;
  std::thread([&] {
    other_start = trace_indent_depth();
    trace_indent_guard inner;
    other_depth = trace_indent_depth();
  }).join();
  // The new thread starts at 0 although this thread's guard is alive.
  EXPECT_EQ(other_start, 0);
  EXPECT_EQ(other_depth, 1);
  EXPECT_EQ(trace_indent_depth(), 1);
}

}  // namespace
}  // namespace inferium::plugin
