#include "inferium/units/host/frame_properties/frame_properties_unit.hpp"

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
using unit_support::host_port;
using unit_support::unit_runner;

// A frame without memory: the unit reads only its fields.
std::shared_ptr<host_port> frame_of(std::vector<std::int64_t> shape, std::int32_t format, std::int32_t kind) {
  auto frame = std::make_shared<host_port>();
  EXPECT_EQ(frame->set_shape(shape), 0);
  frame->set_pixel_format(format);
  frame->set_kind_code(kind);
  return frame;
}

struct properties_setup {
  unit_runner runner;
  std::shared_ptr<host_port> frame;
  // Height and width start at 7 and 8, so that a run that leaves them is seen.
  explicit properties_setup(std::shared_ptr<host_port> input) : frame(std::move(input)) {
    EXPECT_EQ(runner.create(frame_properties_key), 0);
    EXPECT_EQ(runner.bind_settings(R"({"height": 7, "width": 8, "shape": [1, 2, 3, 4, 5, 6, 7]})"), 0);
    if (frame) {
      EXPECT_EQ(runner.bind_port("view", frame), 0);
    }
    EXPECT_EQ(runner.initialise(), 0);
  }
  unit_entry& entry(const char* name) { return *runner.context()->entry(name); }
};

TEST(frame_properties_unit, is_registered_under_its_key_and_binds_without_warnings) {
  EXPECT_EQ(unit_source_path(frame_properties_key), frame_properties_source_path);
  captured_unit_log log(0);
  properties_setup s(frame_of({2, 2}, 0, 0));
  EXPECT_TRUE(log.lines.empty());
}

TEST(frame_properties_unit, publishes_the_shape_and_the_sizes_of_two_dimensional_frames) {
  struct row {
    std::vector<std::int64_t> shape;
    std::vector<double> published;
    double height;
    double width;
  };
  const row rows[] = {
      {{720, 1280}, {720, 1280}, 720, 1280},
      {{1, 3, 224, 224}, {1, 3, 224, 224}, 7, 8},
      // Height and width are the low 16 bits of the extents.
      {{70000, 10}, {70000, 10}, 4464, 10},
      {{65536, 65535}, {65536, 65535}, 0, 65535},
      {{5}, {5}, 7, 8},
      {{}, {}, 7, 8},
      {{0, 0}, {0, 0}, 0, 0},
  };
  for (const row& r : rows) {
    properties_setup s(frame_of(r.shape, 4, 1));
    ASSERT_EQ(s.runner.run(), 0);
    const std::string trace = ::testing::PrintToString(r.shape);
    EXPECT_EQ(*s.entry("shape").value_doubles(), r.published) << trace;
    EXPECT_EQ(*s.entry("height").value_double(), r.height) << trace;
    EXPECT_EQ(*s.entry("width").value_double(), r.width) << trace;
  }
}

TEST(frame_properties_unit, names_the_pixel_format_and_the_placement_kind) {
  struct row {
    std::int32_t format;
    std::int32_t kind;
    const char* format_name;
    const char* layout_name;
  };
  const row rows[] = {
      {3, 0, "NV12", "CH"},           {4, 1, "RGB", "NCHW"},      {17, 2, "FLOAT32", "NHWC"},
      {0, 3, "Y", "UNKNOWN"},         {8, 4, "BGRA", "UNKNOWN"},  {15, -1, "FLOAT16", "UNKNOWN"},
      {9, 999, "UNKNOWN", "UNKNOWN"}, {-5, 1, "UNKNOWN", "NCHW"},
  };
  for (const row& r : rows) {
    properties_setup s(frame_of({4, 6}, r.format, r.kind));
    ASSERT_EQ(s.runner.run(), 0);
    EXPECT_EQ(*s.entry("format").value_text(), r.format_name) << r.format;
    EXPECT_EQ(*s.entry("layout").value_text(), r.layout_name) << r.kind;
  }
}

TEST(frame_properties_unit, a_later_run_publishes_the_frame_as_it_is_then) {
  properties_setup s(frame_of({720, 1280}, 7, 2));
  ASSERT_EQ(s.runner.run(), 0);
  ASSERT_EQ(s.frame->set_shape({1, 360, 640}), 0);
  s.frame->set_pixel_format(5);
  s.frame->set_kind_code(0);
  ASSERT_EQ(s.runner.run(), 0);
  EXPECT_EQ(*s.entry("shape").value_doubles(), (std::vector<double>{1, 360, 640}));
  EXPECT_EQ(*s.entry("height").value_double(), 720);
  EXPECT_EQ(*s.entry("width").value_double(), 1280);
  EXPECT_EQ(*s.entry("format").value_text(), "BGR");
  EXPECT_EQ(*s.entry("layout").value_text(), "CH");
}

TEST(frame_properties_unit, an_empty_frame_slot_fails_the_run_and_writes_nothing) {
  properties_setup unbound(nullptr);
  EXPECT_EQ(unbound.runner.run(), -9);
  EXPECT_EQ(status_message(-9), "slot view is empty");
  EXPECT_EQ(*unbound.entry("shape").value_doubles(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(*unbound.entry("height").value_double(), 7);
  EXPECT_TRUE(unbound.entry("format").value_text()->empty());

  // A frame that has gone since it was bound is empty too.
  auto frame = frame_of({2, 2}, 0, 0);
  properties_setup gone(frame);
  gone.frame.reset();
  frame.reset();
  EXPECT_EQ(gone.runner.run(), -9);
  EXPECT_EQ(status_message(-9), "slot view is empty");
}

TEST(frame_properties_unit, a_slot_the_context_lacks_fails_the_run_naming_it) {
  auto context = described_context(
      "input view; output double height; output double width; output doubles shape; output text layout; "
      "output doubles spare_output;");
  auto frame = frame_of({720, 1280}, 3, 0);
  ASSERT_EQ(context->host_entry_of("view")->bind_port(frame), 0);
  frame_properties_unit unit;
  ASSERT_EQ(unit.initialise(*context), 0);
  EXPECT_EQ(unit.run(*context), -9);
  EXPECT_NE(status_message(-9).find("format"), std::string::npos) << status_message(-9);
  EXPECT_TRUE(context->entry("shape")->value_doubles()->empty());
}

}  // namespace
}  // namespace inferium::units
