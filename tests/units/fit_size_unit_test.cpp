#include "inferium/units/host/fit_size/fit_size_unit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "unit_test_contexts.hpp"

namespace inferium::units {
namespace {

using testing::captured_unit_log;
using testing::described_context;
using testing::status_message;
using unit_support::unit_runner;

std::vector<double> doubles_of(unit_runner& runner, const char* name) {
  return *runner.context()->entry(name)->value_doubles();
}

void expect_values(const std::vector<double>& actual, const std::vector<double>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_DOUBLE_EQ(actual[i], expected[i]) << what << " " << i;
}

struct fit_setup {
  unit_runner runner;
  unit_run_status start(const std::string& settings) {
    EXPECT_EQ(runner.create(fit_size_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0) << settings;
    return runner.initialise();
  }
};

TEST(fit_size_unit, is_registered_under_its_key) {
  EXPECT_EQ(unit_source_path(fit_size_key), fit_size_source_path);
}

TEST(fit_size_unit, scales_the_size_or_region_into_the_target) {
  struct row {
    const char* settings;
    std::vector<double> box;
    std::vector<double> size;
  };
  const row rows[] = {
      // f = min(640 / 1920, 480 / 1080) = 1/3.
      {R"({"target_size": [480, 640], "source_size": [1080, 1920]})", {0, 0, 640, 360}, {480, 640}},
      // One value is a square: f = min(300 / 1920, 300 / 1080) = 0.15625.
      {R"({"target_size": [300], "source_size": [1080, 1920]})", {0, 0, 300, 168.75}, {300, 300}},
      // The region's width and height: f = min(100 / 100, 100 / 50) = 1.
      {R"({"target_size": [100, 100], "source_size": [1080, 1920], "region_box": [10, 20, 100, 50]})",
       {0, 0, 100, 50},
       {100, 100}},
      // Values past the region's fourth are ignored: f = min(640 / 200, 480 / 100) = 3.2.
      {R"({"target_size": [480, 640], "source_size": [1, 1], "region_box": [1, 2, 200, 100, 7]})",
       {0, 0, 640, 320},
       {480, 640}},
      // Equal factors (2 and 2).
      {R"({"target_size": [100, 200], "source_size": [50, 100]})", {0, 0, 200, 100}, {100, 200}},
      // Upscaling, and a target of three values passed on whole: f = min(40 / 4, 30 / 2) = 10.
      {R"({"target_size": [30, 40, 5], "source_size": [2, 4]})", {0, 0, 40, 20}, {30, 40, 5}},
      // A box output of five values keeps its first two and is cut to four.
      {R"({"target_size": [480, 640], "source_size": [1080, 1920], "fitted_rect": [5, 6, 7, 8, 9]})",
       {5, 6, 640, 360},
       {480, 640}},
      // A shorter one is extended with zeros.
      {R"({"target_size": [480, 640], "source_size": [1080, 1920], "fitted_rect": [5]})",
       {5, 0, 640, 360},
       {480, 640}},
      // A zero target is a valid size: everything scales to nothing.
      {R"({"target_size": [0, 640], "source_size": [1080, 1920]})", {0, 0, 0, 0}, {0, 640}},
  };
  for (const row& r : rows) {
    fit_setup s;
    ASSERT_EQ(s.start(r.settings), 0);
    ASSERT_EQ(s.runner.run(), 0) << r.settings;
    SCOPED_TRACE(r.settings);
    expect_values(doubles_of(s.runner, "fitted_rect"), r.box, "box");
    expect_values(doubles_of(s.runner, "fitted_target"), r.size, "size");
    // The inputs stay as they were.
    EXPECT_FALSE(doubles_of(s.runner, "target_size").empty());
  }
}

TEST(fit_size_unit, a_single_target_value_leaves_the_target_slot_as_it_was) {
  fit_setup s;
  ASSERT_EQ(s.start(R"({"target_size": [300], "source_size": [10, 10]})"), 0);
  ASSERT_EQ(s.runner.run(), 0);
  EXPECT_EQ(doubles_of(s.runner, "target_size"), std::vector<double>{300});
}

TEST(fit_size_unit, refuses_sizes_it_cannot_fit_before_writing_anything) {
  struct row {
    const char* settings;
    const char* message;
  };
  const row rows[] = {
      {R"({"target_size": [], "source_size": [1080, 1920]})", "target_size has 0 values"},
      {R"({"target_size": [480, 640], "source_size": [1080]})", "source_size has 1 values"},
      {R"({"target_size": [480, 640], "source_size": []})", "source_size has 0 values"},
      {R"({"target_size": [480, 640], "source_size": [1080, 1920], "region_box": [1]})",
       "region_box must hold"},
      {R"({"target_size": [480, 640], "source_size": [1080, 1920], "region_box": [1, 2, 3]})",
       "region_box must hold"},
      // Zero, negative and non-finite widths and heights would make infinite or NaN boxes.
      {R"({"target_size": [480, 640], "source_size": [0, 1920]})", "not 1920 x 0"},
      {R"({"target_size": [480, 640], "source_size": [1080, 0]})", "not 0 x 1080"},
      {R"({"target_size": [480, 640], "source_size": [1080, -4]})", "not -4 x 1080"},
      {R"({"target_size": [480, 640], "source_size": [1080, 1920], "region_box": [0, 0, 0, 50]})",
       "not 0 x 50"},
      {R"({"target_size": [480, 640], "source_size": "inf 1920"})", "not 1920 x inf"},
      {R"({"target_size": [480, 640], "source_size": "1080 nan"})", "not nan x 1080"},
      {R"({"target_size": "nan 640", "source_size": [1080, 1920]})", "target size must be finite"},
      {R"({"target_size": "inf", "source_size": [1080, 1920]})", "target size must be finite"},
  };
  for (const row& r : rows) {
    fit_setup s;
    ASSERT_EQ(s.start(r.settings), 0);
    ASSERT_EQ(s.runner.bind_settings(R"({"fitted_rect": [1, 2, 3], "fitted_target": [9]})"), 0);
    EXPECT_EQ(s.runner.run(), -9) << r.settings;
    EXPECT_NE(status_message(-9).find(r.message), std::string::npos)
        << r.settings << ": " << status_message(-9);
    EXPECT_EQ(doubles_of(s.runner, "fitted_rect"), (std::vector<double>{1, 2, 3})) << r.settings;
    EXPECT_EQ(doubles_of(s.runner, "fitted_target"), std::vector<double>{9}) << r.settings;
  }
}

TEST(fit_size_unit, a_slot_the_context_lacks_fails_the_run_naming_it) {
  auto context = described_context(
      "input doubles target_size; input doubles source_size; input input_frame; output doubles fitted_rect; "
      "output doubles fitted_target;");
  *context->entry("target_size")->value_doubles() = {480, 640};
  *context->entry("source_size")->value_doubles() = {1080, 1920};
  fit_size_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("region_box"), std::string::npos) << status_message(-9);
  EXPECT_TRUE(context->entry("fitted_rect")->value_doubles()->empty());
}

TEST(fit_size_unit, logs_both_outputs_at_the_trace_level) {
  fit_setup s;
  ASSERT_EQ(s.start(R"({"target_size": [480, 640], "source_size": [1080, 1920]})"), 0);
  {
    captured_unit_log log(0);
    ASSERT_EQ(s.runner.run(), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 0);
    EXPECT_EQ(log.lines[0].tag, "fit_size_unit_scaling_sizes_into_a_target_size");
    EXPECT_EQ(log.lines[0].text, "fitted box 0,0,640,360 target size 480,640");
  }
  captured_unit_log quiet(1);
  ASSERT_EQ(s.runner.run(), 0);
  EXPECT_TRUE(quiet.lines.empty());
}

}  // namespace
}  // namespace inferium::units
