// The resize reference kernels against OpenCV's resize (an independent implementation) where the
// modes coincide, and against values worked out by hand where they do not.

#include "inferium/ops/reference/resize_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/separable_resample.hpp"

namespace inferium::ops {
namespace {

resize_attributes attributes_of(
    resize_mode mode, resize_coordinate_transform transform = resize_coordinate_transform::half_pixel,
    resize_nearest_rounding rounding = resize_nearest_rounding::round_prefer_floor) {
  resize_attributes a;
  a.mode = mode;
  a.coordinate_transform = transform;
  a.nearest_rounding = rounding;
  return a;
}

cv::Mat random_plane(int rows, int cols, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> values(-10.0f, 10.0f);
  cv::Mat m(rows, cols, CV_32F);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m.at<float>(r, c) = values(generator);
  }
  return m;
}

// Runs the kernel on a rank-2 plane resized on both axes.
std::vector<float> run_plane(const cv::Mat& in, int out_rows, int out_cols,
                             const resize_attributes& attributes) {
  std::vector<float> source(in.begin<float>(), in.end<float>());
  std::vector<float> destination(static_cast<std::size_t>(out_rows * out_cols));
  const std::vector<std::uint64_t> in_shape{static_cast<std::uint64_t>(in.rows),
                                            static_cast<std::uint64_t>(in.cols)};
  const std::vector<std::uint64_t> out_shape{static_cast<std::uint64_t>(out_rows),
                                             static_cast<std::uint64_t>(out_cols)};
  const std::vector<float> scales{static_cast<float>(out_rows) / static_cast<float>(in.rows),
                                  static_cast<float>(out_cols) / static_cast<float>(in.cols)};
  run_resize_reference<float>(source.data(), in_shape, scales, {0, 1}, destination.data(), out_shape,
                              attributes);
  return destination;
}

struct plane_case {
  int rows, cols, out_rows, out_cols;
};
const plane_case plane_cases[] = {{4, 6, 8, 12}, {5, 7, 3, 4}, {6, 6, 9, 4}, {3, 8, 3, 5}, {7, 5, 14, 10}};

TEST(ResizeKernelsTest, CornerBlendMatchesOpenCvBilinear) {
  for (const plane_case& p : plane_cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 1u + static_cast<std::uint32_t>(p.rows));
    cv::Mat expected;
    cv::resize(in, expected, cv::Size(p.out_cols, p.out_rows), 0, 0, cv::INTER_LINEAR);
    const std::vector<float> got =
        run_plane(in, p.out_rows, p.out_cols, attributes_of(resize_mode::linear_corner));
    for (int r = 0; r < p.out_rows; ++r) {
      for (int c = 0; c < p.out_cols; ++c) {
        EXPECT_NEAR(got[static_cast<std::size_t>(r * p.out_cols + c)], expected.at<float>(r, c), 2e-4)
            << p.rows << "x" << p.cols << " -> " << p.out_rows << "x" << p.out_cols << " at " << r << ","
            << c;
      }
    }
  }
}

TEST(ResizeKernelsTest, WindowedLinearMatchesOpenCvBilinearWithoutAntialias) {
  for (const plane_case& p : plane_cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 7u + static_cast<std::uint32_t>(p.cols));
    cv::Mat expected;
    cv::resize(in, expected, cv::Size(p.out_cols, p.out_rows), 0, 0, cv::INTER_LINEAR);
    const std::vector<float> got =
        run_plane(in, p.out_rows, p.out_cols, attributes_of(resize_mode::linear_window));
    for (int r = 0; r < p.out_rows; ++r) {
      for (int c = 0; c < p.out_cols; ++c) {
        EXPECT_NEAR(got[static_cast<std::size_t>(r * p.out_cols + c)], expected.at<float>(r, c), 2e-4)
            << p.rows << "x" << p.cols << " at " << r << "," << c;
      }
    }
  }
}

TEST(ResizeKernelsTest, CubicMatchesOpenCvBicubic) {
  for (const plane_case& p : plane_cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 11u + static_cast<std::uint32_t>(p.out_cols));
    cv::Mat expected;
    cv::resize(in, expected, cv::Size(p.out_cols, p.out_rows), 0, 0, cv::INTER_CUBIC);
    const std::vector<float> got = run_plane(in, p.out_rows, p.out_cols, attributes_of(resize_mode::cubic));
    for (int r = 0; r < p.out_rows; ++r) {
      for (int c = 0; c < p.out_cols; ++c) {
        EXPECT_NEAR(got[static_cast<std::size_t>(r * p.out_cols + c)], expected.at<float>(r, c), 1e-3)
            << p.rows << "x" << p.cols << " at " << r << "," << c;
      }
    }
  }
}

TEST(ResizeKernelsTest, NearestWithAsymmetricFloorMatchesOpenCvNearest) {
  // Integer ratios, so that no source coordinate lies on a rounding boundary in either code.
  const plane_case cases[] = {{4, 6, 8, 12}, {3, 5, 9, 15}, {8, 6, 4, 3}};
  for (const plane_case& p : cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 3u);
    cv::Mat expected;
    cv::resize(in, expected, cv::Size(p.out_cols, p.out_rows), 0, 0, cv::INTER_NEAREST);
    const std::vector<float> got =
        run_plane(in, p.out_rows, p.out_cols,
                  attributes_of(resize_mode::nearest, resize_coordinate_transform::asymmetric,
                                resize_nearest_rounding::floor));
    for (int r = 0; r < p.out_rows; ++r) {
      for (int c = 0; c < p.out_cols; ++c) {
        EXPECT_EQ(got[static_cast<std::size_t>(r * p.out_cols + c)], expected.at<float>(r, c))
            << r << "," << c;
      }
    }
  }
}

TEST(ResizeKernelsTest, AnAxisResizedToItsOwnLengthKeepsItsCoordinates) {
  // A scale of 1 (an axis resized to its own length) maps every output coordinate to itself, in
  // every mode and for every transform, the one without the half-pixel offset included; other
  // scales go through the transform: 5 -> 10 with ceil((o + 0.5) / 2) clamped to 4.
  const std::vector<float> source{0, 1, 4, 9, 16};
  for (resize_mode mode :
       {resize_mode::nearest, resize_mode::linear_window, resize_mode::linear_corner, resize_mode::cubic}) {
    std::vector<float> same(5);
    run_resize_reference<float>(source.data(), {1, 5}, {1.0f, 1.0f}, {0, 1}, same.data(), {1, 5},
                                attributes_of(mode, resize_coordinate_transform::half_pixel_no_offset,
                                              resize_nearest_rounding::ceil));
    EXPECT_EQ(same, source) << static_cast<int>(mode);
  }
  std::vector<float> twice(10);
  run_resize_reference<float>(
      source.data(), {1, 5}, {1.0f, 2.0f}, {0, 1}, twice.data(), {1, 10},
      attributes_of(resize_mode::nearest, resize_coordinate_transform::half_pixel_no_offset,
                    resize_nearest_rounding::ceil));
  EXPECT_EQ(twice, (std::vector<float>{1, 1, 4, 4, 9, 9, 16, 16, 16, 16}));
}

TEST(ResizeKernelsTest, SeparableTriangleUpscaleMatchesOpenCvBilinear) {
  const plane_case cases[] = {{4, 6, 8, 12}, {3, 5, 7, 11}};
  for (const plane_case& p : cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 5u);
    cv::Mat expected;
    cv::resize(in, expected, cv::Size(p.out_cols, p.out_rows), 0, 0, cv::INTER_LINEAR);
    const std::vector<float> got =
        run_plane(in, p.out_rows, p.out_cols, attributes_of(resize_mode::separable_triangle));
    for (int r = 0; r < p.out_rows; ++r) {
      for (int c = 0; c < p.out_cols; ++c) {
        EXPECT_NEAR(got[static_cast<std::size_t>(r * p.out_cols + c)], expected.at<float>(r, c), 2e-4)
            << r << "," << c;
      }
    }
  }
}

TEST(ResizeKernelsTest, SeparableCubicMatchesOpenCvBicubicAwayFromTheEdges) {
  const cv::Mat in = random_plane(6, 8, 9u);
  const int out_rows = 12, out_cols = 16;
  cv::Mat expected;
  cv::resize(in, expected, cv::Size(out_cols, out_rows), 0, 0, cv::INTER_CUBIC);
  const std::vector<float> got =
      run_plane(in, out_rows, out_cols, attributes_of(resize_mode::separable_cubic));
  // Output r reads source rows floor((r + 0.5) / 2 - 0.5) - 1 to + 2; keep those inside the input.
  for (int r = 3; r < out_rows - 4; ++r) {
    for (int c = 3; c < out_cols - 4; ++c) {
      EXPECT_NEAR(got[static_cast<std::size_t>(r * out_cols + c)], expected.at<float>(r, c), 1e-3)
          << r << "," << c;
    }
  }
}

TEST(ResizeKernelsTest, AntialiasedWindowEqualsTheSeparableTriangleOnDownscales) {
  // With the half-pixel transform both weigh tap s by the triangle (s - f) x scale and normalise
  // over the taps inside the input, through two independent code paths (float windows per output
  // element, double coefficients per axis).
  const plane_case cases[] = {{6, 8, 3, 4}, {5, 7, 2, 3}, {9, 4, 4, 2}};
  for (const plane_case& p : cases) {
    const cv::Mat in = random_plane(p.rows, p.cols, 13u);
    resize_attributes window = attributes_of(resize_mode::linear_window);
    window.antialias = true;
    const std::vector<float> got = run_plane(in, p.out_rows, p.out_cols, window);
    const std::vector<float> expected =
        run_plane(in, p.out_rows, p.out_cols, attributes_of(resize_mode::separable_triangle));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-4) << p.rows << " " << i;
  }
}

TEST(ResizeKernelsTest, EightBitResultsFollowTheFloatResult) {
  // Unsigned 8-bit corner blend and cubic store the float result truncated; OpenCV's float
  // resize of the same values is the reference.
  std::mt19937 generator(21);
  std::uniform_int_distribution<int> values(0, 255);
  cv::Mat in8(5, 7, CV_8U);
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 7; ++c) in8.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>(values(generator));
  }
  cv::Mat in32;
  in8.convertTo(in32, CV_32F);
  for (const auto& [mode, interpolation] : {std::pair{resize_mode::linear_corner, cv::INTER_LINEAR},
                                            std::pair{resize_mode::cubic, cv::INTER_CUBIC}}) {
    cv::Mat expected;
    cv::resize(in32, expected, cv::Size(11, 9), 0, 0, interpolation);
    std::vector<std::uint8_t> source(in8.begin<std::uint8_t>(), in8.end<std::uint8_t>());
    std::vector<std::uint8_t> destination(99);
    run_resize_reference<std::uint8_t>(source.data(), {5, 7}, {9.0f / 5.0f, 11.0f / 7.0f}, {0, 1},
                                       destination.data(), {9, 11}, attributes_of(mode));
    for (int r = 0; r < 9; ++r) {
      for (int c = 0; c < 11; ++c) {
        const double reference = std::trunc(expected.at<float>(r, c));
        const auto wrapped = static_cast<std::uint8_t>(static_cast<std::int32_t>(reference) & 0xFF);
        const int diff = std::abs(int{destination[static_cast<std::size_t>(r * 11 + c)]} - int{wrapped});
        EXPECT_TRUE(diff <= 1 || diff == 255) << r << "," << c;
      }
    }
  }
}

// The 8-bit instances compute like the float one and differ only in the store: truncation
// (corner blend, cubic), rounding (windowed linear), a plain copy (nearest), rounding with
// clamping after each pass (separable modes, so within 1 of the rounded float result).
template <typename T>
void check_eight_bit_modes(std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> values(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  const std::vector<std::uint64_t> in_shape{2, 5, 7}, out_shape{2, 9, 4};
  std::vector<T> source(70);
  std::vector<float> as_float(70);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<T>(values(generator));
    as_float[i] = static_cast<float>(source[i]);
  }
  const std::vector<float> scales{9.0f / 5.0f, 4.0f / 7.0f};
  for (int m = 0; m <= 5; ++m) {
    resize_attributes a = attributes_of(static_cast<resize_mode>(m));
    std::vector<T> got(72);
    std::vector<float> reference(72);
    const std::vector<std::int64_t> axes{1, 2};
    if (m == 2) {
      // The corner blend resizes every axis or every axis from the third one on.
      const std::vector<float> all_scales{1.0f, scales[0], scales[1]};
      run_resize_reference<T>(source.data(), in_shape, all_scales, {0, 1, 2}, got.data(), out_shape, a);
      run_resize_reference<float>(as_float.data(), in_shape, all_scales, {0, 1, 2}, reference.data(),
                                  out_shape, a);
    } else {
      run_resize_reference<T>(source.data(), in_shape, scales, axes, got.data(), out_shape, a);
      run_resize_reference<float>(as_float.data(), in_shape, scales, axes, reference.data(), out_shape, a);
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
      const float r = reference[i];
      if (m == 4 || m == 5) {
        const float clamped = std::clamp(std::round(r), static_cast<float>(std::numeric_limits<T>::min()),
                                         static_cast<float>(std::numeric_limits<T>::max()));
        EXPECT_NEAR(static_cast<float>(got[i]), clamped, 1.0f) << "mode " << m << " at " << i;
      } else {
        const std::uint8_t expected = m == 1 ? resize_low_byte_rounded(r) : resize_low_byte_truncated(r);
        EXPECT_EQ(static_cast<std::uint8_t>(got[i]), expected) << "mode " << m << " at " << i;
      }
    }
  }
}

TEST(ResizeKernelsTest, EverySignedAndUnsignedEightBitMode) {
  check_eight_bit_modes<std::int8_t>(31);
  check_eight_bit_modes<std::uint8_t>(32);
}

TEST(ResizeKernelsTest, EightBitStoresWrapAndRound) {
  EXPECT_EQ(resize_low_byte_truncated(300.6f), 44);
  EXPECT_EQ(static_cast<std::int8_t>(resize_low_byte_truncated(-1.7f)), -1);
  EXPECT_EQ(resize_low_byte_rounded(2.5f), 3);
  EXPECT_EQ(resize_low_byte_rounded(2.49f), 2);
  EXPECT_EQ(resize_low_byte_truncated(std::nanf("")), 0);
  EXPECT_EQ(resize_low_byte_truncated(1e20f), 0xFF);  // saturated at the 32-bit maximum first
}

TEST(ResizeKernelsTest, CubicWeightsSumToOne) {
  for (float a : {-0.75f, -0.5f, -1.0f}) {
    for (float t : {0.0f, 0.25f, 0.5f, 0.9f}) {
      const std::vector<float> w = cubic_weights(t, a);
      EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
    }
  }
  const std::vector<float> w = cubic_weights(0.0f, -0.75f);
  EXPECT_EQ(w, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
}

TEST(ResizeKernelsTest, CubicEdgeTapsReadTheEdgeElement) {
  std::vector<float> source(6, 4.5f);
  std::vector<float> destination(12);
  run_resize_reference<float>(source.data(), {6}, {2.0f}, {0}, destination.data(), {12},
                              attributes_of(resize_mode::cubic));
  for (float v : destination) EXPECT_NEAR(v, 4.5f, 1e-5f);
}

TEST(ResizeKernelsTest, WindowedLinearHandWorkedValues) {
  // Antialias on a downscale by 2 of [0, 4, 8, 12] with the asymmetric transform: factor 0.5,
  // radius 4; output 0 has f = 0 and taps 0..3 inside with weights 0.5 * (1, 0.5, 0, 0).
  resize_attributes a = attributes_of(resize_mode::linear_window, resize_coordinate_transform::asymmetric);
  a.antialias = true;
  std::vector<float> source{0.0f, 4.0f, 8.0f, 12.0f};
  std::vector<float> destination(2);
  run_resize_reference<float>(source.data(), {4}, {0.5f}, {0}, destination.data(), {2}, a);
  EXPECT_NEAR(destination[0], (0.0f * 1.0f + 4.0f * 0.5f) / 1.5f, 1e-6f);
  // Output 1 has f = 2: taps 1, 2, 3 with weights 0.5, 1, 0.5.
  EXPECT_NEAR(destination[1], (4.0f * 0.5f + 8.0f + 12.0f * 0.5f) / 2.0f, 1e-6f);

  // No tap inside (a one-element axis read far away is impossible), so check the 8-bit rounding
  // of means instead: [2, 3] read at 0.5 gives 2.5, stored as 3.
  std::vector<std::uint8_t> s8{2, 3};
  std::vector<std::uint8_t> d8(1);
  run_resize_reference<std::uint8_t>(s8.data(), {2}, {0.5f}, {0}, d8.data(), {1},
                                     attributes_of(resize_mode::linear_window));
  EXPECT_EQ(d8[0], 3);
}

TEST(ResizeKernelsTest, CornerBlendClampsAndSplitsCoincidingTaps) {
  // Length 3 to 1 with align-corners and a scale that maps output 0 beyond the end is not
  // reachable; use the asymmetric transform with scale 1/2.7 so that x = 0 / s = 0, and a
  // half-pixel case that reads -0.3 clamped to 0.
  std::vector<float> source{1.0f, 2.0f, 7.0f};
  std::vector<float> destination(1);
  resize_attributes a =
      attributes_of(resize_mode::linear_corner, resize_coordinate_transform::half_pixel_no_offset);
  // (0 + 0.5) / s = 2.7 for s = 0.5 / 2.7: clamped to 2, lo = hi = 2, the edge element.
  run_resize_reference<float>(source.data(), {1, 3}, {1.0f, 0.5f / 2.7f}, {0, 1}, destination.data(), {1, 1},
                              a);
  EXPECT_FLOAT_EQ(destination[0], 7.0f);
  std::vector<float> wide(5);
  run_resize_reference<float>(source.data(), {1, 3}, {1.0f, 5.0f / 3.0f}, {0, 1}, wide.data(), {1, 5},
                              attributes_of(resize_mode::linear_corner));
  EXPECT_FLOAT_EQ(wide[0], 1.0f);  // x = 0.5 / (5/3) - 0.5 = -0.2, clamped to 0
  EXPECT_FLOAT_EQ(wide[4], 7.0f);
}

TEST(ResizeKernelsTest, CornerBlendAxisListsAndPositions) {
  std::vector<float> source(2 * 3 * 4 * 4);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<float>(i);
  std::vector<float> destination(2 * 3 * 8 * 8, -1.0f);
  // Rank 4 with axes (1, 2, 3): refused before the kernel writes anything (the driver has
  // zero-filled the destination).
  EXPECT_THROW(run_resize_reference<float>(source.data(), {2, 3, 4, 4}, {1.0f, 2.0f, 2.0f}, {1, 2, 3},
                                           destination.data(), {2, 3, 8, 8},
                                           attributes_of(resize_mode::linear_corner)),
               core::general_error);
  EXPECT_EQ(destination[0], 0.0f);
  std::vector<float> one{1.0f, 2.0f};
  std::vector<float> out1(4);
  EXPECT_THROW(run_resize_reference<float>(one.data(), {2}, {2.0f}, {0}, out1.data(), {4},
                                           attributes_of(resize_mode::linear_corner)),
               core::general_error);
  // All four axes listed: the scales of axes 0 and 1 are never read, positions 2 and 3 serve the
  // spatial axes; the result equals the (2, 3) form.
  std::vector<float> all(2 * 3 * 8 * 8), spatial(2 * 3 * 8 * 8);
  run_resize_reference<float>(source.data(), {2, 3, 4, 4}, {7.0f, 9.0f, 2.0f, 2.0f}, {0, 1, 2, 3}, all.data(),
                              {2, 3, 8, 8}, attributes_of(resize_mode::linear_corner));
  run_resize_reference<float>(source.data(), {2, 3, 4, 4}, {2.0f, 2.0f}, {2, 3}, spatial.data(), {2, 3, 8, 8},
                              attributes_of(resize_mode::linear_corner));
  EXPECT_EQ(all, spatial);
}

TEST(ResizeKernelsTest, RejectsBadArgumentsBeforeWriting) {
  std::vector<float> source{1.0f, 2.0f, 3.0f, 4.0f};
  std::vector<float> destination(8, -1.0f);
  const resize_attributes a = attributes_of(resize_mode::linear_window);
  // A zero, negative or non-finite scale (antialias would otherwise need an endless window).
  resize_attributes antialias = a;
  antialias.antialias = true;
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
    EXPECT_THROW(
        run_resize_reference<float>(source.data(), {4}, {bad}, {0}, destination.data(), {8}, antialias),
        core::general_error)
        << bad;
  }
  // An axis outside the rank, more scales than axes, and a non-resized axis that changes length.
  EXPECT_THROW(run_resize_reference<float>(source.data(), {4}, {2.0f}, {1}, destination.data(), {8}, a),
               core::general_error);
  EXPECT_THROW(run_resize_reference<float>(source.data(), {4}, {2.0f, 1.0f}, {0}, destination.data(), {8}, a),
               core::general_error);
  EXPECT_THROW(run_resize_reference<float>(source.data(), {1, 4}, {2.0f}, {1}, destination.data(), {2, 4}, a),
               core::general_error);
  // An empty input axis facing a non-empty output.
  EXPECT_THROW(run_resize_reference<float>(source.data(), {0}, {2.0f}, {0}, destination.data(), {8}, a),
               core::general_error);
  EXPECT_EQ(destination[0], -1.0f);
  // An unknown mode zero-fills and then fails.
  resize_attributes unknown = a;
  unknown.mode = static_cast<resize_mode>(9);
  EXPECT_THROW(run_resize_reference<float>(source.data(), {4}, {2.0f}, {0}, destination.data(), {8}, unknown),
               core::general_error);
  EXPECT_EQ(destination[0], 0.0f);
}

TEST(ResizeKernelsTest, AntialiasedWindowOnATinyScaleStaysBounded) {
  // Scale 1e-6 asks for a window radius of two million; only the taps inside the input are
  // walked, so this finishes at once with the mean of the triangle-weighted input.
  std::vector<float> source{1.0f, 1.0f, 1.0f, 1.0f};
  std::vector<float> destination(1);
  resize_attributes a = attributes_of(resize_mode::linear_window);
  a.antialias = true;
  run_resize_reference<float>(source.data(), {4}, {1e-6f}, {0}, destination.data(), {1}, a);
  EXPECT_NEAR(destination[0], 1.0f, 1e-5f);
}

}  // namespace
}  // namespace inferium::ops
