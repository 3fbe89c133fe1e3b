// The host video processor's blit against OpenCV's resize, flip and cvtColor applied to the same
// frames by the test itself.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/d3d11/host_d3d11.hpp"
#include "tests/d3d11/d3d11_test_objects.hpp"

namespace inferium::d3d11_host {
namespace {

using testing::owned;

struct blit_case {
  const char* name;
  dxgi_format input_format;
  cv::Size input_size;
  dxgi_format output_format;
  cv::Size output_size;
  std::optional<d3d11_rect> source;
  std::optional<d3d11_rect> dest;
  bool mirror;
};

int cv_type_of(dxgi_format format) {
  return format == dxgi_format::r8_unorm || format == dxgi_format::nv12 ? CV_8UC1 : CV_8UC4;
}
int rows_of(dxgi_format format, int height) { return format == dxgi_format::nv12 ? height * 3 / 2 : height; }

// The frame as BGRA, converted by OpenCV from the frame's own format.
cv::Mat as_bgra(const cv::Mat& frame, dxgi_format format) {
  cv::Mat out;
  switch (format) {
    case dxgi_format::b8g8r8a8_unorm:
      return frame.clone();
    case dxgi_format::r8g8b8a8_unorm:
      cv::cvtColor(frame, out, cv::COLOR_RGBA2BGRA);
      return out;
    case dxgi_format::r8_unorm:
      cv::cvtColor(frame, out, cv::COLOR_GRAY2BGRA);
      return out;
    default:
      cv::cvtColor(frame, out, cv::COLOR_YUV2BGRA_NV12);
      return out;
  }
}

// Writes a BGRA image into the frame at `at`, converting with OpenCV (NV12 through I420).
void put_bgra(const cv::Mat& bgra, cv::Mat& frame, dxgi_format format, const cv::Rect& at, int frame_height) {
  cv::Mat converted;
  switch (format) {
    case dxgi_format::b8g8r8a8_unorm:
      bgra.copyTo(frame(at));
      return;
    case dxgi_format::r8g8b8a8_unorm:
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2RGBA);
      converted.copyTo(frame(at));
      return;
    case dxgi_format::r8_unorm:
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2GRAY);
      converted.copyTo(frame(at));
      return;
    default: {
      cv::cvtColor(bgra, converted, cv::COLOR_BGRA2YUV_I420);
      const int w = at.width, h = at.height;
      converted.rowRange(0, h).copyTo(frame(at));
      const std::uint8_t* u = converted.ptr<std::uint8_t>(h);
      const std::uint8_t* v = u + (w / 2) * (h / 2);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
          frame.at<std::uint8_t>(frame_height + at.y / 2 + y, at.x + 2 * x) = u[y * (w / 2) + x];
          frame.at<std::uint8_t>(frame_height + at.y / 2 + y, at.x + 2 * x + 1) = v[y * (w / 2) + x];
        }
      return;
    }
  }
}

cv::Rect rect_or(const std::optional<d3d11_rect>& rect, cv::Size whole) {
  if (!rect) return {0, 0, whole.width, whole.height};
  return {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
}

cv::Mat scaled_mirrored(const cv::Mat& in, cv::Size size, bool mirror) {
  cv::Mat scaled, out;
  cv::resize(in, scaled, size, 0, 0, cv::INTER_LINEAR);
  if (!mirror) return scaled;
  cv::flip(scaled, out, 1);
  return out;
}

// The expected output, computed with OpenCV from the input and the output's initial contents.
cv::Mat expected_output(const blit_case& c, const cv::Mat& input, const cv::Mat& output) {
  cv::Mat expected = output.clone();
  const cv::Rect source =
      rect_or(c.source, c.input_size) & cv::Rect(0, 0, c.input_size.width, c.input_size.height);
  const cv::Rect dest = rect_or(c.dest, c.output_size);
  const cv::Rect visible = dest & cv::Rect(0, 0, c.output_size.width, c.output_size.height);
  const cv::Rect part(visible.x - dest.x, visible.y - dest.y, visible.width, visible.height);
  if (c.input_format == dxgi_format::nv12 && c.output_format == dxgi_format::nv12) {
    // Luma and chroma are scaled apart, each in its own plane.
    const cv::Mat luma = input.rowRange(0, c.input_size.height);
    const cv::Mat chroma = input.rowRange(c.input_size.height, input.rows).reshape(2);
    const cv::Rect cs(source.x / 2, source.y / 2, source.width / 2, source.height / 2);
    scaled_mirrored(luma(source), dest.size(), c.mirror)(part).copyTo(expected(visible));
    cv::Mat out_chroma = expected.rowRange(c.output_size.height, expected.rows).reshape(2);
    const cv::Rect cp(part.x / 2, part.y / 2, part.width / 2, part.height / 2);
    const cv::Rect cv_at(visible.x / 2, visible.y / 2, visible.width / 2, visible.height / 2);
    scaled_mirrored(chroma(cs), {dest.width / 2, dest.height / 2}, c.mirror)(cp).copyTo(out_chroma(cv_at));
    return expected;
  }
  if (c.input_format == c.output_format) {
    scaled_mirrored(input(source), dest.size(), c.mirror)(part).copyTo(expected(visible));
    return expected;
  }
  const cv::Mat bgra = as_bgra(input, c.input_format)(source);
  put_bgra(scaled_mirrored(bgra, dest.size(), c.mirror)(part), expected, c.output_format, visible,
           c.output_size.height);
  return expected;
}

class video_blit : public ::testing::TestWithParam<blit_case> {};

TEST_P(video_blit, matches_opencv_on_the_same_frames) {
  const blit_case& c = GetParam();
  testing::video_objects objects;
  cv::Mat input(rows_of(c.input_format, c.input_size.height), c.input_size.width, cv_type_of(c.input_format));
  cv::Mat output(rows_of(c.output_format, c.output_size.height), c.output_size.width,
                 cv_type_of(c.output_format));
  cv::RNG rng(1234);
  rng.fill(input, cv::RNG::UNIFORM, 0, 256);
  rng.fill(output, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat expected = expected_output(c, input, output);

  auto in_texture = objects.texture_over(input, c.input_format, c.input_size);
  auto out_texture = objects.texture_over(output, c.output_format, c.output_size);
  ASSERT_EQ(objects.blit(in_texture.get(), out_texture.get(), c.source, c.dest, c.mirror), d3d11_ok);

  cv::Mat difference;
  cv::absdiff(output, expected, difference);
  EXPECT_EQ(cv::countNonZero(difference.reshape(1)), 0) << c.name;
}

constexpr dxgi_format bgra = dxgi_format::b8g8r8a8_unorm;
constexpr dxgi_format rgba = dxgi_format::r8g8b8a8_unorm;
constexpr dxgi_format grey = dxgi_format::r8_unorm;
constexpr dxgi_format nv12 = dxgi_format::nv12;

INSTANTIATE_TEST_SUITE_P(
    frames, video_blit,
    ::testing::Values(
        blit_case{"whole_copy", bgra, {32, 24}, bgra, {32, 24}, std::nullopt, std::nullopt, false},
        blit_case{"downscale_whole", bgra, {64, 48}, bgra, {20, 14}, std::nullopt, std::nullopt, false},
        blit_case{"crop_and_place",
                  bgra,
                  {64, 48},
                  bgra,
                  {40, 30},
                  d3d11_rect{8, 4, 40, 28},
                  d3d11_rect{5, 3, 29, 21},
                  false},
        blit_case{
            "mirror_upscale", rgba, {16, 12}, rgba, {48, 30}, std::nullopt, d3d11_rect{2, 2, 42, 26}, true},
        blit_case{"source_clipped_to_input",
                  grey,
                  {30, 20},
                  grey,
                  {30, 20},
                  d3d11_rect{10, 5, 60, 40},
                  std::nullopt,
                  false},
        blit_case{"dest_partly_outside",
                  bgra,
                  {32, 24},
                  bgra,
                  {32, 24},
                  std::nullopt,
                  d3d11_rect{20, 10, 52, 34},
                  true},
        blit_case{"rgba_to_bgra", rgba, {32, 24}, bgra, {24, 16}, std::nullopt, std::nullopt, false},
        blit_case{"grey_to_rgba",
                  grey,
                  {32, 24},
                  rgba,
                  {32, 24},
                  d3d11_rect{4, 4, 20, 20},
                  d3d11_rect{0, 0, 16, 16},
                  true},
        blit_case{"bgra_to_grey", bgra, {32, 24}, grey, {16, 12}, std::nullopt, std::nullopt, false},
        blit_case{
            "nv12_to_bgra", nv12, {32, 24}, bgra, {24, 18}, d3d11_rect{4, 2, 28, 22}, std::nullopt, false},
        blit_case{
            "bgra_to_nv12", bgra, {32, 24}, nv12, {32, 24}, std::nullopt, d3d11_rect{4, 6, 28, 22}, true},
        blit_case{"nv12_to_nv12_scaled",
                  nv12,
                  {32, 24},
                  nv12,
                  {48, 36},
                  d3d11_rect{2, 2, 30, 22},
                  d3d11_rect{6, 4, 40, 30},
                  true}),
    [](const ::testing::TestParamInfo<blit_case>& info) { return std::string(info.param.name); });

TEST(video_blit_by_hand, mirror_reverses_a_row_and_keeps_pixels_outside_the_destination) {
  testing::video_objects objects;
  // Three BGRA pixels in one row, blitted mirrored at the same scale into columns 1 to 3 of a row
  // of five.
  cv::Mat input(1, 3, CV_8UC4);
  input.at<cv::Vec4b>(0, 0) = {1, 2, 3, 4};
  input.at<cv::Vec4b>(0, 1) = {5, 6, 7, 8};
  input.at<cv::Vec4b>(0, 2) = {9, 10, 11, 12};
  cv::Mat output(1, 5, CV_8UC4, cv::Scalar(200, 200, 200, 200));
  auto in_texture = objects.texture_over(input, bgra, {3, 1});
  auto out_texture = objects.texture_over(output, bgra, {5, 1});
  ASSERT_EQ(objects.blit(in_texture.get(), out_texture.get(), std::nullopt, d3d11_rect{1, 0, 4, 1}, true),
            d3d11_ok);
  EXPECT_EQ(output.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 200, 200, 200));
  EXPECT_EQ(output.at<cv::Vec4b>(0, 1), cv::Vec4b(9, 10, 11, 12));
  EXPECT_EQ(output.at<cv::Vec4b>(0, 2), cv::Vec4b(5, 6, 7, 8));
  EXPECT_EQ(output.at<cv::Vec4b>(0, 3), cv::Vec4b(1, 2, 3, 4));
  EXPECT_EQ(output.at<cv::Vec4b>(0, 4), cv::Vec4b(200, 200, 200, 200));
}

TEST(video_blit_by_hand, empty_rectangles_blit_nothing) {
  testing::video_objects objects;
  cv::Mat input(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat output(8, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  auto in_texture = objects.texture_over(input, bgra, {8, 8});
  auto out_texture = objects.texture_over(output, bgra, {8, 8});
  for (const d3d11_rect rect : {d3d11_rect{4, 0, 4, 8}, d3d11_rect{0, 6, 8, 2}, d3d11_rect{20, 20, 30, 30}}) {
    EXPECT_EQ(objects.blit(in_texture.get(), out_texture.get(), rect, std::nullopt, false), d3d11_ok);
    EXPECT_EQ(objects.blit(in_texture.get(), out_texture.get(), std::nullopt, rect, false), d3d11_ok);
  }
  EXPECT_EQ(cv::countNonZero(output.reshape(1) != 9), 0);
}

TEST(video_blit_by_hand, an_oversized_destination_is_refused) {
  testing::video_objects objects;
  cv::Mat input(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat output(8, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  auto in_texture = objects.texture_over(input, bgra, {8, 8});
  auto out_texture = objects.texture_over(output, bgra, {8, 8});
  EXPECT_EQ(
      objects.blit(in_texture.get(), out_texture.get(), std::nullopt, d3d11_rect{0, 0, 100000, 8}, false),
      d3d11_invalid_argument);
}

// Rectangles whose corners span most of the 32-bit range: the source is clipped to the input
// (the whole input is copied, unscaled), and a destination wider than the largest extent is
// refused, however far its corners lie apart.
TEST(video_blit_by_hand, far_corners_clip_the_source_and_refuse_the_destination) {
  testing::video_objects objects;
  cv::Mat input(6, 8, CV_8UC4);
  for (int y = 0; y < input.rows; ++y)
    for (int x = 0; x < input.cols; ++x)
      input.at<cv::Vec4b>(y, x) =
          cv::Vec4b(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255);
  auto in_texture = objects.texture_over(input, bgra, {8, 6});
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  for (const d3d11_rect source : {d3d11_rect{-1000000000, -1000000000, 1000000000, 1000000000},
                                  d3d11_rect{-2000000000, -2000000000, 2000000000, 2000000000},
                                  d3d11_rect{lowest, lowest, highest, highest}}) {
    cv::Mat output(6, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
    auto out_texture = objects.texture_over(output, bgra, {8, 6});
    ASSERT_EQ(objects.blit(in_texture.get(), out_texture.get(), source, std::nullopt, false), d3d11_ok)
        << source.left;
    EXPECT_EQ(cv::countNonZero(output.reshape(1) != input.reshape(1)), 0) << source.left;
  }
  cv::Mat output(6, 8, CV_8UC4, cv::Scalar(9, 9, 9, 9));
  auto out_texture = objects.texture_over(output, bgra, {8, 6});
  for (const d3d11_rect dest :
       {d3d11_rect{-2000000000, 0, 2000000000, 6}, d3d11_rect{0, -2000000000, 8, 2000000000},
        d3d11_rect{lowest, lowest, highest, highest}}) {
    EXPECT_EQ(objects.blit(in_texture.get(), out_texture.get(), std::nullopt, dest, false),
              d3d11_invalid_argument)
        << dest.left << " " << dest.top;
  }
  // An NV12 destination at the top of the range is widened to even corners without overflow; it
  // lies outside the output, so nothing is written.
  cv::Mat nv12_output(9, 8, CV_8UC1, cv::Scalar(9));
  auto nv12_texture = objects.texture_over(nv12_output, nv12, {8, 6});
  EXPECT_EQ(objects.blit(in_texture.get(), nv12_texture.get(), std::nullopt,
                         d3d11_rect{highest - 5, highest - 5, highest, highest}, false),
            d3d11_ok);
  EXPECT_EQ(cv::countNonZero(output.reshape(1) != 9), 0);
  EXPECT_EQ(cv::countNonZero(nv12_output != 9), 0);
}

}  // namespace
}  // namespace inferium::d3d11_host
