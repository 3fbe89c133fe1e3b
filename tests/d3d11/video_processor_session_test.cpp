// The video-processor blit unit's Direct3D side on the host device: rectangle forms and their
// arithmetic, obtaining the interfaces, making the processor, one blit, the failing calls and the
// references given back.

#include "inferium/units/host/video_processor/video_processor_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "inferium/units/host/video_processor/blit_rectangles.hpp"
#include "platform/d3d11/host_d3d11.hpp"
#include "tests/d3d11/d3d11_test_objects.hpp"

namespace inferium::units {
namespace {

using namespace d3d11;
using d3d11_host::testing::owned;

// Expects form 0 for "ltrb" and 1 for "xywh". The refused names cover one character too many, one
// too few, an unknown name of the right length, upper case and no name at all, so a prefix or
// caseless match would fail here.
TEST(blit_rect_forms, only_the_two_four_character_names_select_a_form) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {{"ltrb", 0},
                                                                       {"xywh", 1},
                                                                       {"ltrbx", std::nullopt},
                                                                       {"abcd", std::nullopt},
                                                                       {"LTRB", std::nullopt},
                                                                       {"", std::nullopt},
                                                                       {"ltr", std::nullopt}};
  for (const auto& [name, form] : cases) EXPECT_EQ(rect_form_from_name(name), form) << name;
}

TEST(blit_rect_values, forms_keep_aspect_and_truncation) {
  // Three values cannot describe a rectangle, so the result is empty rather than filled up with
  // defaults.
  EXPECT_FALSE(blit_rect_from_values({1, 2, 3}, 0, false, 1.0).has_value());
  // In this form the last two values are a width and a height: 10 + 100 gives right 110 and 20 +
  // 50 gives bottom 70.
  const auto origin_size = blit_rect_from_values({10, 20, 100, 50}, origin_size_rect_form, false, 1.0);
  ASSERT_TRUE(origin_size);
  const d3d11_rect r = truncate_blit_rect(*origin_size);
  EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{10, 20, 110, 70}));
  // Keep-aspect with a 1920 x 1080 input: a 540-high destination is 960 wide.
  const auto kept =
      blit_rect_from_values({0, 0, 100, 540}, corner_rect_form, true, input_aspect_ratio(1920, 1080));
  ASSERT_TRUE(kept);
  // The height 540 stays and the width follows from the ratio, 540 * 1920 / 1080 = 960, so the
  // given right edge of 100 is dropped.
  EXPECT_DOUBLE_EQ(kept->right, 960.0);
  EXPECT_DOUBLE_EQ(kept->bottom, 540.0);
  // A fifth value is ignored.
  const auto five = blit_rect_from_values({1, 2, 3, 4, 5}, corner_rect_form, false, 1.0);
  EXPECT_DOUBLE_EQ(five->bottom, 4.0);
  // Conversion cuts towards zero, so -10.9 becomes -10 and not -11. Values beyond the 32-bit range
  // stop at its limit and a NaN becomes 0, which keeps the double-to-integer conversion defined.
  const d3d11_rect t = truncate_blit_rect({10.9, -10.9, 1e12, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ((std::array{t.left, t.top, t.right, t.bottom}), (std::array{10, -10, INT32_MAX, 0}));
  EXPECT_EQ(truncate_blit_rect({-1e12, 0, 0, 0}).left, INT32_MIN);
  // A zero input height must still give a finite ratio, since the ratio is multiplied into edges
  // when the aspect is kept.
  EXPECT_TRUE(std::isfinite(input_aspect_ratio(5, 0)));
}

// Checks references around every test: the live-object count after the test must equal the count
// before it. Textures and sessions local to a test body are gone by the time TearDown counts, so a
// surplus means that something kept a reference.
class video_session_test : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d11_host::clear_failures();
    // Taken before the device exists, so the device itself must also be gone at the end.
    live_before_ = d3d11_host::live_object_count();
    ASSERT_EQ(d3d11_host::create_host_device(device_.out()), d3d11_ok);
  }
  void TearDown() override {
    d3d11_host::clear_failures();
    // Released by hand because the member would otherwise outlive the count on the next line.
    device_.reset();
    EXPECT_EQ(d3d11_host::live_object_count(), live_before_) << "references left";
  }
  // Wraps the matrix memory as a BGRA texture without copying, so a blit into the texture shows up
  // in the matrix. The matrix must outlive the texture, and step[0] passes the row pitch in bytes.
  owned<ID3D11Texture2D> texture_over(cv::Mat& m) {
    texture2d_desc desc;
    desc.width = static_cast<std::uint32_t>(m.cols);
    desc.height = static_cast<std::uint32_t>(m.rows);
    desc.format = dxgi_format::b8g8r8a8_unorm;
    owned<ID3D11Texture2D> t;
    EXPECT_EQ(d3d11_host::create_texture_over_memory(device_.get(), desc, m.data, m.step[0], t.out()),
              d3d11_ok);
    return t;
  }
  owned<ID3D11Device> device_;
  std::int64_t live_before_ = 0;
};

TEST_F(video_session_test, blits_the_source_rectangle_mirrored_into_the_whole_output) {
  // cv::Mat takes rows first, while create_video_processor takes the width first: this input is 32
  // wide and 24 high.
  cv::Mat input(24, 32, CV_8UC4), output(12, 16, CV_8UC4, cv::Scalar::all(0));
  cv::randu(input, 0, 256);
  auto in = texture_over(input);
  auto out = texture_over(output);
  video_processor_session session;
  ASSERT_TRUE(session.obtain_interfaces(device_.get()).ok());
  ASSERT_TRUE(session.create_video_processor(32, 24, 16, 12).ok());
  {
    video_processor_content_desc content;
    ASSERT_EQ(session.processor_enumerator->GetVideoProcessorContentDesc(&content), d3d11_ok);
    EXPECT_EQ(content.input_width, 32u);
    EXPECT_EQ(content.output_height, 12u);
    EXPECT_EQ(content.input_frame_rate.numerator, 1u);
    EXPECT_EQ(content.input_frame_rate.denominator, 1u);
  }
  // The source corners (8, 4) to (24, 20) enclose 16 x 16 pixels. The absent destination means the
  // whole 16 x 12 output, and the final true asks for mirroring.
  video_blit_request request{in.get(), out.get(), d3d11_rect{8, 4, 24, 20}, std::nullopt, true};
  ASSERT_TRUE(session.blit(request).ok());
  cv::Mat scaled, expected;
  cv::resize(input(cv::Rect(8, 4, 16, 16)), scaled, {16, 12}, 0, 0, cv::INTER_LINEAR);
  cv::flip(scaled, expected, 1);
  // The comparison yields 255 in each differing channel. countNonZero accepts a single channel
  // only, hence the reshape.
  const cv::Mat differs = output != expected;
  EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
  // The interfaces and the processor can be obtained again; the old ones are given back.
  ASSERT_TRUE(session.obtain_interfaces(device_.get()).ok());
  ASSERT_TRUE(session.create_video_processor(32, 24, 16, 12).ok());
  session.release();
  EXPECT_FALSE(session.has_interfaces());
  EXPECT_FALSE(session.has_processor());
}

TEST_F(video_session_test, failing_calls_are_named_with_their_result) {
  cv::Mat frame(8, 8, CV_8UC4, cv::Scalar::all(1));
  auto texture = texture_over(frame);
  struct failing_case {
    const char* call;
    video_call expected;
  };
  const failing_case cases[] = {
      {"QueryInterface:video_device", video_call::video_device},
      {"QueryInterface:video_context1", video_call::video_context},
      {"CreateVideoProcessorEnumerator", video_call::enumerator},
      {"CreateVideoProcessor", video_call::processor},
      {"CreateVideoProcessorInputView", video_call::input_view},
      {"CreateVideoProcessorOutputView", video_call::output_view},
      {"VideoProcessorBlt", video_call::blit},
  };
  for (const failing_case& c : cases) {
    // A new session for each case makes it pass through every step again, so the injected failure
    // meets the call it names.
    video_processor_session session;
    d3d11_host::inject_failure(c.call, d3d11_out_of_memory, 1);
    video_call_result result = session.obtain_interfaces(device_.get());
    // Later steps run only while the result is ok, so the first failure is the one still held when
    // it is checked.
    if (result.ok()) result = session.create_video_processor(8, 8, 8, 8);
    if (result.ok()) result = session.blit({texture.get(), texture.get(), std::nullopt, std::nullopt, false});
    EXPECT_EQ(result.failed, c.expected) << c.call;
    EXPECT_EQ(result.result, d3d11_out_of_memory) << c.call;
  }
}

TEST_F(video_session_test, calls_without_their_interfaces_are_refused) {
  video_processor_session session;
  EXPECT_EQ(session.obtain_interfaces(nullptr).failed, video_call::missing);
  EXPECT_EQ(session.create_video_processor(8, 8, 8, 8).failed, video_call::missing);
  EXPECT_EQ(session.blit({}).failed, video_call::missing);
  ASSERT_TRUE(session.obtain_interfaces(device_.get()).ok());
  EXPECT_EQ(session.blit({}).failed, video_call::missing);  // no processor yet
  // A zero size is refused by the platform.
  EXPECT_EQ(session.create_video_processor(0, 8, 8, 8).failed, video_call::enumerator);
}

}  // namespace
}  // namespace inferium::units
