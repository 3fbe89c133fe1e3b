// The GPU image conversion unit runs through the runner on host frames: NV12 and I420 frames copied
// with their chroma kept or swapped in each memory mode, the float planes beside them compared with
// OpenCV's linear resize, the colour-matrix path against hand-worked pixels, and the refusals.

#include "inferium/units/gpu/image_conversion_unit.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

constexpr int nv12 = 3;
constexpr int i420 = 2;

// A frame of the format whose memory holds the whole frame: NV12 frames of byte elements (the port
// adds the chroma rows), I420 frames of 2-byte elements (room for both chroma planes).
std::shared_ptr<host_port> frame_of(int format, std::vector<std::int64_t> shape) {
  // Any format other than I420 gets byte elements, including the unsupported one used by the
  // refusals. A 6 x 36 I420 frame has 216 elements of 2 bytes, 432 in all, of which the image uses
  // 324.
  auto port = std::make_shared<host_port>(port_data_type{format == i420 ? 1 : 3}, std::move(shape));
  // This is an EXPECT because the fatal ASSERT macros can only be used in functions returning
  // void.
  EXPECT_EQ(port->set_pixel_format(format), 0);
  return port;
}

std::shared_ptr<host_port> float_port() {
  // The shape is left empty because the unit sets it when it runs; the resize test checks that it
  // becomes the requested rows and columns.
  auto port = std::make_shared<host_port>(port_data_type{17}, std::vector<std::int64_t>{});
  return port;
}

// For even sizes both layouts take one and a half bytes per pixel: 6 x 36 gives 216 + 108 = 324
// either way. They differ only in how the chroma bytes are arranged.
std::size_t frame_bytes(int format, int h, int w) {
  return format == nv12 ? std::size_t(w) * h + std::size_t(h / 2) * w
                        : std::size_t(w) * h + 2 * std::size_t(w / 2) * (h / 2);
}

// The expected copy: chroma kept or with U and V exchanged.
std::vector<std::uint8_t> expected_copy(const std::vector<std::uint8_t>& in, int format, int h, int w,
                                        bool swap) {
  // The input may be longer than the image, as I420 ports have spare memory, so only the image's
  // own bytes are kept. The input must hold at least that many.
  std::vector<std::uint8_t> out(in.begin(), in.begin() + frame_bytes(format, h, w));
  if (!swap) return out;
  const std::size_t luma = std::size_t(w) * h;
  if (format == nv12) {
    // NV12 chroma rows are w bytes long without padding and hold U and V in turn, so swapping
    // means exchanging the two neighbours in each pair.
    for (int cy = 0; cy < h / 2; ++cy) {
      for (int cx = 0; cx < w / 2; ++cx)
        std::swap(out[luma + cy * w + 2 * cx], out[luma + cy * w + 2 * cx + 1]);
    }
  } else {
    // I420 stores U and V as two whole planes, so byte i of one is exchanged with byte i of the
    // other, plane bytes further on.
    const std::size_t plane = std::size_t(w / 2) * (h / 2);
    for (std::size_t i = 0; i < plane; ++i) std::swap(out[luma + i], out[luma + plane + i]);
  }
  return out;
}

// A runner with settings and all four ports bound, left just before initialise() so that each test
// makes that call and run() itself. The members stay public because the tests compare the outputs
// with the random input pixels.
struct setup {
  unit_runner runner;
  std::vector<std::uint8_t> pixels;
  std::shared_ptr<host_port> input, output, plane_a, plane_b;
  setup(int format, int h, int w, const std::string& settings) {
    EXPECT_EQ(runner.create(image_convert_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    input = frame_of(format, {h, w});
    // The pixels cover the port's whole memory, which can be more than the image, so write_bytes
    // leaves no part of the input unset.
    pixels.resize(static_cast<std::size_t>(input->byte_size()));
    cv::RNG rng(5);
    for (auto& p : pixels) p = static_cast<std::uint8_t>(rng.uniform(0, 256));
    EXPECT_EQ(input->write_bytes(pixels.data(), pixels.size()), 0);
    // The output has its format but no shape yet; the unit has to give it the shape of the input.
    output = frame_of(format, {});
    plane_a = float_port();
    plane_b = float_port();
    EXPECT_EQ(runner.bind_port(image_convert_port_slots[0], input), 0);
    EXPECT_EQ(runner.bind_port(image_convert_port_slots[1], output), 0);
    EXPECT_EQ(runner.bind_port(image_convert_port_slots[2], plane_a), 0);
    EXPECT_EQ(runner.bind_port(image_convert_port_slots[3], plane_b), 0);
  }
};

// One copy to check. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct copy_case {
  const char* name;
  int format;
  int memory_mode;
  bool keep_uv;
};

class image_convert_copies : public ::testing::TestWithParam<copy_case> {};

TEST_P(image_convert_copies, the_frame_with_its_chroma_kept_or_swapped) {
  const copy_case& c = GetParam();
  // Both sizes are even, so the halvings in frame_bytes and expected_copy drop no row or column.
  const int h = 6, w = 36;
  setup s(c.format, h, w,
          "{\"mem_layout\": " + std::to_string(c.memory_mode) + ", \"keep_uv\": " +
              (c.keep_uv ? "true" : "false") + ", \"num_column\": 5, \"num_of_rows\": 3}");
  ASSERT_EQ(s.runner.initialise(), 0);
  ASSERT_EQ(s.runner.run(), 0);
  ASSERT_EQ(s.output->shape(), (std::vector<std::int64_t>{h, w}));
  EXPECT_EQ(s.output->pixel_format(), c.format);
  const std::vector<std::uint8_t> got = s.output->bytes();
  const std::vector<std::uint8_t> expected = expected_copy(s.pixels, c.format, h, w, !c.keep_uv);
  // std::equal reads as many bytes from the output as are expected, so the length has to be
  // checked first. The output may be longer, as with I420 ports, and its tail is not compared.
  ASSERT_GE(got.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

// Memory mode 1 appears only with swapped NV12 chroma, the one combination it has a kernel for;
// the other combinations tried with it are among the refusals below.
INSTANTIATE_TEST_SUITE_P(
    formats_and_memory_modes, image_convert_copies,
    ::testing::Values(copy_case{"nv12_image_keep", nv12, 0, true},
                      copy_case{"nv12_image_swap", nv12, 0, false}, copy_case{"i420_keep", i420, 0, true},
                      copy_case{"i420_swap", i420, 0, false}, copy_case{"nv12_planes_swap", nv12, 1, false},
                      copy_case{"nv12_images_keep", nv12, 2, true},
                      copy_case{"nv12_images_swap", nv12, 2, false}),
    [](const ::testing::TestParamInfo<copy_case>& info) { return std::string(info.param.name); });

TEST(image_convert_unit, float_planes_are_the_luma_and_chroma_resized_like_opencv) {
  const int h = 12, w = 20, h2 = 5, w2 = 7;
  setup s(nv12, h, w,
          "{\"num_column\": " + std::to_string(w2) + ", \"num_of_rows\": " + std::to_string(h2) + "}");
  ASSERT_EQ(s.runner.initialise(), 0);
  ASSERT_EQ(s.runner.run(), 0);
  ASSERT_EQ(s.plane_a->shape(), (std::vector<std::int64_t>{h2, w2}));
  ASSERT_EQ(s.plane_b->shape(), (std::vector<std::int64_t>{h2, w2}));
  // This matrix is a view of the input pixels, not a copy, and uses only the first w * h bytes,
  // the luma plane.
  cv::Mat luma(h, w, CV_8UC1, s.pixels.data());
  // The first chroma value of every pixel: U of its 2 x 2 block.
  cv::Mat chroma(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) {
    // Each U value is repeated over its 2 x 2 block to reach full size before the resize. For x =
    // 3, y = 5 the index is 240 + 2 * 20 + 2 = 282.
    for (int x = 0; x < w; ++x) chroma.at<std::uint8_t>(y, x) = s.pixels[w * h + (y / 2) * w + 2 * (x / 2)];
  }
  const std::shared_ptr<host_port> planes[2] = {s.plane_a, s.plane_b};
  const cv::Mat sources[2] = {luma, chroma};
  for (int k = 0; k < 2; ++k) {
    cv::Mat source_float, expected;
    // Scaling by 1 / 255 comes before the resize, so interpolation works on floats from 0 to 1 and
    // no step rounds back to bytes.
    sources[k].convertTo(source_float, CV_32F, 1.0 / 255.0);
    cv::resize(source_float, expected, cv::Size(w2, h2), 0, 0, cv::INTER_LINEAR);
    std::vector<std::uint8_t> bytes = planes[k]->bytes();
    cv::Mat got(h2, w2, CV_32FC1, bytes.data());
    // On the 0 to 1 scale the tolerance of 1e-4 is about 0.026 of one byte step, enough for float
    // rounding but not for a wrong sample position.
    EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-4) << "plane " << k;
  }
}

TEST(image_convert_unit, a_colour_matrix_swaps_chroma_and_halves_luma) {
  const int h = 4, w = 16;
  // The matrix is read row by row over Y, U and V: the first row halves Y, the second takes V as
  // the new U and the third takes U as the new V.
  setup s(nv12, h, w, R"({"colour_matrix": [0.5, 0, 0, 0, 0, 1, 0, 1, 0]})");
  ASSERT_EQ(s.runner.initialise(), 0);
  ASSERT_EQ(s.runner.run(), 0);
  const std::vector<std::uint8_t> got = s.output->bytes();
  for (int i = 0; i < w * h; ++i) {
    // 0.5 Y rounded half away from zero.
    ASSERT_EQ(got[i], (s.pixels[i] + 1) / 2) << i;
  }
  for (int i = 0; i < w * (h / 2); i += 2) {
    ASSERT_EQ(got[w * h + i], s.pixels[w * h + i + 1]) << i;
    ASSERT_EQ(got[w * h + i + 1], s.pixels[w * h + i]) << i;
  }
}

// One refused run. bind_output comes last with a default so that only the case without an output
// has to mention it.
struct refusal_case {
  const char* name;
  int format;
  const char* settings;
  bool bind_input;
  std::int32_t status;
  const char* message_part;
  bool bind_output = true;
};

class image_convert_refuses : public ::testing::TestWithParam<refusal_case> {};

TEST_P(image_convert_refuses, with_a_status_naming_the_fault) {
  const refusal_case& c = GetParam();
  unit_runner runner;
  ASSERT_EQ(runner.create(image_convert_key), 0);
  ASSERT_EQ(runner.bind_settings(c.settings), 0);
  auto input = frame_of(c.format, {4, 16});
  auto output = frame_of(c.format, {});
  if (c.bind_input) {
    ASSERT_EQ(runner.bind_port(image_convert_port_slots[0], input), 0);
  }
  if (c.bind_output) {
    ASSERT_EQ(runner.bind_port(image_convert_port_slots[1], output), 0);
  }
  // Initialising succeeds even with a port unbound or a setting that cannot be served; the refusal
  // comes from run().
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), c.status);
  // Only part of the message is matched, so each case states the words that tell its fault from
  // others with the same status.
  EXPECT_NE(testing::status_message(c.status).find(c.message_part), std::string::npos)
      << testing::status_message(c.status);
}

// The float_input case still has byte elements, so it is the pixel format that gets refused. The
// planes_keep case leaves out keep_uv, which means chroma is kept, and so arrives at colour mode
// 0.
INSTANTIATE_TEST_SUITE_P(
    settings_and_frames, image_convert_refuses,
    ::testing::Values(refusal_case{"no_input", nv12, "{}", false, -9, "the input is absent"},
                      refusal_case{"no_output", nv12, "{}", true, -9, "the output is absent", false},
                      refusal_case{"float_input", 17, "{}", true, -6, "not NV12 or I420"},
                      // Memory mode 1 prepares only the kernel of colour mode 1.
                      refusal_case{"planes_keep", nv12, R"({"mem_layout": 1})", true, -6,
                                   "no kernel prepared for colour mode 0 in memory mode 1"},
                      refusal_case{"planes_i420", i420, R"({"mem_layout": 1, "keep_uv": false})", true, -6,
                                   "colour mode 4"},
                      refusal_case{"unknown_memory_mode", nv12, R"({"mem_layout": 3})", true, -6,
                                   "memory mode 3"}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return std::string(info.param.name); });

TEST(image_convert_unit, a_failed_kernel_preparation_is_repeated_by_the_next_run) {
  setup s(nv12, 4, 16, "{}");
  ASSERT_EQ(s.runner.initialise(), 0);
  // The fault is set after initialise() has succeeded, so it strikes the kernel preparation made
  // inside run().
  zeHostInjectFault("zeKernelSetGroupSize", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  // This has to stay an EXPECT: an ASSERT would leave the test before the faults are cleared, and
  // the fault belongs to no runner, so it could reach later tests.
  EXPECT_LT(s.runner.run(), 0);
  zeHostClearFaults();
  // The same size again: the preparation runs again and the copy is made.
  ASSERT_EQ(s.runner.run(), 0);
  const std::vector<std::uint8_t> got = s.output->bytes();
  // The settings are empty, so the chroma is expected unswapped.
  const std::vector<std::uint8_t> expected = expected_copy(s.pixels, nv12, 4, 16, false);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
}

}  // namespace
}  // namespace inferium::units
