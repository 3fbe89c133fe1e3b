/*
 * Runs the anchor box kernel on layers of one or two positions and compares the result with boxes
 * worked out by hand. The tests that inspect boxes or variances go through run, which sizes the
 * output from anchor_box_count, so count and kernel have to agree. The output is two rows of equal
 * length: box corners divided by the image size, then variances. The refusal test calls the kernel
 * directly, since it needs arguments that do not fit together.
 */
#include "inferium/ops/reference/anchor_box_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "inferium/core/errors.hpp"

namespace inferium::ops {
namespace {

template <typename T>
std::vector<float> run(const anchor_box_attributes& a, T h, T w, T ih, T iw) {
  const std::vector<T> layer{h, w};
  const std::vector<T> image{ih, iw};
  // Four corners per box: a 1 x 2 layer with one box per position gives n1 = 4 * 1 * 2 * 1 = 8.
  const std::int64_t n1 =
      4 * static_cast<std::int64_t>(h) * static_cast<std::int64_t>(w) * anchor_box_count(a);
  std::vector<float> out(static_cast<std::size_t>(2 * n1), -7.0f);
  anchor_box_kernel<T>(layer.data(), 2, image.data(), 2, out.data(), out.size(), {2, n1}, a);
  return out;
}

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "at " << i;
}

TEST(AnchorBoxKernel, SquareAndRatioBox) {
  anchor_box_attributes a;
  a.min_sizes = {4};
  // Ratio 1 joins the listed ratio, hence two boxes. The second is 2 * sqrt(4) = 4 to each side
  // and 2 / sqrt(4) = 1 up and down. The last eight values are the variance row.
  a.aspect_ratios = {4};
  EXPECT_EQ(anchor_box_count(a), 2);
  // Square of side 4 around (5, 5); ratio 4 gives half-width 4, half-height 1.
  expect_near_all(run<std::int32_t>(a, 1, 1, 10, 10), {0.3f, 0.3f, 0.7f, 0.7f, 0.1f, 0.4f, 0.9f, 0.6f, 0.1f,
                                                       0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
}

TEST(AnchorBoxKernel, FixedSizeDensityGrid) {
  anchor_box_attributes a;
  a.fixed_sizes = {4};
  // Density 2 puts 2 x 2 boxes around (4, 4), with centres at 3 and 5 on each axis. Their spans 1
  // to 5 and 3 to 7, over 8, give the corners below, x moving before y.
  a.densities = {2};
  EXPECT_EQ(anchor_box_count(a), 4);
  const auto out = run<std::uint8_t>(a, 1, 1, 8, 8);
  const std::vector<float> boxes{0.125f, 0.125f, 0.625f, 0.625f, 0.375f, 0.125f, 0.875f, 0.625f,
                                 0.125f, 0.375f, 0.625f, 0.875f, 0.375f, 0.375f, 0.875f, 0.875f};
  expect_near_all(std::vector<float>(out.begin(), out.begin() + 16), boxes);
}

TEST(AnchorBoxKernel, NormalisedRatios) {
  struct row {
    std::vector<float> ratios;
    bool flip;
    std::vector<float> want;
  };
  // The result is ascending, free of duplicates and contains 1 even when it is not listed.
  // Flipping {2, 0.5} adds 0.5 and 2, which are already there.
  const std::vector<row> rows{{{2}, true, {0.5f, 1, 2}},
                              {{2, 0.5f}, true, {0.5f, 1, 2}},
                              {{1}, true, {1}},
                              {{1}, false, {1}},
                              {{3, 2}, false, {1, 2, 3}}};
  for (const auto& r : rows) EXPECT_EQ(normalized_aspect_ratios(r.ratios, r.flip), r.want);
}

TEST(AnchorBoxKernel, FourVariancesRepeatPerBox) {
  anchor_box_attributes a;
  a.min_sizes = {2};
  a.variances = {1, 2, 3, 4};
  const auto out = run<std::int64_t>(a, 1, 2, 4, 4);
  ASSERT_EQ(out.size(), 16u);
  for (int b = 0; b < 2; ++b)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out[8 + 4 * b + c], static_cast<float>(c + 1));
}

TEST(AnchorBoxKernel, ClipClampsMinSizeBoxes) {
  anchor_box_attributes a;
  a.min_sizes = {8};
  a.clip = true;
  // Side 8 around (2, 2) spans -2 to 6, which is -0.5 to 1.5 of the image before clamping.
  const auto out = run<std::int16_t>(a, 1, 1, 4, 4);
  expect_near_all(std::vector<float>(out.begin(), out.begin() + 4), {0, 0, 1, 1});
}

TEST(AnchorBoxKernel, BadInputsRaiseBeforeWriting) {
  anchor_box_attributes a;
  a.min_sizes = {4};
  const std::vector<std::int32_t> two{1, 1};
  std::vector<float> out(8, -7.0f);
  // Wrong output shape for this layer.
  EXPECT_THROW(
      anchor_box_kernel<std::int32_t>(two.data(), 2, two.data(), 2, out.data(), out.size(), {2, 8}, a),
      core::check_failure_error);
  // Too few layer values.
  EXPECT_THROW(
      anchor_box_kernel<std::int32_t>(two.data(), 1, two.data(), 2, out.data(), out.size(), {2, 4}, a),
      core::check_failure_error);
  // Two variances.
  a.variances = {1, 2};
  // The shape {2, 4} fits one box at one position, so the variance count is the only thing wrong
  // here.
  EXPECT_THROW(
      anchor_box_kernel<std::int32_t>(two.data(), 2, two.data(), 2, out.data(), out.size(), {2, 4}, a),
      core::check_failure_error);
  for (float v : out) EXPECT_EQ(v, -7.0f);
  // Fixed sizes with min sizes generate more boxes than counted: raised, nothing past the output.
  anchor_box_attributes b;
  b.fixed_sizes = {4};
  b.densities = {1};
  b.min_sizes = {2};
  // Only the fixed size is counted, so n1 is 4 although a min size is set as well.
  const auto n1 = 4 * anchor_box_count(b);
  std::vector<float> out2(static_cast<std::size_t>(2 * n1));
  EXPECT_THROW(
      anchor_box_kernel<std::int32_t>(two.data(), 2, two.data(), 2, out2.data(), out2.size(), {2, n1}, b),
      core::check_failure_error);
  // A densities list shorter than the fixed sizes.
  b.min_sizes.clear();
  b.densities.clear();
  EXPECT_THROW(
      anchor_box_kernel<std::int32_t>(two.data(), 2, two.data(), 2, out2.data(), out2.size(), {2, n1}, b),
      core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
