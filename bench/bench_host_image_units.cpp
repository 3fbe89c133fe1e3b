// The host image units on 1920 x 1080 frames beside the OpenCV call each of them makes: pixel-format
// conversion (cvtColor), gamma correction (LUT) and frame rotation (rotate, on a 1080 x 1080
// frame, since the unit turns square frames only). A unit's run adds wrapping, mapping and the
// output frame's shape to the call; the pairs read as the unit's overhead in one run.

#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/frame_rotation/frame_rotation_unit.hpp"
#include "inferium/units/host/gamma_correction/gamma_correction_unit.hpp"
#include "inferium/units/host/gamma_correction/gamma_table.hpp"
#include "inferium/units/host/pixel_format_conversion/pixel_format_conversion_unit.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace {

using inferium::unit_support::host_port;
using inferium::unit_support::unit_runner;
using inferium::units::port_data_u8;

// Times each unit's run against the matching OpenCV call, with frames, tables and unit start-up
// prepared before the loop. The unit side goes through a fixture that owns the runner and both
// ports and must have started successfully before the first run. The OpenCV side works directly on
// matrices of the same size and type, filled with random bytes in the same range. Both sides
// report bytes with the same formula, so their rates compare directly.
constexpr int frame_width = 1920;
constexpr int frame_height = 1080;

std::shared_ptr<host_port> colour_frame(std::int32_t code, int rows, int columns) {
  auto frame = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{rows, columns, 3});
  frame->set_pixel_format(code);
  // This vector is a separate buffer, and the one-row matrix below is only a view over it. The
  // random fill therefore lands in the vector and reaches the port only through write_bytes.
  std::vector<std::uint8_t> bytes = frame->bytes();
  cv::Mat view(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data());
  // The upper bound is exclusive, so the bytes cover 0 to 255.
  cv::randu(view, 0, 256);
  frame->write_bytes(bytes.data(), bytes.size());
  return frame;
}

cv::Mat random_image(int rows, int columns) {
  cv::Mat image(rows, columns, CV_8UC3);
  cv::randu(image, 0, 256);
  return image;
}

// Keeps the runner and its ports together for the length of a benchmark. The output port begins
// with an empty shape, so the frame's size is not given to it here.
struct unit_fixture {
  unit_runner runner;
  std::shared_ptr<host_port> input;
  std::shared_ptr<host_port> output = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{});

  // Goes through creation, settings, port binding and initialisation in that order, and stops at
  // the first negative code by returning false. After a failure the fixture is left partly set up
  // and should not be run.
  bool start(std::string_view key, const std::string& settings, std::shared_ptr<host_port> frame,
             bool prepare) {
    input = std::move(frame);
    if (runner.create(key) < 0 || runner.bind_settings(settings) < 0) return false;
    if (runner.bind_port("in_frame", input) < 0 || runner.bind_port("out_frame", output) < 0) return false;
    if (runner.initialise() < 0) return false;
    // When prepare is false the short circuit skips the call and the start counts as successful;
    // otherwise the unit's own prepare must also return a non-negative code.
    return !prepare || runner.instance()->prepare(*runner.context()) >= 0;
  }
};

void set_frame_bytes(benchmark::State& state, int rows, int columns) {
  // Counts the three-channel frame once, not input plus output: 1080 * 1920 * 3 = 6220800 bytes
  // per iteration. Widening the iteration count first keeps the whole product in 64 bits.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rows * columns * 3);
}

void pixel_format_conversion_unit_rgb_to_bgr(benchmark::State& state) {
  unit_fixture f;
  if (!f.start(inferium::units::pixel_format_conversion_key, R"({"pixel_format": "BGR"})",
               colour_frame(4, frame_height, frame_width), true)) {
    state.SkipWithError("the unit did not start");
    return;
  }
  for (auto _ : state) {
    if (f.runner.run() != 0) state.SkipWithError("the run failed");
  }
  set_frame_bytes(state, frame_height, frame_width);
}
BENCHMARK(pixel_format_conversion_unit_rgb_to_bgr)->Unit(benchmark::kMillisecond);

void opencv_cvtcolor_rgb_to_bgr(benchmark::State& state) {
  const cv::Mat in = random_image(frame_height, frame_width);
  // The destination already has the size and type the call produces, so OpenCV reuses its storage
  // and no iteration pays for an allocation.
  cv::Mat out(frame_height, frame_width, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_RGB2BGR);
    benchmark::DoNotOptimize(out.data);
  }
  set_frame_bytes(state, frame_height, frame_width);
}
BENCHMARK(opencv_cvtcolor_rgb_to_bgr)->Unit(benchmark::kMillisecond);

void gamma_correction_unit_rgb(benchmark::State& state) {
  unit_fixture f;
  if (!f.start(inferium::units::gamma_correction_key, R"({"gamma": 2.2})",
               colour_frame(4, frame_height, frame_width), false)) {
    state.SkipWithError("the unit did not start");
    return;
  }
  for (auto _ : state) {
    if (f.runner.run() != 0) state.SkipWithError("the run failed");
  }
  set_frame_bytes(state, frame_height, frame_width);
}
BENCHMARK(gamma_correction_unit_rgb)->Unit(benchmark::kMillisecond);

void opencv_lut_rgb(benchmark::State& state) {
  const cv::Mat in = random_image(frame_height, frame_width);
  cv::Mat out(frame_height, frame_width, CV_8UC3);
  // The table is built once outside the loop with the same gamma, 2.2, that the unit receives in
  // its settings, so only the lookup is timed.
  const cv::Mat table = inferium::units::make_gamma_table(2.2);
  for (auto _ : state) {
    cv::LUT(in, table, out);
    benchmark::DoNotOptimize(out.data);
  }
  set_frame_bytes(state, frame_height, frame_width);
}
BENCHMARK(opencv_lut_rgb)->Unit(benchmark::kMillisecond);

void frame_rotation_unit_quarter_turn(benchmark::State& state) {
  unit_fixture f;
  // The height is passed for both sides to make the frame square, and the byte count below must
  // use the same pair: 1080 * 1080 * 3 = 3499200 bytes per iteration.
  if (!f.start(inferium::units::frame_rotation_key, R"({"rotation": 90})",
               colour_frame(4, frame_height, frame_height), false)) {
    state.SkipWithError("the unit did not start");
    return;
  }
  for (auto _ : state) {
    if (f.runner.run() != 0) state.SkipWithError("the run failed");
  }
  set_frame_bytes(state, frame_height, frame_height);
}
BENCHMARK(frame_rotation_unit_quarter_turn)->Unit(benchmark::kMillisecond);

void opencv_rotate_quarter_turn(benchmark::State& state) {
  const cv::Mat in = random_image(frame_height, frame_height);
  cv::Mat out(frame_height, frame_height, CV_8UC3);
  for (auto _ : state) {
    cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE);
    benchmark::DoNotOptimize(out.data);
  }
  set_frame_bytes(state, frame_height, frame_height);
}
BENCHMARK(opencv_rotate_quarter_turn)->Unit(benchmark::kMillisecond);

}  // namespace
