// The frame preprocessing unit against OpenCV's own calls on the same frames.

#include "inferium/units/host/frame_preprocess/frame_preprocess_unit.hpp"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/host_frame_support.hpp"
#include "tests/units/log_capture.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

cv::Mat random_image(int rows, int cols, int type, unsigned seed) {
  cv::Mat image(rows, cols, type);
  cv::theRNG().state = seed;
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
  return image;
}

// An NV12 image (luma, then interleaved U, V rows) made from a BGR image by OpenCV's planar 4:2:0
// conversion, with the U and V planes interleaved here.
cv::Mat nv12_of(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  cv::Mat nv12 = i420.clone();
  const int h = bgr.rows;
  const int quarter = (h / 2) * (bgr.cols / 2);
  const uchar* u = i420.data + h * bgr.cols;
  const uchar* v = u + quarter;
  uchar* uv = nv12.data + h * bgr.cols;
  for (int k = 0; k < quarter; ++k) {
    uv[2 * k] = u[k];
    uv[2 * k + 1] = v[k];
  }
  return nv12;
}

struct preprocess_unit {
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output;
  unit_runner runner;

  std::int32_t create(const std::string& settings, std::int32_t in_code, const cv::Mat& image, int in_h,
                      int in_w, std::int32_t out_code) {
    input = testing::image_frame(in_code, {in_h, in_w});
    testing::write_image(*input, image);
    output = testing::image_frame(out_code, {});
    if (std::int32_t status = runner.create(frame_preprocess_key); status < 0) return status;
    if (std::int32_t status = runner.bind_settings(settings); status < 0) return status;
    runner.bind_port("in_frame", input);
    runner.bind_port("out_frame", output);
    return runner.initialise();
  }
  frame_preprocess_unit& unit() { return *dynamic_cast<frame_preprocess_unit*>(runner.instance()); }
};

void expect_same_image(const cv::Mat& got, const cv::Mat& expected, const char* what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  ASSERT_EQ(got.type(), expected.type()) << what;
  EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << what;
}

TEST(frame_preprocess_unit, crops_resizes_and_converts_as_opencv_does) {
  const cv::Mat bgr = random_image(48, 64, CV_8UC3, 1);
  struct row {
    const char* name;
    const char* settings;
    cv::Rect crop;
    int flag;
  };
  const row rows[] = {
      // Corners (10, 20, 50, 40) are the rectangle (10, 20, 40, 20).
      {"corners",
       R"({"crop_rect_style": "XYXY", "crop_range": "10 20 50 40", "interp": 1})",
       {10, 20, 40, 20},
       1},
      {"origin and size", R"({"crop_range": "3 5 33 21", "interp": 0})", {3, 5, 33, 21}, 0},
      {"no crop", R"({"interp": 3})", {0, 0, 64, 48}, 3},
  };
  for (const row& r : rows) {
    preprocess_unit u;
    const std::string settings =
        std::string(r.settings).insert(1, R"("output_format": "RGB", "output_size": "16 32", )");
    ASSERT_EQ(u.create(settings, pixel_format_bgr, bgr, 48, 64, pixel_format_rgb), 0) << r.name;
    ASSERT_EQ(u.runner.run(), 0) << r.name;
    EXPECT_EQ(u.output->shape(), (std::vector<std::int64_t>{16, 32})) << r.name;
    cv::Mat resized;
    cv::Mat expected;
    cv::resize(bgr(r.crop), resized, {32, 16}, 0, 0, r.flag);
    cv::cvtColor(resized, expected, cv::COLOR_BGR2RGB);
    expect_same_image(testing::image_of(*u.output, 16, 32, CV_8UC3), expected, r.name);
  }
}

TEST(frame_preprocess_unit, letterboxes_into_a_placement_region_after_one_fill) {
  const cv::Mat bgr = random_image(30, 40, CV_8UC3, 2);
  preprocess_unit u;
  ASSERT_EQ(u.create(R"({"output_size": "32 32", "place_range": "0 0 32 24", "fill_borders": true,
                         "border_fill": 114, "interp": 1})",
                     pixel_format_bgr, bgr, 30, 40, pixel_format_bgr),
            0);
  cv::Mat expected(32, 32, CV_8UC3, cv::Scalar::all(114));
  cv::Mat top = expected(cv::Rect(0, 0, 32, 24));
  cv::resize(bgr, top, {32, 24}, 0, 0, cv::INTER_LINEAR);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(u.runner.run(), 0) << run;
    expect_same_image(testing::image_of(*u.output, 32, 32, CV_8UC3), expected, "letterbox");
  }
  // The same size, format and value: the second run does not fill again.
  EXPECT_EQ(u.unit().fills(), 1u);
}

TEST(frame_preprocess_unit, nv12_frames_are_cropped_and_converted_plane_by_plane) {
  const cv::Mat bgr = random_image(32, 48, CV_8UC3, 3);
  const cv::Mat nv12 = nv12_of(bgr);
  testing::captured_unit_log capture(3);
  preprocess_unit u;
  // A crop of odd width 21 loses a column: (4, 6, 20, 16).
  ASSERT_EQ(
      u.create(R"({"crop_range": "4 6 21 16", "output_format": "BGR", "output_size": "16 20", "interp": 1})",
               pixel_format_nv12, nv12, 32, 48, pixel_format_bgr),
      0);
  ASSERT_EQ(u.runner.run(), 0);
  // The reference: both planes cropped by hand, then OpenCV's plane-wise resize and conversion.
  cv::Mat cropped(24, 20, CV_8UC1);
  nv12(cv::Rect(4, 6, 20, 16)).copyTo(cropped.rowRange(0, 16));
  nv12.rowRange(32, 48).reshape(2)(cv::Rect(2, 3, 10, 8)).reshape(1).copyTo(cropped.rowRange(16, 24));
  cv::Mat temporary(24, 20, CV_8UC1);
  cv::Mat luma = temporary.rowRange(0, 16);
  cv::Mat chroma = temporary.rowRange(16, 24).reshape(2);
  cv::resize(cropped.rowRange(0, 16), luma, {20, 16}, 0, 0, 1);
  cv::resize(cropped.rowRange(16, 24).reshape(2), chroma, {10, 8}, 0, 0, 1);
  cv::Mat expected;
  cv::cvtColor(temporary, expected, cv::COLOR_YUV2BGR_NV12);
  expect_same_image(testing::image_of(*u.output, 16, 20, CV_8UC3), expected, "NV12 to BGR");
  // The odd width is logged as a warning with the value and the value minus one.
  bool logged = false;
  for (const auto& line : capture.lines) {
    logged = logged || (line.level == 3 && line.text.find("21") != std::string::npos &&
                        line.text.find("20") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST(frame_preprocess_unit, an_nv12_placement_writes_half_height_chroma_rows) {
  // Luma height 48: a placement at y = 10 of height 20 writes chroma rows 48 + 5 to 48 + 14.
  const cv::Mat nv12 = nv12_of(random_image(16, 16, CV_8UC3, 4));
  preprocess_unit u;
  ASSERT_EQ(u.create(R"({"output_size": "48 32", "place_range": "0 10 32 20", "fill_borders": true,
                         "border_fill": 7})",
                     pixel_format_nv12, nv12, 16, 16, pixel_format_nv12),
            0);
  ASSERT_EQ(u.runner.run(), 0);
  const cv::Mat out = testing::image_of(*u.output, 72, 32, CV_8UC1);
  for (int row = 48; row < 72; ++row) {
    const bool written = row >= 53 && row < 63;
    const bool all_fill = cv::countNonZero(out.row(row) != 7) == 0;
    EXPECT_EQ(all_fill, !written) << row;
  }
}

TEST(frame_preprocess_unit, mirroring_leaves_the_input_frame_as_it_is) {
  const cv::Mat grey = random_image(8, 12, CV_8UC1, 5);
  preprocess_unit u;
  ASSERT_EQ(u.create(R"({"output_size": "8 12", "mirror": true})", pixel_format_grey8, grey, 8, 12,
                     pixel_format_grey8),
            0);
  ASSERT_EQ(u.runner.run(), 0);
  cv::Mat expected;
  cv::flip(grey, expected, 1);
  expect_same_image(testing::image_of(*u.output, 8, 12, CV_8UC1), expected, "mirrored");
  expect_same_image(testing::image_of(*u.input, 8, 12, CV_8UC1), grey, "input");
}

TEST(frame_preprocess_unit, mirroring_nv12_keeps_each_u_v_pair_in_order) {
  const cv::Mat nv12 = nv12_of(random_image(8, 12, CV_8UC3, 7));
  preprocess_unit u;
  ASSERT_EQ(u.create(R"({"output_size": "8 12", "mirror": true})", pixel_format_nv12, nv12, 8, 12,
                     pixel_format_nv12),
            0);
  ASSERT_EQ(u.runner.run(), 0);
  // Luma mirrored as bytes, chroma mirrored as (U, V) pairs.
  cv::Mat expected(12, 12, CV_8UC1);
  cv::Mat luma = expected.rowRange(0, 8);
  cv::Mat chroma = expected.rowRange(8, 12).reshape(2);
  cv::flip(nv12.rowRange(0, 8), luma, 1);
  cv::flip(nv12.rowRange(8, 12).reshape(2), chroma, 1);
  expect_same_image(testing::image_of(*u.output, 12, 12, CV_8UC1), expected, "mirrored NV12");
}

TEST(frame_preprocess_unit, refusals_give_their_statuses_and_nothing_escapes) {
  const cv::Mat bgr = random_image(8, 8, CV_8UC3, 6);
  struct row {
    const char* name;
    const char* settings;
    std::int32_t in_code;
    std::int32_t out_code;
    std::int32_t initialise;
    std::int32_t run;
  };
  const row rows[] = {
      {"unknown crop form", R"({"crop_rect_style": "XY", "output_size": "4 4"})", 5, 5, -3, 0},
      {"unknown placement form", R"({"place_rect_style": "xywh", "output_size": "4 4"})", 5, 5, -3, 0},
      {"no output size", R"({})", 5, 5, 0, -3},
      {"grey to YUV", R"({"output_size": "4 4", "output_format": "YUV"})", 0, 6, 0, -6},
      {"NV12 from BGR", R"({"output_size": "4 4", "output_format": "NV12"})", 5, 3, 0, -14},
      {"NV12 from RGBA with a placement",
       R"({"output_size": "4 4", "output_format": "NV12", "place_range": "0 0 4 2"})", 7, 3, 0, -6},
      // A crop reaching past the frame is the image library's error, turned into a status.
      {"crop outside the frame", R"({"output_size": "4 4", "crop_range": "4 4 8 8"})", 5, 5, 0, -9},
  };
  for (const row& r : rows) {
    preprocess_unit u;
    cv::Mat image = r.in_code == 0 ? cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)) : bgr;
    if (r.in_code == 7) cv::cvtColor(bgr, image, cv::COLOR_BGR2RGBA);
    ASSERT_EQ(u.create(r.settings, r.in_code, image, 8, 8, r.out_code), r.initialise) << r.name;
    if (r.initialise < 0) continue;
    EXPECT_EQ(u.runner.run(), r.run) << r.name;
    EXPECT_EQ(u.input->open_mappings(), 0) << r.name;
    EXPECT_EQ(u.output->open_mappings(), 0) << r.name;
  }
  // A missing frame.
  unit_runner runner;
  ASSERT_EQ(runner.create(frame_preprocess_key), 0);
  ASSERT_EQ(runner.bind_settings(R"({"output_size": "4 4"})"), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), -8);
}

}  // namespace
}  // namespace inferium::units
