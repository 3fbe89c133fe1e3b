// Host frame units on a 1920 x 1080 frame. The packed-colour-to-planes conversion (four-wide,
// eight-wide and one-at-a-time paths) beside cv::split and convertTo, the code a user would write
// with OpenCV; and the frame preprocessing unit (crop, resize, colour conversion, letterbox fill)
// run through the support library beside the direct OpenCV calls it makes. Every pair's outputs
// are compared once before timing; a mismatch stops the benchmark. Bytes per second count input
// bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/frame_preprocess/frame_preprocess_unit.hpp"
#include "inferium/units/host/rgba_to_float_planes/packed_pixels_to_float_planes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace {

using namespace inferium::units;

constexpr int width = 1920;
constexpr int height = 1080;

const cv::Mat& rgba_frame() {
  static const cv::Mat frame = [] {
    cv::Mat m(height, width, CV_8UC4);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    return m;
  }();
  return frame;
}

const channel_scale_offset affine{{1.0f / 255.0f, 1.0f / 127.5f, 2.0f, 1.0f}, {-0.5f, -1.0f, 0.25f, 0.0f}};

// The OpenCV way: four byte planes, each converted to floats with its scale and offset, written into
// headers over the planar output.
void opencv_split_convert(const cv::Mat& in, float* out, std::vector<cv::Mat>& bytes) {
  cv::split(in, bytes);
  for (int c = 0; c < 4; ++c) {
    cv::Mat plane(in.rows, in.cols, CV_32F, out + static_cast<std::size_t>(c) * in.total());
    bytes[static_cast<std::size_t>(c)].convertTo(plane, CV_32F, affine.scale[static_cast<std::size_t>(c)],
                                                 affine.offset[static_cast<std::size_t>(c)]);
  }
}

bool planes_match_opencv(float_plane_path path) {
  const cv::Mat& in = rgba_frame();
  std::vector<float> ours(in.total() * 4);
  std::vector<float> theirs(in.total() * 4);
  std::vector<cv::Mat> bytes;
  convert_packed_to_float_planes(in.data, ours.data(), 1, in.total(), 4, affine, path);
  opencv_split_convert(in, theirs.data(), bytes);
  // OpenCV's convertTo computes in its own precision; the comparison allows one unit in the last
  // place of a float. (Against the one-at-a-time path the two wide paths are compared exactly.)
  for (std::size_t k = 0; k < ours.size(); ++k) {
    if (std::fabs(ours[k] - theirs[k]) > 1e-6f * std::max(1.0f, std::fabs(theirs[k]))) return false;
  }
  std::vector<float> single(in.total() * 4);
  convert_packed_to_float_planes(in.data, single.data(), 1, in.total(), 4, affine,
                                 float_plane_path::one_at_a_time);
  return std::memcmp(single.data(), ours.data(), ours.size() * sizeof(float)) == 0;
}

void bm_packed_to_planes(benchmark::State& state, float_plane_path path) {
  if (!planes_match_opencv(path)) {
    state.SkipWithError("the planes differ from OpenCV's or from the one-at-a-time path");
    return;
  }
  const cv::Mat& in = rgba_frame();
  std::vector<float> out(in.total() * 4);
  for (auto _ : state) {
    convert_packed_to_float_planes(in.data, out.data(), 1, in.total(), 4, affine, path);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.total() * 4));
}

void BM_planes_one_at_a_time(benchmark::State& state) {
  bm_packed_to_planes(state, float_plane_path::one_at_a_time);
}
void BM_planes_four_wide(benchmark::State& state) { bm_packed_to_planes(state, float_plane_path::four_wide); }
void BM_planes_eight_wide(benchmark::State& state) {
  bm_packed_to_planes(state, float_plane_path::eight_wide);
}

void BM_planes_opencv_split_convert(benchmark::State& state) {
  const cv::Mat& in = rgba_frame();
  std::vector<float> out(in.total() * 4);
  std::vector<cv::Mat> bytes;
  for (auto _ : state) {
    opencv_split_convert(in, out.data(), bytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.total() * 4));
}

BENCHMARK(BM_planes_one_at_a_time)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_planes_four_wide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_planes_eight_wide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_planes_opencv_split_convert)->Unit(benchmark::kMicrosecond);

// Frame preprocessing: a BGR frame, cropped to (160, 90, 1600, 900), resized into the top of a
// 640 x 640 RGB output (640 x 360, letterbox), after filling the output with 114.
struct preprocess_setup {
  std::shared_ptr<inferium::unit_support::host_port> input;
  std::shared_ptr<inferium::unit_support::host_port> output;
  inferium::unit_support::unit_runner runner;
  cv::Mat bgr;
  bool ready = false;
};

cv::Rect crop_rect() { return {160, 90, 1600, 900}; }

// The calls the unit makes on every run; the fill is made once, since the unit fills again only when
// the output size, format or fill value change.
void opencv_preprocess(const cv::Mat& bgr, cv::Mat& out, cv::Mat& resized) {
  cv::resize(bgr(crop_rect()), resized, {640, 360}, 0, 0, cv::INTER_LINEAR);
  cv::Mat top = out(cv::Rect(0, 0, 640, 360));
  cv::cvtColor(resized, top, cv::COLOR_BGR2RGB);
}

void set_up(preprocess_setup& s) {
  {
    s.bgr = cv::Mat(height, width, CV_8UC3);
    cv::randu(s.bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    // Host ports size their memory by their data type: 4-byte elements hold a 3-byte pixel.
    s.input = std::make_shared<inferium::unit_support::host_port>(port_data_f32,
                                                                  std::vector<std::int64_t>{height, width});
    s.input->set_pixel_format(pixel_format_bgr);
    std::vector<std::uint8_t> storage(static_cast<std::size_t>(s.input->byte_size()));
    std::memcpy(storage.data(), s.bgr.data, s.bgr.total() * 3);
    s.input->write_bytes(storage.data(), storage.size());
    s.output =
        std::make_shared<inferium::unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{});
    s.output->set_pixel_format(pixel_format_rgb);
    if (s.runner.create(frame_preprocess_key) < 0) return;
    if (s.runner.bind_settings(R"({"crop_range": "160 90 1600 900", "place_range": "0 0 640 360",
                                   "output_format": "RGB", "output_size": "640 640", "interp": 1,
                                   "fill_borders": true, "border_fill": 114})") < 0) {
      return;
    }
    s.runner.bind_port("in_frame", s.input);
    s.runner.bind_port("out_frame", s.output);
    if (s.runner.initialise() < 0 || s.runner.run() < 0) return;
    // The unit's output equals the direct calls' output.
    cv::Mat expected(640, 640, CV_8UC3, cv::Scalar::all(114));
    cv::Mat resized;
    opencv_preprocess(s.bgr, expected, resized);
    const std::vector<std::uint8_t> got = s.output->bytes();
    s.ready = got.size() >= expected.total() * 3 &&
              std::memcmp(got.data(), expected.data, expected.total() * 3) == 0;
    return;
  }
}

preprocess_setup& preprocess() {
  static preprocess_setup setup;
  static const bool ready = (set_up(setup), true);
  (void)ready;
  return setup;
}

void BM_preprocess_unit(benchmark::State& state) {
  preprocess_setup& s = preprocess();
  if (!s.ready) {
    state.SkipWithError("the unit could not run or its output differs from OpenCV's");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.runner.run());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bgr.total() * 3));
}

void BM_preprocess_direct_opencv(benchmark::State& state) {
  preprocess_setup& s = preprocess();
  cv::Mat out(640, 640, CV_8UC3, cv::Scalar::all(114));
  cv::Mat resized;
  for (auto _ : state) {
    opencv_preprocess(s.bgr, out, resized);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bgr.total() * 3));
}

BENCHMARK(BM_preprocess_unit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_preprocess_direct_opencv)->Unit(benchmark::kMicrosecond);

}  // namespace
