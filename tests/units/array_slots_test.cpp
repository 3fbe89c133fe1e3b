/*
 * Checks slots that hold lists of doubles along both ways they get values. The first two tests
 * parse declaration text and, where it is valid, build a host_context from it to read the
 * defaults. The last one sends JSON through bind_settings of a unit_runner and reads the entry
 * back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unit_support/description_parser.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::unit_support {
namespace {

using values = std::vector<double>;

TEST(array_slots, are_declared_with_defaults_and_listed_as_inputs_or_outputs) {
  unit_interface parsed;
  std::string message;
  // The default list mixes spaces around commas, a sign, a fraction and an exponent; 3e1 must
  // arrive as 30.
  ASSERT_EQ(parse_unit_interface("input picture; doubles sizes = 1, -2.5 ,3e1; doubles empty; int32 n = 1; "
                                 "output doubles result; output frame;",
                                 parsed, message),
            0)
      << message;
  EXPECT_EQ(parsed.declarations[1].kind, declaration_kind::doubles);
  EXPECT_EQ(parsed.declarations[4].kind, declaration_kind::output_doubles);
  host_context context(parsed);
  EXPECT_EQ(*context.entry("sizes")->values(), (values{1, -2.5, 30}));
  EXPECT_TRUE(context.entry("empty")->values()->empty());
  EXPECT_TRUE(context.entry("result")->values()->empty());
  // Entries that hold no list give a null pointer, unlike a list without a default, which gives an
  // empty vector.
  EXPECT_EQ(context.entry("n")->values(), nullptr);
  EXPECT_EQ(context.entry("picture")->values(), nullptr);
  EXPECT_EQ(context.input_names(), (std::vector<std::string>{"picture", "sizes", "empty", "n"}));
  EXPECT_EQ(context.output_names(), (std::vector<std::string>{"result", "frame"}));
}

TEST(array_slots, refuse_defaults_that_are_not_number_lists) {
  // In order: an empty element, a word, a missing comma, and a default on an output.
  for (const char* text :
       {"doubles a = 1,,2;", "doubles a = x;", "doubles a = 1 2;", "output doubles r = 1;"}) {
    unit_interface parsed;
    std::string message;
    EXPECT_LT(parse_unit_interface(text, parsed, message), 0) << text;
    EXPECT_FALSE(message.empty());
  }
}

TEST(array_slots, take_json_arrays_from_settings) {
  struct settings_case {
    const char* json;
    units::unit_run_status status;
    values boxes;
  };
  // A string is split like a declared default. A bad element leaves bbox empty, but a later bad
  // entry doesn't undo one already stored: [1, 2] stays although class_list fails.
  const settings_case cases[] = {
      {R"({"bbox": [1, 2.5, true]})", 0, {1, 2.5, 1}},
      {R"({"bbox": []})", 0, {}},
      {R"({"bbox": "4, 5"})", 0, {4, 5}},
      {R"({"bbox": [1, "two"]})", bad_settings_status, {}},
      {R"({"bbox": [1, 2], "class_list": [[3]]})", bad_settings_status, {1, 2}},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.json);
    unit_runner runner;
    ASSERT_EQ(runner.create("inferium.detect.detection_pack"), 0);
    EXPECT_EQ(runner.bind_settings(c.json), c.status);
    EXPECT_EQ(*runner.context()->entry("bbox")->values(), c.boxes);
  }
  // An array for an entry that holds none is refused.
  unit_runner tracker;
  ASSERT_EQ(tracker.create("inferium.detect.iou_box_tracker"), 0);
  EXPECT_EQ(tracker.bind_settings(R"({"miss_limit": [1, 2]})"), bad_settings_status);
}

}  // namespace
}  // namespace inferium::unit_support
