/*
 * Checks the numeric pixel format codes from four sides: display names, lookup by name, formatting
 * with fmt, and the cv::Mat header laid over a frame's bytes. Several names can share one code,
 * and some codes that the lookup returns have no display name, so the two directions are not exact
 * inverses. Wrapping answers 0 on success, -6 for a code without matrix form and -7 when the
 * memory is missing or too small. The matrix does not own its pixels, so the buffer or mapping has
 * to outlive its use.
 */
#include "inferium/units/framework/pixel_formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/host_ports.hpp"

namespace inferium::units {
namespace {

using testing::status_message;

TEST(pixel_format_display_name, has_the_fixed_length_of_each_code_and_maps_back_to_it) {
  // Lengths by code 0..17; 0 marks the fallback name (7 characters).
  const std::size_t lengths[18] = {1, 6, 4, 4, 3, 3, 3, 4, 4, 0, 0, 4, 4, 5, 5, 7, 0, 7};
  for (std::int32_t code = 0; code < 18; ++code) {
    std::string_view name = pixel_format_display_name(code);
    // Codes 9, 10 and 16 take this branch although the lookup knows P010, P016 and RGB_PLANAR, so
    // the way back from name to code is not tested for them.
    if (lengths[code] == 0) {
      EXPECT_EQ(name, pixel_format_fallback_name) << code;
      continue;
    }
    EXPECT_EQ(name.size(), lengths[code]) << code;
    EXPECT_EQ(lookup_code_by_name(name), code) << name;
  }
  // 18 is what the lookup answers for an unknown name; displaying that answer must give the
  // fallback, as must negative codes.
  for (std::int32_t code : {-1, 18, 19, 1000, INT32_MIN}) {
    EXPECT_EQ(pixel_format_display_name(code), pixel_format_fallback_name) << code;
  }
  EXPECT_EQ(pixel_format_fallback_name.size(), 7u);
}

TEST(lookup_code_by_name, answers_the_table_codes_and_18_for_other_names) {
  struct row {
    const char* name;
    std::int32_t code;
  };
  // The names in table order with their lengths: 4 4 4 4 4 4 10 1 1 5 4 6 5 5 5 7 4 7 3 3 3 4 4.
  const row rows[] = {{"NV12", 3},
                      {"I420", 2},
                      {"RGBA", 7},
                      {"BGRA", 8},
                      {"P010", 9},
                      {"P016", 10},
                      {"RGB_PLANAR", 16},
                      {"Y", 0},
                      {"L", 0},
                      {"GRAY8", 0},
                      {"INT8", 12},
                      {"YUV420", 1},
                      {"INT32", 13},
                      {"INT64", 14},
                      {"FLOAT", 17},
                      {"FLOAT32", 17},
                      {"HALF", 15},
                      {"FLOAT16", 15},
                      {"RGB", 4},
                      {"BGR", 5},
                      {"YUV", 6},
                      {"RGBX", 11},
                      {"BGRX", 11},
                      // Not in the table: empty, other letter case, prefixes and extensions.
                      {"", 18},
                      {"nv12", 18},
                      {"Nv12", 18},
                      {"rgb", 18},
                      {"NV1", 18},
                      {"NV12 ", 18},
                      {"FLOAT64", 18}};
  // Matching is exact in letter case and length: "nv12", "NV1" and "NV12 " all give 18, while
  // aliases such as "Y", "L" and "GRAY8" give the same code.
  for (const row& r : rows) EXPECT_EQ(lookup_code_by_name(r.name), r.code) << '"' << r.name << '"';
}

TEST(pixel_format_formatter, prints_the_display_name_with_the_field_format) {
  EXPECT_EQ(fmt::format("{}", pixel_format_code{3}), "NV12");
  // The width and alignment apply to the name as text: three letters in a field of six leave three
  // leading spaces.
  EXPECT_EQ(fmt::format("[{:>6}]", pixel_format_code{4}), "[   RGB]");
  EXPECT_EQ(fmt::format("{}", pixel_format_code{-1}), "UNKNOWN");
  unit_support::host_port frame(port_data_type{0}, {2, 2});
  EXPECT_EQ(pixel_format_name(frame), "YUV420");  // a new frame has code 1
  ASSERT_EQ(frame.set_pixel_format(17), 0);
  EXPECT_EQ(pixel_format_name(frame), "FLOAT32");
}

struct wrap_case {
  std::int32_t code;
  std::vector<std::int64_t> shape;
  int type;
  // Rows of the matrix, which for NV12 exceed the first extent of the shape because the chroma
  // rows follow the luma.
  int rows;
  int cols;
};

class wrap_frame_as_image_test : public ::testing::TestWithParam<wrap_case> {};

TEST_P(wrap_frame_as_image_test, lays_a_header_over_the_frame_memory) {
  const wrap_case& c = GetParam();
  // The cast comes first so that the whole product is computed in size_t.
  const std::size_t bytes = static_cast<std::size_t>(c.rows) * c.cols * CV_ELEM_SIZE(c.type);
  // The spare byte keeps the vector from being empty in the case with 0 rows, where data() could
  // otherwise be null. It also shows that memory larger than the matrix is accepted.
  std::vector<std::uint8_t> memory(bytes + 1, 0);
  cv::Mat image;
  ASSERT_EQ(wrap_frame_as_image(image, c.code, c.shape, memory.data(), memory.size()), 0);
  EXPECT_EQ(image.type(), c.type);
  EXPECT_EQ(image.rows, c.rows);
  EXPECT_EQ(image.cols, c.cols);
  EXPECT_EQ(static_cast<void*>(image.data), memory.data());
  EXPECT_TRUE(image.isContinuous());
  // A matrix with 0 rows has no last row to write to.
  if (c.rows > 0 && c.cols > 0) {
    // No copy: a write through the matrix lands in the frame's memory.
    image.ptr<std::uint8_t>(c.rows - 1)[0] = 0xA5;
    // The offset holds because the rows follow each other without padding: for 720 x 1280 NV12 it
    // is 1079 * 1280 = 1381120.
    EXPECT_EQ(memory[static_cast<std::size_t>(c.rows - 1) * c.cols * CV_ELEM_SIZE(c.type)], 0xA5);
  }
}

// NV12 rows are computed in whole numbers: 720 gives 1080, and 5 gives 7 because 7.5 is cut off.
// An extent after the second is ignored, as {2, 3, 7} gives 2 x 3.
INSTANTIATE_TEST_SUITE_P(
    codes_with_matrix_form, wrap_frame_as_image_test,
    ::testing::Values(wrap_case{0, {4, 6}, CV_8UC1, 4, 6}, wrap_case{3, {720, 1280}, CV_8UC1, 1080, 1280},
                      wrap_case{3, {5, 4}, CV_8UC1, 7, 4}, wrap_case{4, {3, 5}, CV_8UC3, 3, 5},
                      wrap_case{5, {3, 5}, CV_8UC3, 3, 5}, wrap_case{6, {2, 2}, CV_8UC3, 2, 2},
                      wrap_case{7, {2, 3}, CV_8UC4, 2, 3}, wrap_case{8, {2, 3}, CV_8UC4, 2, 3},
                      wrap_case{11, {2, 3}, CV_8UC4, 2, 3}, wrap_case{12, {3, 3}, CV_8SC1, 3, 3},
                      wrap_case{13, {3, 3}, CV_32SC1, 3, 3}, wrap_case{15, {480, 640}, CV_16FC1, 480, 640},
                      wrap_case{17, {480, 640}, CV_32FC1, 480, 640},
                      // Extents are their low 16 bits: 65536 gives 0, 65537 gives 1.
                      wrap_case{0, {65536, 4}, CV_8UC1, 0, 4}, wrap_case{0, {65537, 4}, CV_8UC1, 1, 4},
                      wrap_case{0, {3, 65537}, CV_8UC1, 3, 1}, wrap_case{17, {2, 3, 7}, CV_32FC1, 2, 3}));

TEST(wrap_frame_as_image, refuses_codes_without_matrix_form_and_leaves_the_destination) {
  // 64 bytes are ample for 2 x 2 pixels, so the code alone decides the refusal.
  std::vector<std::uint8_t> memory(64);
  for (std::int32_t code : {1, 2, 9, 10, 14, 16, 18, -1, 1000}) {
    cv::Mat image;
    EXPECT_EQ(wrap_frame_as_image(image, code, {2, 2}, memory.data(), memory.size()), -6) << code;
    EXPECT_TRUE(image.empty()) << code;
    EXPECT_NE(status_message(-6).find(std::string(pixel_format_display_name(code))), std::string::npos)
        << status_message(-6);
  }
  // The message kept is that of the latest refusal, here for code 1000, which has only the
  // fallback name.
  EXPECT_NE(status_message(-6).find("UNKNOWN"), std::string::npos);
  // A destination that already holds a matrix must keep it, pixels included, when the wrap is
  // refused.
  cv::Mat kept(1, 1, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(wrap_frame_as_image(kept, 2, {2, 2}, memory.data(), memory.size()), -6);
  EXPECT_EQ(kept.at<std::uint8_t>(0, 0), 9);
}

TEST(wrap_frame_as_image, refuses_a_mapping_smaller_than_the_matrix) {
  // 720 x 1280 NV12 needs 1080 rows of 1280 bytes.
  std::vector<std::uint8_t> memory(1080 * 1280);
  cv::Mat image;
  // One byte short of 1080 * 1280 = 1382400; the message must state the size needed.
  EXPECT_EQ(wrap_frame_as_image(image, 3, {720, 1280}, memory.data(), memory.size() - 1), -7);
  EXPECT_TRUE(image.empty());
  EXPECT_NE(status_message(-7).find("1382400"), std::string::npos) << status_message(-7);
  // Four floats need 16 bytes: 15 are refused here, and 16 are accepted at the end of this test.
  EXPECT_EQ(wrap_frame_as_image(image, 17, {2, 2}, memory.data(), 15), -7);
  // A shape with a single extent gives -7 as well, however much memory there is.
  EXPECT_EQ(wrap_frame_as_image(image, 0, {2}, memory.data(), memory.size()), -7);
  EXPECT_EQ(wrap_frame_as_image(image, 0, {2, 2}, nullptr, 0), -7);
  EXPECT_EQ(wrap_frame_as_image(image, 17, {2, 2}, memory.data(), 16), 0);
}

TEST(wrap_frame_as_image, wraps_a_mapped_frame_of_the_support_library) {
  auto frame = std::make_shared<unit_support::host_port>(port_data_type{0}, std::vector<std::int64_t>{4, 6});
  auto wrapper = wrap_unit_port<host_port_wrapper>(nullptr, frame);
  auto mapped = map_port_wrapper(wrapper, 1);
  ASSERT_EQ(mapped.status, 0);
  cv::Mat image;
  // This overload takes the mapping itself. The matrix points into it, so the fill below has to
  // come before the unmap.
  ASSERT_EQ(wrap_frame_as_image(image, 0, frame->shape(), *mapped.value), 0);
  image.setTo(7);
  EXPECT_EQ(unmap_port_wrapper(*mapped.value), 0);
  // The 4 * 6 = 24 bytes of the port all hold 7, which shows that the fill reached the frame and
  // not a copy.
  EXPECT_EQ(frame->bytes(), std::vector<std::uint8_t>(24, 7));
  // The same frame read as RGB needs three times the bytes.
  EXPECT_EQ(wrap_frame_as_image(image, 4, frame->shape(), *mapped.value), -7);
}

}  // namespace
}  // namespace inferium::units
