// The video-processor blit unit through the runner: frames in device storage, settings from a JSON
// document, blits compared with OpenCV on the same frames, the processor made again only when the
// sizes change, and the failures of each step.

#include "inferium/units/host/video_processor/video_processor_unit.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/d3d11/host_d3d11.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "tests/units/log_capture.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

constexpr std::int32_t bgra_code = 8;

// A BGRA frame in device storage: 4-byte elements, one per pixel.
std::shared_ptr<host_port> bgra_frame(int height, int width) {
  // The shape is height first. One 32-bit element holds the four channel bytes of a pixel, so a 48
  // x 64 frame has 12288 bytes, the same as a CV_8UC4 image of that size.
  auto port = std::make_shared<host_port>(port_data_i32, std::vector<std::int64_t>{height, width});
  port->set_pixel_format(bgra_code);
  port->set_storage_kind(2);
  return port;
}

cv::Mat random_image(int height, int width, int seed) {
  cv::Mat image(height, width, CV_8UC4);
  // A fixed seed gives the same picture on every run. The upper bound of the fill is exclusive, so
  // bytes range from 0 to 255.
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Copies the pixels as one block, so the image must be continuous, as freshly allocated matrices
// are. A failed assertion leaves only this helper, not the calling test.
void write_image(host_port& port, const cv::Mat& image) {
  ASSERT_EQ(port.write_bytes(image.data, image.total() * image.elemSize()), 0);
}

// Rows and columns come from the port's current shape, so a resized output is read at its new
// size. The type must have the port's element size.
cv::Mat image_of(const host_port& port, int type) {
  const std::vector<std::int64_t> shape = port.shape();
  const std::vector<std::uint8_t> bytes = port.bytes();
  cv::Mat image(static_cast<int>(shape[0]), static_cast<int>(shape[1]), type);
  EXPECT_EQ(bytes.size(), image.total() * image.elemSize());
  // The smaller of the two sizes bounds the copy, so a mismatch already reported above cannot run
  // past either buffer.
  std::memcpy(image.data, bytes.data(), std::min(bytes.size(), image.total() * image.elemSize()));
  return image;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // Checked first because OpenCV throws when matrices of different size or type are compared.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  cv::Mat differs = a != b;
  return cv::countNonZero(differs.reshape(1)) == 0;
}

// Injected failures live in the host device layer, outside the runner, so they are cleared on both
// sides of a test to keep them from reaching the next one.
class video_processor_unit_test : public ::testing::Test {
 protected:
  void SetUp() override { d3d11_host::clear_failures(); }
  void TearDown() override { d3d11_host::clear_failures(); }

  // Creates the unit, binds the settings and both frames and initialises it (with pre_initialise
  // first, as creation by key does).
  unit_run_status start(const std::string& settings, bool pre_initialise = true) {
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns a status.
    EXPECT_EQ(runner.create(video_processor_key), 0);
    EXPECT_EQ(runner.bind_settings(settings), 0);
    // A test leaves a frame out by resetting its member before calling start; the slot then stays
    // unbound.
    if (input) {
      EXPECT_EQ(runner.bind_port(video_input_frame_slot, input), 0);
    }
    if (output) {
      EXPECT_EQ(runner.bind_port(video_output_frame_slot, output), 0);
    }
    if (pre_initialise) {
      // A negative status ends the start here, so the caller sees the pre_initialise failure and
      // initialise is not reached.
      if (const unit_run_status status = runner.instance()->pre_initialise(*runner.context()); status < 0)
        return status;
    }
    return runner.initialise();
  }
  // Usable only after start has created the unit in the fixture's runner.
  video_processor_unit& unit() { return *dynamic_cast<video_processor_unit*>(runner.instance()); }

  unit_runner runner;
  // The defaults are 64 x 48 pixels in and 32 x 24 out. A test that wants other frames must
  // replace them before start, which binds whatever the members hold at that moment.
  std::shared_ptr<host_port> input = bgra_frame(48, 64);
  std::shared_ptr<host_port> output = bgra_frame(24, 32);
};

TEST_F(video_processor_unit_test, crops_scales_and_mirrors_like_opencv) {
  const cv::Mat picture = random_image(48, 64, 3);
  write_image(*input, picture);
  // Without a form name the region is read as corners: (8, 4) to (40, 28) is 32 wide and 24 high.
  // The output size is height first, so [24, 32] has those same dimensions.
  ASSERT_EQ(start(R"({"src_region": [8, 4, 40, 28], "output_size": [24, 32], "mirror": true})"), 0);
  ASSERT_EQ(runner.run(), 0);
  cv::Mat scaled, expected;
  cv::resize(picture(cv::Rect(8, 4, 32, 24)), scaled, {32, 24}, 0, 0, cv::INTER_LINEAR);
  cv::flip(scaled, expected, 1);
  EXPECT_TRUE(same(image_of(*output, CV_8UC4), expected));
  // An empty format name gives the output the input's pixel format.
  EXPECT_EQ(output->pixel_format(), bgra_code);
}

TEST_F(video_processor_unit_test, a_format_name_converts_and_the_output_takes_the_requested_shape) {
  const cv::Mat picture = random_image(48, 64, 4);
  write_image(*input, picture);
  // No source region is given, so the whole input is used. The output frame was made as 24 x 32
  // and has to take the shape 12 x 16 during the run.
  ASSERT_EQ(start(R"({"output_format": "RGBA", "output_size": [12, 16]})"), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(output->shape(), (std::vector<std::int64_t>{12, 16}));
  EXPECT_EQ(output->pixel_format(), 7);
  cv::Mat scaled, expected;
  cv::resize(picture, scaled, {16, 12}, 0, 0, cv::INTER_LINEAR);
  // The conversion only swaps channels and each channel is scaled by itself, so converting after
  // the resize gives the same pixels as converting before it.
  cv::cvtColor(scaled, expected, cv::COLOR_BGRA2RGBA);
  EXPECT_TRUE(same(image_of(*output, CV_8UC4), expected));
}

TEST_F(video_processor_unit_test, origin_size_destination_with_kept_aspect) {
  // Input 16 x 32 (ratio 2): the destination (2, 1) of size (5, 8) keeps its height 8 and becomes
  // 16 wide, the rectangle (2, 1, 18, 9). The output already has its shape, so outside the
  // rectangle it keeps what it held.
  input = bgra_frame(16, 32);
  const cv::Mat picture = random_image(16, 32, 5);
  write_image(*input, picture);
  output = bgra_frame(24, 32);
  // Random old content makes any clearing outside the destination visible, which a black frame
  // would hide.
  const cv::Mat before = random_image(24, 32, 6);
  write_image(*output, before);
  ASSERT_EQ(start(R"({"dest_rect_format": "xywh", "dest_region": [2, 1, 5, 8], "keep_ratio": true,
                      "output_size": [24, 32]})"),
            0);
  ASSERT_EQ(runner.run(), 0);
  cv::Mat expected = before.clone();
  cv::Mat scaled;
  cv::resize(picture, scaled, {16, 8}, 0, 0, cv::INTER_LINEAR);
  // The region is a view into expected, so the copy writes through to it. That works because
  // scaled has exactly the region's size and type; otherwise copyTo would allocate new memory for
  // the temporary view.
  scaled.copyTo(expected(cv::Rect(2, 1, 16, 8)));
  EXPECT_TRUE(same(image_of(*output, CV_8UC4), expected));
}

TEST_F(video_processor_unit_test, form_names_other_than_the_two_fail_initialise) {
  for (const char* name : {"ltrbx", "abcd", "", "XYWH"}) {
    // Each name is tried in each slot alone. The empty name is refused too and does not fall back
    // to a default form.
    for (const char* slot : {"src_rect_format", "dest_rect_format"}) {
      unit_runner fresh;
      ASSERT_EQ(fresh.create(video_processor_key), 0);
      ASSERT_EQ(fresh.bind_settings(std::string("{\"") + slot + "\": \"" + name + "\"}"), 0);
      // Opened after creation and binding, so the single line expected below comes from
      // initialise.
      testing::captured_unit_log log(4);
      EXPECT_EQ(fresh.initialise(), -3) << slot << " " << name;
      EXPECT_NE(testing::status_message(-3).find(std::string("'") + name + "'"), std::string::npos);
      ASSERT_EQ(log.lines.size(), 1u);
      const bool source = std::string(slot) == "src_rect_format";
      // Both slots give the same status and message form, so the position in the log text is what
      // tells the source from the destination.
      EXPECT_NE(log.lines[0].text.find(source ? "line 163" : "line 164"), std::string::npos)
          << log.lines[0].text;
    }
  }
}

TEST_F(video_processor_unit_test, missing_frames_fail_pre_initialise_and_run_with_minus_8) {
  // With the input still bound, pre_initialise fails on the output, and the message names that
  // slot.
  output.reset();
  EXPECT_EQ(start(R"({"output_size": [8, 8]})"), -8);
  EXPECT_NE(testing::status_message(-8).find("frame_out"), std::string::npos);
  // Without pre_initialise the unit initialises, and its run reports the missing frame.
  unit_runner second;
  ASSERT_EQ(second.create(video_processor_key), 0);
  ASSERT_EQ(second.bind_settings(R"({"output_size": [8, 8]})"), 0);
  ASSERT_EQ(second.initialise(), 0);
  // Neither frame is bound to this runner, and the message names the input.
  EXPECT_EQ(second.run(), -8);
  EXPECT_NE(testing::status_message(-8).find("frame_in"), std::string::npos);
}

TEST_F(video_processor_unit_test, bad_run_parameters_give_minus_3) {
  // Missing output dimensions do not stop the start; they are reported when the unit runs.
  ASSERT_EQ(start(R"({})"), 0);
  EXPECT_EQ(runner.run(), -3);  // no output size
  EXPECT_NE(testing::status_message(-3).find("output size"), std::string::npos);
  unit_runner three_d;
  // Three dimensions are not accepted as a picture. Initialise succeeds all the same, the run
  // refuses the frame, and the message spells the shape as 2x8x8.
  input = std::make_shared<host_port>(port_data_i32, std::vector<std::int64_t>{2, 8, 8});
  input->set_pixel_format(bgra_code);
  input->set_storage_kind(2);
  ASSERT_EQ(three_d.create(video_processor_key), 0);
  ASSERT_EQ(three_d.bind_settings(R"({"output_size": [8, 8]})"), 0);
  ASSERT_EQ(three_d.bind_port(video_input_frame_slot, input), 0);
  ASSERT_EQ(three_d.bind_port(video_output_frame_slot, output), 0);
  ASSERT_EQ(three_d.initialise(), 0);
  EXPECT_EQ(three_d.run(), -3);
  EXPECT_NE(testing::status_message(-3).find("2x8x8"), std::string::npos) << testing::status_message(-3);
}

TEST_F(video_processor_unit_test, the_processor_is_made_again_only_for_new_sizes) {
  write_image(*input, random_image(48, 64, 7));
  ASSERT_EQ(start(R"({"output_size": [24, 32]})"), 0);
  ASSERT_EQ(runner.run(), 0);
  // Same sizes: a failing enumerator is never asked for.
  d3d11_host::inject_failure("CreateVideoProcessorEnumerator", d3d11::d3d11_out_of_memory, 1);
  // The injected failure is not used up by this run, because the enumerator is not called. It
  // stays armed for the run after the size change.
  EXPECT_EQ(runner.run(), 0);
  // New output size: the processor is made again, and here it fails (logged with line 194).
  ASSERT_EQ(runner.bind_settings(R"({"output_size": [12, 16]})"), 0);
  testing::captured_unit_log log(4);
  EXPECT_EQ(runner.run(), -8);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().text.find("line 194"), std::string::npos) << log.lines.back().text;
  // The next run makes it and blits at the new size.
  d3d11_host::clear_failures();
  // After the failed attempt the unit must not take the new size as already set up; this run has
  // to try again and succeed.
  EXPECT_EQ(runner.run(), 0);
  EXPECT_EQ(unit().output_shape, (std::vector<std::int64_t>{12, 16}));
}

TEST_F(video_processor_unit_test, failing_video_calls_give_their_statuses) {
  struct failing_call {
    const char* call;
    // True when the failure appears in pre_initialise, false when it appears only in the run.
    bool at_start;
    unit_run_status status;
  };
  // Failures in obtaining interfaces or making the processor give -8, while failures in making
  // views or blitting give -9.
  const failing_call cases[] = {
      {"QueryInterface:video_device", true, -8},
      {"QueryInterface:video_context1", true, -8},
      {"CreateVideoProcessorEnumerator", true, -8},
      {"CreateVideoProcessor", true, -8},
      {"CreateVideoProcessorInputView", false, -9},
      {"CreateVideoProcessorOutputView", false, -9},
      {"VideoProcessorBlt", false, -9},
  };
  for (const failing_call& c : cases) {
    unit_runner fresh;
    ASSERT_EQ(fresh.create(video_processor_key), 0);
    ASSERT_EQ(fresh.bind_settings(R"({"output_size": [24, 32]})"), 0);
    ASSERT_EQ(fresh.bind_port(video_input_frame_slot, input), 0);
    ASSERT_EQ(fresh.bind_port(video_output_frame_slot, output), 0);
    d3d11_host::inject_failure(c.call, d3d11::d3d11_out_of_memory, 1);
    // With both frames and the output size bound, pre_initialise already makes the processor, so
    // the first four calls fail here. Views are made per run, so their failures cannot appear yet.
    unit_run_status status = fresh.instance()->pre_initialise(*fresh.context());
    if (c.at_start) {
      EXPECT_EQ(status, c.status) << c.call;
      continue;
    }
    ASSERT_EQ(status, 0) << c.call;
    ASSERT_EQ(fresh.initialise(), 0) << c.call;
    EXPECT_EQ(fresh.run(), c.status) << c.call;
    d3d11_host::clear_failures();
  }
}

TEST_F(video_processor_unit_test, after_teardown_a_run_reports_the_missing_interfaces) {
  ASSERT_EQ(start(R"({"output_size": [24, 32]})"), 0);
  // Teardown gives the interfaces back. The run afterwards does not obtain them again, even though
  // the settings and frames are still bound.
  ASSERT_EQ(runner.instance()->teardown(*runner.context()), 0);
  EXPECT_FALSE(unit().session.has_interfaces());
  EXPECT_EQ(runner.run(), -8);
}

}  // namespace
}  // namespace inferium::units
