#include "inferium/units/host/region_analysis/region_analysis_unit.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "inferium/host/libraries/shared_library.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/outside/region_analysis/region_analysis_library.h"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using values = std::vector<double>;

// The unit's records and the library's are the same bytes.
static_assert(sizeof(ra_image_record) == sizeof(region_analysis_image));
static_assert(offsetof(ra_image_record, row_stride) == offsetof(region_analysis_image, row_stride));
static_assert(offsetof(ra_stage4_result, u2) == offsetof(region_analysis_stage4_result, mean_level));
static_assert(offsetof(ra_stage1_result, r2) == offsetof(region_analysis_stage1_result, right));

// An 8 x 8 image of 10s with a block of 200s at x 2..4, y 1..3 and one 150 at (6, 6).
std::shared_ptr<host_port> test_image(std::vector<std::int64_t> shape = {8, 8}) {
  auto port = std::make_shared<host_port>(port_data_u8, shape);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(port->byte_size()), 10);
  if (shape == std::vector<std::int64_t>{8, 8}) {
    for (int y = 1; y < 4; ++y)
      for (int x = 2; x < 5; ++x) samples[y * 8 + x] = 200;
    samples[6 * 8 + 6] = 150;
  }
  port->write_bytes(samples.data(), samples.size());
  return port;
}

void inject(std::int32_t stage, std::int32_t code, std::int32_t calls_before = 0) {
  static host::shared_library_handle library = host::load_shared_library_utf8(
      host::make_library_path(host::module_directory(), std::string(region_analysis_library_name)).c_str());
  auto* set = reinterpret_cast<void (*)(std::int32_t, std::int32_t, std::int32_t)>(
      host::shared_library_symbol(library, "region_analysis_inject_result"));
  set(stage, code, calls_before);
}

struct analysis_fixture {
  explicit analysis_fixture(const std::string& settings, std::shared_ptr<host_port> port = test_image())
      : unit(region_analysis_key, settings), image(std::move(port)) {
    unit.runner.bind_port(ra_image_slot, image);
  }
  detection_unit_runner unit;
  std::shared_ptr<host_port> image;
};

TEST(RegionAnalysisUnit, AllFourStagesOnOneRectangle) {
  analysis_fixture f(R"({"rectangles": [0, 0, 0.5, 0.5], "ratio": [1, 1], "angle_set": [0, 0],
                         "score_input": [100], "stages_mask": 15, "max_count": -1})");
  ASSERT_TRUE(f.unit.ready());
  ASSERT_EQ(f.unit.run(), 0);
  const double level = static_cast<float>(200.0 / 255.0);
  // Stage 1 finds the block's part inside (0, 0)-(4, 4): x 2..3, y 1..3, six samples of 200.
  EXPECT_EQ(f.unit.values(ra_o1_slot), values{6});
  EXPECT_EQ(f.unit.values(ra_o2_slot), values{200});
  EXPECT_EQ(f.unit.values(ra_o3_slot), values{6});
  EXPECT_EQ(f.unit.values(ra_o4_slot), values{2});
  EXPECT_EQ(f.unit.values(ra_o5_slot), (values{0.25, 0.125, 0.5, 0.5}));
  EXPECT_EQ(f.unit.values(ra_o6_slot), (values{1.0, level}));
  EXPECT_EQ(f.unit.values(ra_o7_slot), values{200});
  EXPECT_EQ(f.unit.values(ra_o8_slot), values{200});
  EXPECT_EQ(f.unit.values(ra_o9_slot), values{2});
  EXPECT_EQ(f.unit.values(ra_summary_slot), (values{1, 6, 200, 6, 2, 1.0, level, 200, 200, 2}));
  EXPECT_EQ(f.image->open_mappings(), 0);
}

TEST(RegionAnalysisUnit, RotatedRectanglesComeBackInTheCallersFrame) {
  struct rotation_case {
    std::int32_t rotation;
    const char* rect;
    values box;
  };
  const rotation_case cases[] = {
      // Half turn: (4, 4)-(8, 8) turns to (0, 0)-(4, 4); the box (2, 1)-(4, 4) turns back to (4, 4)-(6, 7).
      {2, "[0.5, 0.5, 1, 1]", {0.5, 0.5, 0.75, 0.875}},
      // Quarter turn: (4, 0)-(8, 4) turns to (4, 4)-(8, 8), where the 150 at (6, 6) is; the box
      // (6, 6)-(7, 7) comes back corner by corner as (6, 2) and (7, 1).
      {1, "[0.5, 0, 1, 0.5]", {0.75, 0.25, 0.875, 0.125}},
      {0, "[0, 0, 0.5, 0.5]", {0.25, 0.125, 0.5, 0.5}},
  };
  for (const rotation_case& c : cases) {
    analysis_fixture f(
        std::string(R"({"ratio": [1, 1], "angle_set": [0, 0], "stages_mask": 1, "max_count": -1,)") +
        "\"rotate_image\": " + std::to_string(c.rotation) + ", \"rectangles\": " + c.rect + "}");
    ASSERT_TRUE(f.unit.ready());
    ASSERT_EQ(f.unit.run(), 0) << c.rotation;
    EXPECT_EQ(f.unit.values(ra_o5_slot), c.box) << c.rotation;
  }
}

TEST(RegionAnalysisUnit, RectangleCountFromTheListAndTheMaximum) {
  struct count_case {
    const char* rects;
    std::int32_t max_count;
    std::uint32_t count;
  };
  const count_case cases[] = {
      {"[0, 0, 1, 1, 0, 0, 0.5, 0.5, 9, 9]", -1, 2},
      {"[0, 0, 1, 1, 0, 0, 0.5, 0.5, 9, 9]", 1, 1},
      {"[0, 0, 1, 1, 0, 0, 0.5, 0.5]", 5, 2},
      {"[]", -1, 0},
  };
  for (const count_case& c : cases) {
    // Three angle values per rectangle: the angle is the first of each three.
    analysis_fixture f(
        std::string(R"({"ratio": [1, 1], "angle_set": [0, 0, 0, 0, 0, 0], "stages_mask": 1,)") +
        "\"max_count\": " + std::to_string(c.max_count) + ", \"rectangles\": " + c.rects + "}");
    ASSERT_TRUE(f.unit.ready());
    ASSERT_EQ(f.unit.run(), 0) << c.rects;
    auto* instance = dynamic_cast<region_analysis_instance*>(f.unit.runner.instance());
    EXPECT_EQ(instance->rectangle_count(), c.count);
    const values summary = f.unit.values(ra_summary_slot);
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary[0], c.count);
    EXPECT_EQ(summary.size(), 1 + 9 * c.count);
    EXPECT_EQ(f.unit.values(ra_o5_slot).size(), 4 * c.count);
  }
}

TEST(RegionAnalysisUnit, StageTwoAloneReadsTheStageOneRecordsOfEarlierRuns) {
  analysis_fixture f(
      R"({"rectangles": [0, 0, 0.5, 0.5], "ratio": [1, 1], "angle_set": [0, 0], "stages_mask": 2})");
  ASSERT_TRUE(f.unit.ready());
  // A fresh instance's stage-1 record is all zeros: an empty box, which the library refuses.
  EXPECT_EQ(f.unit.run(), -3);
  EXPECT_EQ(f.image->open_mappings(), 0);
  f.unit.set_text(ra_mask_slot, "1");
  ASSERT_EQ(f.unit.run(), 0);
  f.unit.set_text(ra_mask_slot, "2");
  ASSERT_EQ(f.unit.run(), 0);
  EXPECT_EQ(f.unit.values(ra_o7_slot), values{200});
  EXPECT_EQ(f.unit.values(ra_o3_slot), values{6});
  // Stage 4 did not run: its record is the zero of a new record.
  EXPECT_EQ(f.unit.values(ra_o1_slot), values{0});
}

TEST(RegionAnalysisUnit, RefusedInputs) {
  struct refusal {
    std::vector<std::int64_t> shape;
    const char* settings;
    unit_run_status status;
    const char* message_part;
  };
  const refusal cases[] = {
      {{8, 6}, R"({"rectangles": [0, 0, 1, 1], "ratio": [1, 1], "stages_mask": 4})", -9, "not square"},
      {{8}, R"({"rectangles": [0, 0, 1, 1], "ratio": [1, 1], "stages_mask": 4})", -9, "1 dimensions"},
      {{8, 8}, R"({"rectangles": [0, 0, 1, 1], "ratio": [1], "stages_mask": 4})", -8, "ratio holds 1"},
      {{8, 8},
       R"({"rectangles": [0, 0, 1, 1, 0, 0, 1, 1], "ratio": [1, 1], "angle_set": [0, 0, 0],
                   "stages_mask": 1, "max_count": -1})",
       -8,
       "angle_set holds 3"},
      {{8, 8},
       R"({"rectangles": [0, 0, 1, 1], "ratio": [1, 1], "stages_mask": 8})",
       -8,
       "score_input holds 0"},
      // The image's samples do not fit its mapping: nothing is read.
      {{8, 8, 0}, R"({"rectangles": [0, 0, 1, 1], "ratio": [1, 1], "stages_mask": 4})", -8, "needs 64 bytes"},
  };
  for (const refusal& c : cases) {
    analysis_fixture f(c.settings, test_image(c.shape));
    ASSERT_TRUE(f.unit.ready());
    EXPECT_EQ(f.unit.run(), c.status) << c.settings;
    EXPECT_NE(f.unit.message(c.status).find(c.message_part), std::string::npos) << f.unit.message(c.status);
    EXPECT_EQ(f.image->open_mappings(), 0);
  }
}

TEST(RegionAnalysisUnit, MaskZeroDoesNothingAndAMissingImageIsNamed) {
  detection_unit_runner unit(region_analysis_key, R"({"rectangles": [0, 0, 1, 1], "ratio": [1, 1]})");
  ASSERT_TRUE(unit.ready());
  unit.set(ra_o1_slot, {42});
  EXPECT_EQ(unit.run(), 0);
  EXPECT_EQ(unit.values(ra_o1_slot), values{42});
  unit.set_text(ra_mask_slot, "4");
  EXPECT_EQ(unit.run(), -9);
  EXPECT_NE(unit.message(-9).find("holds no image port"), std::string::npos);
}

TEST(RegionAnalysisUnit, FailingStageIsMappedLoggedAndGivesTheMappingBack) {
  analysis_fixture f(
      R"({"rectangles": [0, 0, 0.5, 0.5, 0, 0, 1, 1], "ratio": [1, 1], "angle_set": [0, 0, 0, 0],
                         "score_input": [1, 1], "stages_mask": 15, "max_count": -1})");
  ASSERT_TRUE(f.unit.ready());
  // Stage 3 fails on the second rectangle: the first rectangle's values stay in the lists, the run
  // stops there and writes no summary.
  inject(3, -2, 1);
  captured_log log(4);
  EXPECT_EQ(f.unit.run(), -6);
  EXPECT_EQ(f.image->open_mappings(), 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].text.find(region_analysis_source_path), std::string::npos);
  EXPECT_EQ(f.unit.values(ra_o1_slot), values{6});
  EXPECT_EQ(f.unit.values(ra_o5_slot), (values{0.25, 0.125, 0.5, 0.5}));
  EXPECT_EQ(f.unit.values(ra_summary_slot), values{});
  // The injected code was used once: the next run succeeds.
  EXPECT_EQ(f.unit.run(), 0);
  EXPECT_EQ(f.unit.values(ra_o1_slot).size(), 2u);
}

TEST(RegionAnalysisUnit, LibraryCodesMapToUnitStatuses) {
  const std::pair<std::int32_t, unit_run_status> cases[] = {{0, 0},   {-2, -6},  {-1, -3}, {-5, -3},
                                                            {-9, -3}, {-10, -1}, {3, -1}};
  for (const auto& [code, status] : cases) EXPECT_EQ(map_library_result(code), status) << code;
  EXPECT_EQ(testing::status_message(-1), "unknown code (3)");
}

TEST(RegionAnalysisUnit, RotationsOfPixelRectangles) {
  const ra_pixel_rect r{1, 2, 3, 4};
  const std::int32_t w = 10;
  struct turn {
    std::int32_t rotation;
    ra_pixel_rect turned;
  };
  const turn cases[] = {
      {0, {1, 2, 3, 4}}, {1, {6, 1, 8, 3}}, {2, {7, 6, 9, 8}}, {3, {2, 7, 4, 9}}, {5, {1, 2, 3, 4}}};
  for (const turn& c : cases) {
    const ra_pixel_rect t = rotate_pixel_rect(r, c.rotation, w);
    EXPECT_EQ((std::vector<int>{t.left, t.top, t.right, t.bottom}),
              (std::vector<int>{c.turned.left, c.turned.top, c.turned.right, c.turned.bottom}))
        << c.rotation;
    // Turning the turned rectangle's corners back gives the caller's corners.
    const ra_stage1_result back = turn_back_stage1({t.left, t.top, t.right, t.bottom, 7}, c.rotation, w);
    std::vector<int> corners{back.r0, back.r1, back.r2, back.r3};
    // Quarter turns come back corner by corner: rotation 1 gives (left, bottom) and (right, top) of
    // the caller's rectangle, rotation 3 gives (right, top) and (left, bottom).
    if (c.rotation == 1) {
      EXPECT_EQ(corners, (std::vector<int>{1, 4, 3, 2}));
    } else if (c.rotation == 3) {
      EXPECT_EQ(corners, (std::vector<int>{3, 2, 1, 4}));
    } else {
      EXPECT_EQ(corners, (std::vector<int>{1, 2, 3, 4})) << c.rotation;
    }
    EXPECT_EQ(back.r4, 7);
  }
}

}  // namespace
}  // namespace inferium::units
