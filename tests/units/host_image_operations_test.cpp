// The image operations under the host image units, against OpenCV called directly and against
// values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "inferium/units/host/box_crop_resize/box_tiles.hpp"
#include "inferium/units/host/frame_rotation/rotation_angles.hpp"
#include "inferium/units/host/gamma_correction/gamma_table.hpp"
#include "inferium/units/host/object_tracking/grey_images.hpp"
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversions.hpp"

namespace inferium::units {
namespace {

// The same seed gives the same image on each run, so a failure can be repeated. The upper bound of
// a uniform fill is exclusive, so 256 lets bytes reach 255.
cv::Mat random_image(int rows, int cols, int type, int seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Size and type are compared first because cv::norm throws on matrices that differ in them. The
// infinity norm is the largest single difference, so zero means that all elements are equal.
bool same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(gamma_table, entries_are_the_truncated_power_curve) {
  for (double g : {0.45, 1.0, 2.2}) {
    const cv::Mat table = make_gamma_table(g);
    ASSERT_EQ(table.total(), 256u);
    for (int i = 0; i < 256; ++i) {
      const long double expected = std::floor(255.0L * std::pow(static_cast<long double>(i) / 255.0L, g));
      // A tolerance of 1 is needed because of the truncation: a product that falls just below a
      // whole number in one precision and on it in the other gives entries one apart.
      EXPECT_NEAR(table.at<std::uint8_t>(0, i), static_cast<double>(expected), 1.0) << g << " " << i;
    }
  }
  // Exponent 1 is the identity up to the truncation of the product.
  const cv::Mat identity = make_gamma_table(1.0);
  // i / 255 * 255 can come out slightly below i and truncate to i - 1, so that is accepted. At 255
  // the quotient is exactly 1, so the last entry has to be exact.
  for (int i = 0; i < 256; ++i) EXPECT_GE(identity.at<std::uint8_t>(0, i), i - 1);
  EXPECT_EQ(identity.at<std::uint8_t>(0, 255), 255);
  EXPECT_EQ(make_gamma_table(2.0).at<std::uint8_t>(0, 128), 64);  // 255 (128/255)^2 = 64.25
}

TEST(rotation_angles, intervals_are_open_below_and_closed_above) {
  // The cases give (45, 135] code 0, (135, 225] code 1 and (225, 315] code 2, with -1 outside
  // them. Negative angles are not wrapped: -90 gives -1, although 270 lies in the interval of code
  // 2.
  const std::vector<std::pair<double, std::int32_t>> cases{{45.0, -1}, {45.5, 0},   {135.0, 0},
                                                           {135.1, 1}, {225.0, 1},  {300.0, 2},
                                                           {315.0, 2}, {315.1, -1}, {-90.0, -1}};
  for (const auto& [angle, code] : cases) EXPECT_EQ(rotate_code_for_angle(angle), code) << angle;
  EXPECT_EQ(quarter_turns_of(0), 1.0);
  EXPECT_EQ(quarter_turns_of(2), 3.0);
  EXPECT_EQ(quarter_turns_of(-1), 0.0);
}

TEST(box_tiles, boxes_are_clamped_into_the_image_and_resized_by_nearest_neighbour) {
  const cv::Mat image = random_image(48, 64, CV_8UC1, 1);
  struct box_case {
    double x, y, w, h;
    cv::Rect expected;  // empty: the tile is left as it was
  };
  // The image is 64 wide and 48 high. A box starting at (60, 40) keeps 64 - 60 = 4 columns and 48
  // - 40 = 8 rows, while one starting at -5 is shifted and still has 20 columns, not 15. In the
  // rounding case 10.5 becomes 10, 3.5 becomes 4, 20.5 becomes 20 and 9.5 becomes 10.
  const std::vector<box_case> cases{
      {8, 4, 20, 10, {8, 4, 20, 10}},
      {-5, 2, 20, 10, {0, 2, 20, 10}},   // moved to x = 0 with its width kept
      {60, 40, 20, 20, {60, 40, 4, 8}},  // cut at the far edges
      {64, 0, 10, 10, {}},               // starts at the right edge: no width
      {0, 0, 1000, 1000, {0, 0, 64, 48}},
      {10.5, 3.5, 20.5, 9.5, {10, 4, 20, 10}},  // ties to even
      {3, 3, 0.0005, 10, {}},
  };
  for (const box_case& c : cases) {
    // The fill value 7 makes any write visible in the cases where the tile has to stay untouched.
    cv::Mat tile(16, 16, CV_8UC1, cv::Scalar(7));
    const unsigned char* before = tile.data;
    const bool written = crop_box_to_tile(image, tile, c.x, c.y, c.w, c.h);
    // The pixels must land in the memory the tile already had. A tile given new memory would hold
    // the right picture while the caller's buffer stayed unchanged.
    EXPECT_EQ(tile.data, before);
    if (c.expected.empty()) {
      EXPECT_FALSE(written);
      EXPECT_EQ(cv::countNonZero(tile != 7), 0);
      // An empty expected box has no reference to compare with, since cv::resize throws on an
      // empty source.
      continue;
    }
    ASSERT_TRUE(written);
    cv::Mat reference;
    cv::resize(image(c.expected), reference, cv::Size(16, 16), 0, 0, cv::INTER_NEAREST);
    EXPECT_TRUE(same(tile, reference)) << c.x << " " << c.y;
  }
  // An odd width: x and w both end in .5 and round away from each other; the box stays inside.
  const cv::Mat odd = random_image(10, 641, CV_8UC1, 2);
  cv::Mat tile(4, 4, CV_8UC1);
  // Ties to even make x = 2 and w = 640, so the box would end at 642, one column past the image's
  // 641, unless it is cut after rounding.
  EXPECT_TRUE(crop_box_to_tile(odd, tile, 1.5, 0, 639.5, 10));
}

TEST(grey_images, frames_become_grey_by_their_format_and_are_cut_to_the_region) {
  struct grey_case {
    std::int32_t code;
    int type;
    int conversion;  // -1: the frame's own first rows
  };
  // Formats with conversion -1 already begin with a grey plane, so their reference is simply the
  // first 24 rows; the others are compared with cvtColor.
  const std::vector<grey_case> cases{{0, CV_8UC1, -1},
                                     {3, CV_8UC1, -1},
                                     {4, CV_8UC3, cv::COLOR_RGB2GRAY},
                                     {5, CV_8UC3, cv::COLOR_BGR2GRAY},
                                     {7, CV_8UC4, cv::COLOR_RGBA2GRAY},
                                     {8, CV_8UC4, cv::COLOR_BGRA2GRAY}};
  for (const grey_case& c : cases) {
    const int rows = c.code == 3 ? 36 : 24;  // NV12: 3/2 x height rows
    cv::Mat frame = random_image(rows, 32, c.type, c.code);
    cv::Mat reference;
    if (c.conversion < 0) {
      reference = frame.rowRange(0, 24);
    } else {
      cv::cvtColor(frame, reference, c.conversion);
    }
    cv::Mat grey;
    // The size is given as {height, width}, and an empty region stands for the whole frame. The
    // byte count covers all rows of the matrix, so for NV12 it is 36 * 32 = 1152.
    grey_region_outcome outcome =
        frame_to_grey_region(grey, c.code, {24, 32}, {}, frame.data, frame.total() * frame.elemSize());
    ASSERT_EQ(outcome.code, 0) << c.code;
    EXPECT_TRUE(same(grey, reference)) << c.code;
    outcome = frame_to_grey_region(grey, c.code, {24, 32}, {2.5, 3.5, 10, 8}, frame.data,
                                   frame.total() * frame.elemSize());
    ASSERT_EQ(outcome.code, 0);
    // The region is x, y, width, height, and its corner is rounded with ties to even: 2.5 becomes
    // 2 and 3.5 becomes 4. The same grey matrix is reused, so the call has to change its size from
    // 24 x 32 to 8 x 10.
    EXPECT_TRUE(same(grey, reference(cv::Rect(2, 4, 10, 8)))) << c.code;
  }
  cv::Mat frame = random_image(24, 32, CV_8UC1, 9);
  cv::Mat grey;
  // An unsupported format is refused with -6 and leaves the fresh output matrix empty.
  EXPECT_EQ(frame_to_grey_region(grey, 6, {24, 32}, {}, frame.data, frame.total()).code, -6);
  EXPECT_TRUE(grey.empty());
  // A region reaching past the frame is refused, not clamped as crop_box_to_tile does: 30 + 10 =
  // 40 exceeds the width of 32.
  EXPECT_EQ(frame_to_grey_region(grey, 0, {24, 32}, {30, 0, 10, 10}, frame.data, frame.total()).code, -9);
  // One byte less than the 24 * 32 = 768 that the image needs is refused too.
  EXPECT_EQ(frame_to_grey_region(grey, 0, {24, 32}, {}, frame.data, frame.total() - 1).code, -9);
}

TEST(pixel_format_conversions, the_conversion_table) {
  struct pair_case {
    std::int32_t in, out;
    conversion_kind kind;
    int code;
  };
  // Equal formats are not always a copy: 0 to 0 is, while 11 to 11 and 17 to 17 are unsupported.
  // Format 17 is accepted as a target, where sources 0 and 3 get the same entry as for target 0.
  const std::vector<pair_case> cases{
      {0, 0, conversion_kind::copy, -1},
      {0, 3, conversion_kind::luma_only, -1},
      {0, 4, conversion_kind::colour, 8},
      {3, 0, conversion_kind::colour, 106},
      {3, 8, conversion_kind::colour, 95},
      {4, 3, conversion_kind::colour_then_nv12, 127},
      {8, 3, conversion_kind::colour_then_nv12, 130},
      {5, 6, conversion_kind::colour, 82},
      {6, 4, conversion_kind::colour, 85},
      {4, 17, conversion_kind::colour, 7},
      {3, 17, conversion_kind::colour, 106},
      {0, 17, conversion_kind::copy, -1},
      {6, 0, conversion_kind::unsupported, -1},
      {7, 6, conversion_kind::unsupported, -1},
      {17, 17, conversion_kind::unsupported, -1},
      {11, 11, conversion_kind::unsupported, -1},
  };
  for (const pair_case& c : cases) {
    const pixel_conversion conversion = conversion_for_pair(c.in, c.out);
    EXPECT_EQ(conversion.kind, c.kind) << c.in << " -> " << c.out;
    // Only these two kinds carry a conversion code, so the -1 in the other rows is a filler that
    // is not compared.
    if (c.kind == conversion_kind::colour || c.kind == conversion_kind::colour_then_nv12) {
      EXPECT_EQ(conversion.code, c.code) << c.in << " -> " << c.out;
    }
  }
}

TEST(pixel_format_conversions, planar_to_nv12_interleaves_the_chroma_planes) {
  const int h = 6, w = 8;  // an odd number of chroma rows per plane in full-width rows
  const cv::Mat rgb = random_image(h, w, CV_8UC3, 4);
  cv::Mat planar;
  cv::cvtColor(rgb, planar, cv::COLOR_RGB2YUV_I420);
  // The conversion overwrites its argument, so it works on a clone and the planar original stays
  // available for comparison.
  cv::Mat nv12 = planar.clone();
  convert_i420_to_nv12_in_place(nv12);
  const std::uint8_t* p = planar.data;
  const std::uint8_t* n = nv12.data;
  for (int i = 0; i < h * w; ++i) ASSERT_EQ(n[i], p[i]);
  // Each chroma plane has 3 * 4 = 12 bytes, one and a half rows of 8, so the second plane starts
  // in the middle of a row at offset 48 + 12 = 60.
  const int plane = (h / 2) * (w / 2);
  for (int i = 0; i < plane; ++i) {
    // For i = 5 the first plane's byte 53 goes to 58 and the second plane's byte 65 goes to 59, so
    // the two values of a pixel block end up side by side.
    EXPECT_EQ(n[h * w + 2 * i], p[h * w + i]);
    EXPECT_EQ(n[h * w + 2 * i + 1], p[h * w + plane + i]);
  }
  // OpenCV reads the result back as NV12 to what it reads the planar image back to.
  cv::Mat from_nv12, from_planar;
  cv::cvtColor(nv12, from_nv12, cv::COLOR_YUV2RGB_NV12);
  cv::cvtColor(planar, from_planar, cv::COLOR_YUV2RGB_I420);
  EXPECT_TRUE(same(from_nv12, from_planar));
}

}  // namespace
}  // namespace inferium::units
