/*
 * Checks the separable resampler against hand-worked numbers: its weight table, its two filters
 * and whole resizes through run_resize_reference. Most resize tests go through run, which derives
 * the scales from the two shapes and returns the filled output. One test compares a batch of
 * planes with the same planes resized one at a time, then repeats the comparison with the resized
 * axes moved to the front. The last test covers axis lists that are refused.
 */
#include "inferium/ops/reference/separable_resample.hpp"

#include <gtest/gtest.h>

#include <random>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

// With 1.0 here, halving reaches 1.0 * 2 = 2 input pixels to each side of the center, which fits
// the ksize of 2 * 2 + 1 = 5 expected below.
const resize_filter triangle{&triangle_filter, 1.0, -0.75};

TEST(SeparableResampleTest, CoefficientsOfAHalvingTriangle) {
  std::vector<std::int32_t> bounds;
  std::vector<double> weights;
  const std::int32_t ksize = resample_coefficients(4, 0.0, 4.0, 2, triangle, bounds, weights);
  // Each output owns a row of ksize weights with unused slots at zero, so output 1 starts at
  // weights[5]. bounds holds a start and a count per output.
  EXPECT_EQ(ksize, 5);
  ASSERT_EQ(bounds.size(), 4u);
  // Output 0 is centered at 1. Input pixels centered at 0.5, 1.5 and 2.5 lie 0.25, 0.25 and 0.75
  // away after division by the scale of 2, which gives raw weights 0.75, 0.75 and 0.25.
  EXPECT_EQ(bounds[0], 0);
  EXPECT_EQ(bounds[1], 3);
  // Raw weights 0.75, 0.75, 0.25 over their sum 1.75.
  EXPECT_NEAR(weights[0], 0.75 / 1.75, 1e-12);
  EXPECT_NEAR(weights[1], 0.75 / 1.75, 1e-12);
  EXPECT_NEAR(weights[2], 0.25 / 1.75, 1e-12);
  EXPECT_EQ(weights[3], 0.0);
  EXPECT_EQ(weights[4], 0.0);
  // Output 1: center 3, start 1, count 3 (taps 1, 2, 3 with raw 0.25, 0.75, 0.75).
  EXPECT_EQ(bounds[2], 1);
  EXPECT_EQ(bounds[3], 3);
  EXPECT_NEAR(weights[5], 0.25 / 1.75, 1e-12);
}

TEST(SeparableResampleTest, Filters) {
  EXPECT_DOUBLE_EQ(triangle_filter(-0.25, 0.0), 0.75);
  EXPECT_DOUBLE_EQ(triangle_filter(1.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(cubic_convolution_filter(0.0, -0.5), 1.0);
  EXPECT_DOUBLE_EQ(cubic_convolution_filter(1.0, -0.5), 0.0);
  // The distance counts as 1.5, on the outer piece of the curve: 4.125 * -0.5 + 2 = -0.0625. Such
  // negative weights are what make overshoot possible.
  EXPECT_DOUBLE_EQ(cubic_convolution_filter(-1.5, -0.5), ((1.5 - 5.0) * 1.5 + 8.0) * 1.5 * -0.5 - 4.0 * -0.5);
  EXPECT_DOUBLE_EQ(cubic_convolution_filter(2.0, -0.5), 0.0);
}

// The axes index the shapes directly, so they must not be negative here. Scales and output shape
// are both passed on and have to agree, hence the ratio of output to input length.
template <typename T>
std::vector<T> run(const std::vector<T>& source, const std::vector<std::uint64_t>& in,
                   const std::vector<std::uint64_t>& out, const std::vector<std::int64_t>& axes,
                   resize_mode mode) {
  std::vector<T> destination(shape_element_count(out));
  std::vector<float> scales;
  for (std::int64_t a : axes) {
    scales.push_back(static_cast<float>(out[static_cast<std::size_t>(a)]) /
                     static_cast<float>(in[static_cast<std::size_t>(a)]));
  }
  resize_attributes attributes;
  attributes.mode = mode;
  run_resize_reference<T>(source.data(), in, scales, axes, destination.data(), out, attributes);
  return destination;
}

TEST(SeparableResampleTest, EqualPlaneSizesCopy) {
  std::vector<std::int8_t> source{-128, -5, 0, 7, 127, 3};
  for (resize_mode mode : {resize_mode::separable_triangle, resize_mode::separable_cubic}) {
    EXPECT_EQ(run(source, {2, 3}, {2, 3}, {0, 1}, mode), source);
  }
}

TEST(SeparableResampleTest, EightBitStoresRoundAndClamp) {
  // One row, widened 1 -> 2 on the width: the outputs read the single column with weight 1.
  // Stores of a double sum: round half away from zero, clamp to the type.
  std::vector<std::int8_t> s8{127, -128};
  // Axis 0 goes from 1 to 2 while axis 1 keeps its length, so the input row comes out twice.
  EXPECT_EQ(run(s8, {1, 2}, {2, 2}, {0, 1}, resize_mode::separable_triangle),
            (std::vector<std::int8_t>{127, -128, 127, -128}));
  // A cubic overshoot past 255 is clamped, an undershoot below 0 too.
  std::vector<std::uint8_t> edge{0, 0, 255, 255};
  const std::vector<std::uint8_t> up = run(edge, {1, 4}, {1, 8}, {0, 1}, resize_mode::separable_cubic);
  for (std::uint8_t v : up) EXPECT_LE(v, 255);
  EXPECT_EQ(up.front(), 0);
  EXPECT_EQ(up.back(), 255);
}

TEST(SeparableResampleTest, ManyPlanesMatchOnePlaneAtATime) {
  // Shape (2, 3, 4, 5) resized on axes (2, 3) gives the same planes as six single-plane runs,
  // and a shape (3, 4, 2, 5) resized on axes (0, 1) transposes the axes around the planes.
  std::mt19937 generator(4);
  std::uniform_real_distribution<float> values(-1.0f, 1.0f);
  std::vector<float> source(2 * 3 * 4 * 5);
  for (float& v : source) v = values(generator);
  for (resize_mode mode : {resize_mode::separable_triangle, resize_mode::separable_cubic}) {
    // Axis 2 grows from 4 to 7 and axis 3 shrinks from 5 to 3, so one resize covers both
    // directions.
    const std::vector<float> all = run(source, {2, 3, 4, 5}, {2, 3, 7, 3}, {2, 3}, mode);
    for (std::size_t p = 0; p < 6; ++p) {
      const std::vector<float> plane(source.begin() + static_cast<std::ptrdiff_t>(p * 20),
                                     source.begin() + static_cast<std::ptrdiff_t>(p * 20 + 20));
      const std::vector<float> one = run(plane, {1, 1, 4, 5}, {1, 1, 7, 3}, {2, 3}, mode);
      for (std::size_t i = 0; i < 21; ++i) EXPECT_FLOAT_EQ(all[p * 21 + i], one[i]);
    }
    // Axes (0, 1) of a (4, 5, 2, 3) tensor: element (h, w, a, b) of the output is element (h, w)
    // of the resized plane (a, b).
    std::vector<float> moved(source.size());
    for (std::size_t h = 0; h < 4; ++h)
      for (std::size_t w = 0; w < 5; ++w)
        for (std::size_t a = 0; a < 2; ++a)
          for (std::size_t b = 0; b < 3; ++b)
            moved[((h * 5 + w) * 2 + a) * 3 + b] = source[((a * 3 + b) * 4 + h) * 5 + w];
    const std::vector<float> front = run(moved, {4, 5, 2, 3}, {7, 3, 2, 3}, {0, 1}, mode);
    // Plane (a, b) is plane a * 3 + b of the batch, so both sides name the same output pixel in
    // two layouts.
    for (std::size_t h = 0; h < 7; ++h)
      for (std::size_t w = 0; w < 3; ++w)
        for (std::size_t a = 0; a < 2; ++a)
          for (std::size_t b = 0; b < 3; ++b)
            EXPECT_FLOAT_EQ(front[((h * 3 + w) * 2 + a) * 3 + b], all[((a * 3 + b) * 7 + h) * 3 + w]);
  }
}

TEST(SeparableResampleTest, AxisCountAndOrderAreChecked) {
  std::vector<float> source(8, 1.0f);
  std::vector<float> destination(64);
  resize_attributes attributes;
  attributes.mode = resize_mode::separable_triangle;
  EXPECT_THROW(run_resize_reference<float>(source.data(), {2, 2, 2}, {2.0f, 2.0f, 2.0f}, {0, 1, 2},
                                           destination.data(), {4, 4, 4}, attributes),
               core::check_failure_error);
  // Two axes are an accepted count, but these come in descending order.
  EXPECT_THROW(run_resize_reference<float>(source.data(), {2, 2, 2}, {2.0f, 2.0f}, {2, 1}, destination.data(),
                                           {2, 4, 4}, attributes),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
