#include "inferium/units/host/point_remapping/point_remapping.hpp"

#include <gtest/gtest.h>

namespace inferium::units {
namespace {

struct remap_case {
  const char* name;
  std::uint32_t stride;
  std::vector<double> points;
  std::vector<double> network;
  bool input_normalised;
  bool output_normalised;
  std::vector<double> region;
  std::vector<double> source;
  std::vector<double> expected;
};

unit_run_status run_case(const remap_case& c, std::vector<double>& result, bool mirror = false,
                         std::int32_t group = 0, std::vector<std::int32_t> swaps = {}) {
  point_remapping_inputs in;
  in.stride = c.stride;
  in.points = &c.points;
  in.network_size = &c.network;
  in.input_normalised = c.input_normalised;
  in.output_normalised = c.output_normalised;
  in.region = &c.region;
  in.source_size = &c.source;
  in.mirror = mirror;
  in.group_size = group;
  in.swap_pairs = std::move(swaps);
  std::vector<double> points = c.points;
  return remap_points(in, points, result);
}

TEST(point_remapping, maps_points_by_hand_worked_examples) {
  const remap_case cases[] = {
      // 1080 x 1920 source, 256 x 256 network, pixels: a = 16/9 > n = 1, so both axes scale by 7.5.
      {"wide source",
       2,
       {128, 72, 0, 0, 256, 256},
       {256, 256},
       false,
       false,
       {},
       {1080, 1920},
       {960, 540, 0, 0, 1920, 1920}},
      // A tall source (1920 x 1080) of a square network: x scales by 1080/256 x 16/9 = 7.5 too.
      {"tall source", 2, {72, 128}, {256, 256}, false, false, {}, {1920, 1080}, {540, 960}},
      // Normalised input without a network size: n = 1; source 100 x 200 (a = 2) stretches y by 2.
      {"normalised, no network size", 2, {0.25, 0.5}, {}, true, true, {}, {100, 200}, {0.25, 1.0}},
      // A region (100, 200, 400, 300) of a 1000 x 2000 source with a 300 x 400 network: the points
      // land at the region's offset in source pixels.
      {"region",
       2,
       {40, 30, 0, 0},
       {300, 400},
       false,
       false,
       {100, 200, 400, 300},
       {1000, 2000},
       {140, 230, 100, 200}},
      // The third value of each record is copied unchanged.
      {"stride 3",
       3,
       {128, 72, 0.875, 0, 0, -4},
       {256, 256},
       false,
       false,
       {},
       {1080, 1920},
       {960, 540, 0.875, 0, 0, -4}},
      // Output normalised without a source size keeps the default aspect 16/9 against n = 1.
      {"default aspect", 2, {0.5, 0.5}, {}, true, true, {}, {}, {0.5, 0.5 * 16.0 / 9.0}},
  };
  for (const remap_case& c : cases) {
    std::vector<double> result = {99, 99, 99, 99, 99, 99, 99, 99, 99};
    ASSERT_EQ(run_case(c, result), 0) << c.name;
    ASSERT_EQ(result.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < result.size(); ++i)
      EXPECT_NEAR(result[i], c.expected[i], 1e-9) << c.name << " " << i;
  }
}

TEST(point_remapping, mirrors_each_group_and_exchanges_the_x_of_paired_records) {
  // Normalised in and out, square source: the mapping is the identity, so only the mirror acts.
  const remap_case c{"mirror",   2, {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9, 0.5, 0.1}, {}, true, true, {},
                     {100, 100}, {}};
  std::vector<double> result;
  ASSERT_EQ(run_case(c, result, true, 2, {0, 1}), 0);
  // x -> 1 - x, then records 0 and 1 of each group of two exchange their x; the last group holds
  // one record and is only mirrored.
  const std::vector<double> expected = {0.7, 0.2, 0.9, 0.4, 0.2, 0.7, 0.4, 0.9, 0.5, 0.1};
  ASSERT_EQ(result.size(), expected.size());
  for (std::size_t i = 0; i < result.size(); ++i) EXPECT_NEAR(result[i], expected[i], 1e-12) << i;
  // Mirroring pixels of a region uses the region's width.
  const remap_case pixels{"region mirror",  2,          {10, 5}, {300, 400}, false, false,
                          {0, 0, 400, 300}, {300, 400}, {}};
  ASSERT_EQ(run_case(pixels, result, true, 1, {}), 0);
  EXPECT_NEAR(result[0], 390, 1e-9);
  EXPECT_NEAR(result[1], 5, 1e-9);
}

TEST(point_remapping, inconsistent_inputs_give_minus_9_and_leave_the_result_sized) {
  struct error_case {
    const char* name;
    remap_case inputs;
    bool mirror;
    std::int32_t group;
    std::vector<std::int32_t> swaps;
  };
  const std::vector<double> four = {1, 2, 3, 4};
  const error_case cases[] = {
      {"region of 3 values", {"", 2, four, {}, false, false, {1, 2, 3}, {}, {}}, false, 0, {}},
      {"pixel output without source", {"", 2, four, {256, 256}, false, false, {}, {1080}, {}}, false, 0, {}},
      {"region without source", {"", 2, four, {256, 256}, false, true, {0, 0, 4, 4}, {}, {}}, false, 0, {}},
      {"pixel input without network", {"", 2, four, {256}, false, false, {}, {1080, 1920}, {}}, false, 0, {}},
      {"odd swap list", {"", 2, four, {256, 256}, false, false, {}, {1080, 1920}, {}}, true, 2, {0, 1, 0}},
      // Cases the unit used to take on trust: each loops for ever or writes out of bounds.
      {"stride 1", {"", 1, four, {256, 256}, false, false, {}, {1080, 1920}, {}}, false, 0, {}},
      {"stride 0", {"", 0, four, {256, 256}, false, false, {}, {1080, 1920}, {}}, false, 0, {}},
      {"partial record", {"", 3, four, {256, 256}, false, false, {}, {1080, 1920}, {}}, false, 0, {}},
      {"group size 0 when mirroring",
       {"", 2, four, {256, 256}, false, false, {}, {1080, 1920}, {}},
       true,
       0,
       {}},
      {"swap index past the group",
       {"", 2, four, {256, 256}, false, false, {}, {1080, 1920}, {}},
       true,
       2,
       {0, 2}},
      {"negative swap index",
       {"", 2, four, {256, 256}, false, false, {}, {1080, 1920}, {}},
       true,
       2,
       {-1, 0}},
      {"mirrored pixels without width", {"", 2, four, {256, 256}, false, true, {}, {}, {}}, true, 2, {}},
  };
  for (const error_case& c : cases) {
    std::vector<double> result;
    EXPECT_EQ(run_case(c.inputs, result, c.mirror, c.group, c.swaps), -9) << c.name;
    EXPECT_EQ(result.size(), four.size()) << c.name;
  }
  // An odd swap list is looked at only when mirroring.
  std::vector<double> result;
  EXPECT_EQ(run_case(cases[4].inputs, result, false, 2, {0, 1, 0}), 0);
}

}  // namespace
}  // namespace inferium::units
