/*
 * Runs the pixel format conversion unit on pairs of seven input forms and eight output names and
 * compares each result with a matrix computed by direct OpenCV calls. conversion_setup builds a
 * runner and its two ports for one case, and start takes it through create, the bindings,
 * initialise and prepare, leaving only the run to the test. reference supplies the expected
 * matrix; an empty one means that the run must answer -6, with grey into NV12 as the one pair
 * checked apart. The second test covers unknown names, frames that cannot be wrapped and ports
 * that were not bound.
 */
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversion_unit.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "host_frame_test_support.hpp"
#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using testing::frame_matrix;
using testing::random_frame;
using testing::same_matrix;
using testing::status_message;
using unit_support::host_port;
using unit_support::unit_runner;

// Both extents must stay even, since 4:2:0 chroma has half of each: 8 x 12 pixels give 4 x 6 = 24
// chroma pairs. They differ so that exchanged rows and columns show up.
constexpr int rows = 8, columns = 12;

// The input frame of a code: rows x columns pixels; NV12 holds 3/2 x rows rows of one byte.
struct input_form {
  std::int32_t code;
  const char* name;
  int type;
  int matrix_rows;
  // The extents given to the port, not those of the matrix. NV12 as {8, 12, 2} has 192 elements,
  // enough for the 96 luma and 48 chroma bytes.
  std::vector<std::int64_t> shape;
};
const std::vector<input_form> inputs{
    {0, "GRAY8", CV_8UC1, rows, {rows, columns}},  {3, "NV12", CV_8UC1, rows * 3 / 2, {rows, columns, 2}},
    {4, "RGB", CV_8UC3, rows, {rows, columns, 3}}, {5, "BGR", CV_8UC3, rows, {rows, columns, 3}},
    {6, "YUV", CV_8UC3, rows, {rows, columns, 3}}, {7, "RGBA", CV_8UC4, rows, {rows, columns, 4}},
    {8, "BGRA", CV_8UC4, rows, {rows, columns, 4}}};

struct conversion_setup {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  // Four bytes per element hold every output form of the input's shape.
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_f32, std::vector<std::int64_t>{});

  // Returns only the status of prepare, so a caller can expect a refusal there; the earlier steps
  // are expected to succeed for every format name. The name goes into the JSON text unescaped and
  // so must hold no quote or backslash.
  unit_run_status start(const std::string& format, std::shared_ptr<host_port> frame) {
    input = std::move(frame);
    EXPECT_EQ(runner.create(pixel_format_conversion_key), 0);
    EXPECT_EQ(runner.bind_settings("{\"pixel_format\": \"" + format + "\"}"), 0);
    EXPECT_EQ(runner.bind_port("in_frame", input), 0);
    EXPECT_EQ(runner.bind_port("out_frame", output), 0);
    EXPECT_EQ(runner.initialise(), 0);
    return runner.instance()->prepare(*runner.context());
  }
};

// The expected output, computed with OpenCV directly; empty for a pair without conversion.
cv::Mat reference(const cv::Mat& in, std::int32_t from, std::int32_t to) {
  auto convert = [&](int code) {
    cv::Mat out;
    cv::cvtColor(in, out, code);
    return out;
  };
  // The clone has its own memory, so the expectation does not change with the frame. Code 17 is
  // kept out because float to float counts as a pair without conversion: it falls to the inner
  // default below.
  if (from == to && to != 17) return in.clone();
  switch (to) {
    case 0:
    case 17: {
      cv::Mat grey;
      switch (from) {
        case 0:
          // Shares the data of the input without harm: only code 17 gets here from grey, and
          // convertTo then writes into a new matrix.
          grey = in;
          break;
        case 3:
          grey = convert(cv::COLOR_YUV2GRAY_420);
          break;
        case 4:
          grey = convert(cv::COLOR_RGB2GRAY);
          break;
        case 5:
          grey = convert(cv::COLOR_BGR2GRAY);
          break;
        case 7:
          grey = convert(cv::COLOR_RGBA2GRAY);
          break;
        case 8:
          grey = convert(cv::COLOR_BGRA2GRAY);
          break;
        // YUV input (6) ends here, so it is expected to be refused for both GRAY8 and FLOAT32.
        default:
          return {};
      }
      if (to == 0) return grey;
      cv::Mat floats;
      // Maps 0..255 onto 0..1: 255 becomes 1.0 and 51 becomes 0.2.
      grey.convertTo(floats, CV_32F, 1.0 / 255.0);
      return floats;
    }
    case 3: {
      // Planar 4:2:0 from OpenCV, interleaved here element by element.
      int code = from == 4   ? cv::COLOR_RGB2YUV_I420
                 : from == 5 ? cv::COLOR_BGR2YUV_I420
                 : from == 7 ? cv::COLOR_RGBA2YUV_I420
                 : from == 8 ? cv::COLOR_BGRA2YUV_I420
                             : -1;
      if (code < 0) return {};
      cv::Mat planar = convert(code);
      // The loop needs separate source and target, because interleaving in place would overwrite U
      // samples not yet read. The clone also brings the luma rows along unchanged.
      cv::Mat nv12 = planar.clone();
      const int plane = (rows / 2) * (columns / 2);
      // With 96 luma bytes and 24 samples per plane, U lies at 96..119 and V at 120..143. For i =
      // 1, byte 97 goes to 98 and byte 121 goes to 99.
      for (int i = 0; i < plane; ++i) {
        nv12.data[rows * columns + 2 * i] = planar.data[rows * columns + i];
        nv12.data[rows * columns + 2 * i + 1] = planar.data[rows * columns + plane + i];
      }
      return nv12;
    }
    default:
      break;
  }
  // A pair left out of this table is expected to be refused: 0 to 6, 3 to 6, 7 to 6, 8 to 6, 6 to
  // 7 and 6 to 8. Adding a conversion to the unit needs a row here, or the test still waits for
  // -6.
  const std::vector<std::tuple<int, int, int>> codes{
      {0, 4, cv::COLOR_GRAY2RGB},      {0, 5, cv::COLOR_GRAY2BGR},      {0, 7, cv::COLOR_GRAY2RGBA},
      {0, 8, cv::COLOR_GRAY2BGRA},     {3, 4, cv::COLOR_YUV2RGB_NV12},  {3, 5, cv::COLOR_YUV2BGR_NV12},
      {3, 7, cv::COLOR_YUV2RGBA_NV12}, {3, 8, cv::COLOR_YUV2BGRA_NV12}, {4, 5, cv::COLOR_RGB2BGR},
      {4, 6, cv::COLOR_RGB2YUV},       {4, 7, cv::COLOR_RGB2RGBA},      {4, 8, cv::COLOR_RGB2BGRA},
      {5, 4, cv::COLOR_BGR2RGB},       {5, 6, cv::COLOR_BGR2YUV},       {5, 7, cv::COLOR_BGR2RGBA},
      {5, 8, cv::COLOR_BGR2BGRA},      {6, 4, cv::COLOR_YUV2RGB},       {6, 5, cv::COLOR_YUV2BGR},
      {7, 4, cv::COLOR_RGBA2RGB},      {7, 5, cv::COLOR_RGBA2BGR},      {7, 8, cv::COLOR_RGBA2BGRA},
      {8, 4, cv::COLOR_BGRA2RGB},      {8, 5, cv::COLOR_BGRA2BGR},      {8, 7, cv::COLOR_BGRA2RGBA}};
  for (const auto& [a, b, code] : codes) {
    if (a == from && b == to) return convert(code);
  }
  return {};
}

TEST(pixel_format_conversion_unit, every_pair_matches_opencv_or_is_refused) {
  const std::vector<std::pair<std::int32_t, const char*>> outputs{{0, "GRAY8"}, {3, "NV12"},    {4, "RGB"},
                                                                  {5, "BGR"},   {6, "YUV"},     {7, "RGBA"},
                                                                  {8, "BGRA"},  {17, "FLOAT32"}};
  for (const input_form& in : inputs) {
    for (const auto& [to, name] : outputs) {
      conversion_setup s;
      // The seed differs for each pair, as every output code is below 31: NV12 to RGB uses 3 * 31
      // + 4 = 97. Prepare must accept even the pairs without conversion; they are refused only by
      // the run.
      ASSERT_EQ(s.start(name, random_frame(in.code, in.shape, in.code * 31 + to)), 0) << name;
      const cv::Mat source = frame_matrix(*s.input, in.matrix_rows, columns, in.type);
      const cv::Mat expected = reference(source, in.code, to);
      // Has to come before the check for an empty expectation, since reference knows no grey to
      // NV12 conversion and the run succeeds nevertheless.
      if (in.code == 0 && to == 3) {
        // Grey into NV12 writes the luma plane only.
        const std::vector<std::uint8_t> before = s.output->bytes();
        ASSERT_EQ(s.runner.run(), 0);
        const std::vector<std::uint8_t> after = s.output->bytes();
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + rows * columns, s.input->bytes().begin()));
        // Everything after the 96 luma bytes must equal the snapshot taken before the run.
        EXPECT_TRUE(std::equal(after.begin() + rows * columns, after.end(), before.begin() + rows * columns));
        continue;
      }
      const unit_run_status status = s.runner.run();
      if (expected.empty()) {
        EXPECT_EQ(status, -6) << in.name << " -> " << name;
        // A refused run must also release whatever it had mapped.
        EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
        continue;
      }
      ASSERT_EQ(status, 0) << in.name << " -> " << name << ": " << status_message(status);
      EXPECT_EQ(s.output->pixel_format(), to);
      // The output takes the input's shape even when the channel count changes. GRAY8 {8, 12} to
      // RGBA is the tightest case: 96 elements of four bytes are exactly the 8 * 12 * 4 = 384
      // bytes needed.
      EXPECT_EQ(s.output->shape(), in.shape);
      const cv::Mat produced = frame_matrix(*s.output, expected.rows, expected.cols, expected.type());
      EXPECT_TRUE(same_matrix(produced, expected)) << in.name << " -> " << name;
    }
  }
}

TEST(pixel_format_conversion_unit, refuses_unknown_names_missing_frames_and_formats_without_conversion) {
  {
    conversion_setup s;
    // The unknown name passes bind_settings and initialise and is reported by prepare.
    EXPECT_EQ(s.start("NOT_A_FORMAT", random_frame(0, {2, 2}, 1)), -8);
    EXPECT_EQ(status_message(-8), "the output format NOT_A_FORMAT is not known!");
    EXPECT_EQ(s.output->pixel_format(), 1);  // untouched
  }
  for (std::int32_t code : {11, 13, 15, 17}) {
    // Accepted as an image, but without any conversion, even to itself.
    conversion_setup s;
    const std::string name(pixel_format_display_name(code));
    // The 16 elements cover 2 x 2 pixels of four bytes, so a short buffer cannot be the cause of
    // the refusal.
    ASSERT_EQ(s.start(name, random_frame(code, {2, 2, 4}, code)), 0);
    EXPECT_EQ(s.runner.run(), -6) << code;
  }
  {
    // A frame without a matrix form.
    conversion_setup s;
    ASSERT_EQ(s.start("RGB", random_frame(2, {2, 2}, 1)), 0);
    EXPECT_EQ(s.runner.run(), -6);
    EXPECT_EQ(s.input->open_mappings() + s.output->open_mappings(), 0);
  }
  {
    // An RGB frame with one byte per pixel cannot be wrapped.
    conversion_setup s;
    // Three channels need 4 * 4 * 3 = 48 bytes and the frame has 16, hence -7 for the size and not
    // -6 for the format.
    ASSERT_EQ(s.start("BGR", random_frame(4, {4, 4}, 1)), 0);
    EXPECT_EQ(s.runner.run(), -7);
  }
  // No ports are bound here: initialise still succeeds, prepare gives -8, and a run after that
  // failure gives -9 with its own message.
  unit_runner empty;
  ASSERT_EQ(empty.create(pixel_format_conversion_key), 0);
  ASSERT_EQ(empty.bind_settings(R"({"pixel_format": "RGB"})"), 0);
  ASSERT_EQ(empty.initialise(), 0);
  EXPECT_EQ(empty.instance()->prepare(*empty.context()), -8);
  EXPECT_EQ(empty.run(), -9);
  EXPECT_EQ(status_message(-9), "a frame is empty");
}

}  // namespace
}  // namespace inferium::units
