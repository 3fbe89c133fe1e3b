/*
 * Checks the arithmetic that maps an output index of a resize back to an input index. One functor,
 * chosen by rule number, turns the output coordinate into a fractional input coordinate, and a
 * second rounds that to an integer. The builder bundles both with the shapes, axes and a scale for
 * every dimension. Both tables also pass rule numbers outside the listed range, which must still
 * yield a working functor.
 */
#include "inferium/ops/reference/resize_coordinate_mapper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace inferium::ops {
namespace {

TEST(ResizeCoordinateMapperTest, RoundingRulesTable) {
  struct row {
    // A plain integer, so that the table can hold numbers such as 7 and -1, which behave like rule
    // 0 in the rows below.
    std::int32_t rule;
    float x;
    bool downsampling;
    std::int64_t expected;
  };
  // Rules 0 and 1 differ only on halves: 0 sends them down (2.5 to 2, -2.5 to -3), 1 sends them
  // away from zero (2.5 to 3, -2.5 to -3). Rule 4 is the one whose result depends on the
  // downsampling flag: it rounds up when set and otherwise truncates toward zero, so -1.7 gives
  // -1.
  const row rows[] = {
      {0, 2.5f, false, 2},    {1, 2.5f, false, 3},   {4, 2.5f, false, 2},   {4, 2.5f, true, 3},
      {0, 2.4999f, false, 2}, {0, 2.6f, false, 3},   {2, -0.5f, false, -1}, {3, -0.5f, false, 0},
      {0, -2.5f, false, -3},  {1, -2.5f, false, -3}, {2, 2.9f, false, 2},   {3, 2.1f, false, 3},
      {4, -1.7f, false, -1},  {4, 1.2f, true, 2},    {7, 2.5f, false, 2},   {-1, 2.6f, false, 3},
  };
  for (const row& r : rows) {
    EXPECT_EQ(resize_nearest_rounding_functor(r.rule)(r.x, r.downsampling), r.expected)
        << "rule " << r.rule << " x " << r.x;
  }
}

TEST(ResizeCoordinateMapperTest, CoordinateTransformsTable) {
  struct row {
    std::int32_t rule;
    float x, scale, output_length, input_length;
    float expected;
  };
  // Rule 4 uses the lengths, not the scale: 1 * (5 - 1) / (3 - 1) = 2, and an output length of 1
  // gives 0 instead of dividing by zero. Rule 0 is (x + 0.5) / scale - 0.5, so 3 at scale 0.5
  // gives 6.5.
  const row rows[] = {
      {4, 0.0f, 0.5f, 1.0f, 5.0f, 0.0f},   {4, 3.0f, 0.5f, 1.0f, 5.0f, 0.0f},
      {4, 1.0f, 0.6f, 3.0f, 5.0f, 2.0f},   {1, 0.0f, 2.0f, 1.0f, 4.0f, 0.0f},
      {1, 0.0f, 2.0f, 4.0f, 2.0f, -0.25f}, {0, 0.0f, 2.0f, 4.0f, 2.0f, -0.25f},
      {3, 1.0f, 2.0f, 4.0f, 2.0f, 0.75f},  {2, 1.0f, 2.0f, 4.0f, 2.0f, 0.5f},
      {7, 0.0f, 2.0f, 4.0f, 2.0f, -0.25f}, {0, 3.0f, 0.5f, 2.0f, 4.0f, 6.5f},
  };
  for (const row& r : rows) {
    EXPECT_FLOAT_EQ(
        resize_coordinate_transform_functor(r.rule)(r.x, r.scale, r.output_length, r.input_length),
        r.expected)
        << "rule " << r.rule << " x " << r.x;
  }
  // The guarded half-pixel rule gives 0 for a NaN output length as well.
  EXPECT_EQ(resize_coordinate_transform_functor(1)(1.0f, 2.0f, std::nanf(""), 4.0f), 0.0f);
}

TEST(ResizeCoordinateMapperTest, BuildFillsFullRankScales) {
  resize_attributes attributes;
  attributes.nearest_rounding = resize_nearest_rounding::ceil;
  attributes.coordinate_transform = resize_coordinate_transform::asymmetric;
  attributes.antialias = true;
  const resize_coordinate_mapper mapper =
      resize_coordinate_mapper_build(attributes, {1, 3, 4, 6}, {3, 2}, {1, 3, 8, 3}, {0.5f, 2.0f});
  // Scales arrive in the order of the axis list {3, 2}, so 0.5 belongs to axis 3 and 2.0 to axis
  // 2. Axes not listed get 1.
  EXPECT_EQ(mapper.full_rank_scales, (std::vector<float>{1.0f, 1.0f, 2.0f, 0.5f}));
  EXPECT_TRUE(mapper.antialias);
  EXPECT_EQ(mapper.rounding(1.2f, false), 2);
  EXPECT_FLOAT_EQ(mapper.transform(3.0f, 2.0f, 8.0f, 4.0f), 1.5f);
  // A copy must carry working functors and keep the axes in their given order, not sorted, since
  // the scales are paired by position.
  const resize_coordinate_mapper copy = mapper;
  EXPECT_EQ(copy.axes, (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(copy.rounding(1.2f, false), 2);

  const resize_coordinate_mapper plain = resize_coordinate_mapper_default();
  EXPECT_FALSE(plain.antialias);
  EXPECT_TRUE(plain.input_shape.empty());
  // Halves go down and the transform is half-pixel, so the defaults match rule 0 of both tables.
  EXPECT_EQ(plain.rounding(2.5f, false), 2);
  EXPECT_FLOAT_EQ(plain.transform(0.0f, 2.0f, 4.0f, 2.0f), -0.25f);
}

TEST(ResizeCoordinateMapperTest, FloatToIntegerConversionIsDefinedEverywhere) {
  // A plain C++ cast of NaN or an out-of-range value to an integer is undefined, so NaN becomes 0
  // and large magnitudes saturate at the limits.
  EXPECT_EQ(resize_truncate_to_int64(std::nan("")), 0);
  EXPECT_EQ(resize_truncate_to_int64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(resize_truncate_to_int64(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(resize_truncate_to_int64(-2.7), -2);
  // A rounding rule fed an infinity or NaN gives a defined index.
  EXPECT_EQ(resize_nearest_rounding_functor(2)(std::numeric_limits<float>::infinity(), false),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(resize_nearest_rounding_functor(0)(std::nanf(""), false), 0);
}

}  // namespace
}  // namespace inferium::ops
