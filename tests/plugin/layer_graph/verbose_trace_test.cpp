#include "inferium/plugin/layer_graph/verbose_trace.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "inferium/plugin/layer_graph/fatal_error.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"

namespace inferium::transformations {
namespace {

std::string traced(int verbosity, void (*body)()) {
  set_verbosity_level(verbosity);
  ::testing::internal::CaptureStdout();
  body();
  std::string text = ::testing::internal::GetCapturedStdout();
  set_verbosity_level(0);
  return text;
}

TEST(VerboseTrace, LevelsAndIndentation) {
  auto lines = [] {
    for (int level = 1; level <= 5; ++level) INFERIUM_LAYER_TRACE(level, "line ", level);
  };
  EXPECT_EQ(traced(0, lines), "");
  EXPECT_EQ(traced(3, lines), std::string(trace_level_prefix(1)) + "line 1\n" + trace_level_prefix(2) +
                                  "line 2\n" + trace_level_prefix(3) + "line 3\n");
  const std::string nested = traced(1, [] {
    trace_indent_guard a;
    trace_indent_guard b;
    trace_indent_guard c;
    INFERIUM_LAYER_TRACE(1, "deep");
  });
  EXPECT_EQ(nested,
            std::string(trace_level_prefix(1)) + trace_pad_text + trace_pad_text + trace_pad_text + "deep\n");
}

TEST(VerboseTrace, DepthNeverNegativeAndRestoredAfterErrors) {
  EXPECT_EQ(trace_indent_depth(), 0);
  trace_indent_pop();
  EXPECT_EQ(trace_indent_depth(), 0);
  trace_indent_push();
  trace_indent_pop();
  EXPECT_EQ(trace_indent_depth(), 0);
  try {
    trace_indent_guard guard;
    EXPECT_EQ(trace_indent_depth(), 1);
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(trace_indent_depth(), 0);
}

TEST(VerboseTrace, DisabledLinesEvaluateNothing) {
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  INFERIUM_LAYER_TRACE(4, count());
  EXPECT_EQ(evaluated, 0);
}

TEST(FixedTypeEntry, FindsTheStoredLayerPointer) {
  attribute_map map;
  layer_ptr none;
  attribute_insert(map, none);
  layer_ptr* first = find_entry_of_fixed_type(map);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, find_entry_of_fixed_type(map));
  *map.find(std::type_index(typeid(layer_ptr))) = std::any(3);
  EXPECT_EQ(find_entry_of_fixed_type(map), nullptr);
}

TEST(FatalErrorDeathTest, WritesFileLineConditionAndMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal_error_at("cond", 42, "file.cpp", "message text"), "file.cpp:42: cond: message text");
  attribute_map empty;
  attribute_insert(empty, 1);
  EXPECT_DEATH(find_entry_of_fixed_type(empty), "the vertex carries no layer");
}

}  // namespace
}  // namespace inferium::transformations
