// The NV12 to RGB and RGB to NV12 GPU units on a 1920 x 1080 frame, run through the runner on the
// host Level Zero runtime (all threads), beside OpenCV's cvtColor on the same frame (its own
// threads): COLOR_YUV2RGB_NV12, and COLOR_RGB2YUV_I420 (OpenCV has no NV12 output; I420 holds the
// same samples). Items per second are frames.
//
// The NV12 unit writes five float planes (41.5 MB a frame), more than the last-level cache holds,
// while cvtColor writes 6.2 MB of bytes: the unit is bound by the memory's write bandwidth. The
// bound reads in the same run from three baselines over the same five planes with all threads,
// rows split as the runtime splits a launch: the C library's memset, non-temporal stores of
// whole cache lines (as the unit's kernel writes) and memcpy from five other planes.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "inferium/units/gpu/colour_conversion_units.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace {

using namespace inferium;
using unit_support::host_port;

constexpr int frame_height = 1080;
constexpr int frame_width = 1920;
// Bytes the NV12 unit writes a frame: five float planes.
constexpr std::size_t plane_floats = std::size_t{frame_height} * frame_width;
constexpr std::size_t written_bytes = 5 * plane_floats * sizeof(float);

cv::Mat random_bytes(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(3);
  rng.fill(m, cv::RNG::UNIFORM, 16, 240);
  return m;
}

void nv12_to_rgb_unit(benchmark::State& state) {
  unit_support::unit_runner runner;
  runner.create(units::yuv_to_rgb_key);
  runner.bind_settings(
      R"({"colour_offsets": [0, 128, 128], "yuv_rgb_matrix": [1, 0, 1.140, 1, -0.395, -0.581, 1, 2.032, 0]})");
  auto input = std::make_shared<host_port>(units::port_data_type{3},
                                           std::vector<std::int64_t>{frame_height, frame_width});
  input->set_pixel_format(3);
  const cv::Mat nv12 = random_bytes(frame_height * 3 / 2, frame_width, CV_8UC1);
  input->write_bytes(nv12.ptr(), nv12.total());
  runner.bind_port(units::input_frame_slot, input);
  std::vector<std::shared_ptr<host_port>> outputs;
  for (std::string_view name : {units::output_frame_slot, units::gain_frame_slot, std::string_view("r"),
                                std::string_view("g"), std::string_view("b")}) {
    outputs.push_back(std::make_shared<host_port>(units::port_data_type{17}, std::vector<std::int64_t>{}));
    runner.bind_port(name, outputs.back());
  }
  if (runner.initialise() != 0 || runner.run() != 0) {
    state.SkipWithError("the unit did not run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(runner.run());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * written_bytes);
}

void nv12_to_rgb_opencv(benchmark::State& state) {
  const cv::Mat nv12 = random_bytes(frame_height * 3 / 2, frame_width, CV_8UC1);
  cv::Mat rgb;
  for (auto _ : state) {
    cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
    benchmark::DoNotOptimize(rgb.data);
  }
  state.SetItemsProcessed(state.iterations());
}

// Five planes of a frame's floats, 64-byte aligned, touched once so that no run pays page faults.
struct five_planes {
  std::vector<float*> planes;
  five_planes() {
    for (int i = 0; i < 5; ++i) {
      planes.push_back(static_cast<float*>(std::aligned_alloc(64, plane_floats * sizeof(float))));
      std::memset(planes.back(), 0, plane_floats * sizeof(float));
    }
  }
  ~five_planes() {
    for (float* plane : planes) std::free(plane);
  }
};

// Calls `rows(begin, end)` over the frame's rows on all threads.
template <typename Rows>
void over_rows(Rows rows) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frame_height, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) { rows(range.begin(), range.end()); });
}

void five_planes_memset(benchmark::State& state) {
  five_planes out;
  for (auto _ : state) {
    over_rows([&](std::size_t begin, std::size_t end) {
      for (float* plane : out.planes) {
        std::memset(plane + begin * frame_width, 0, (end - begin) * frame_width * sizeof(float));
      }
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * written_bytes);
}

void five_planes_streamed(benchmark::State& state) {
  five_planes out;
  for (auto _ : state) {
    over_rows([&](std::size_t begin, std::size_t end) {
      const __m128 one = _mm_set1_ps(1.0f);
      for (float* plane : out.planes) {
        for (std::size_t i = begin * frame_width; i < end * frame_width; i += 4)
          _mm_stream_ps(plane + i, one);
      }
      _mm_sfence();
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * written_bytes);
}

void five_planes_memcpy(benchmark::State& state) {
  five_planes in, out;
  for (auto _ : state) {
    over_rows([&](std::size_t begin, std::size_t end) {
      for (int i = 0; i < 5; ++i) {
        std::memcpy(out.planes[i] + begin * frame_width, in.planes[i] + begin * frame_width,
                    (end - begin) * frame_width * sizeof(float));
      }
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * written_bytes);
}

void rgb_to_nv12_unit(benchmark::State& state) {
  unit_support::unit_runner runner;
  runner.create(units::rgb_to_yuv_key);
  runner.bind_settings(
      R"({"colour_offsets": [0, 128, 128], "rgb_yuv_matrix": [0.299, 0.587, 0.114, -0.147108, -0.288804, 0.435912, 0.614777, -0.514799, -0.099978]})");
  std::vector<std::shared_ptr<host_port>> inputs;
  const cv::Mat values = random_bytes(frame_height, frame_width, CV_32F);
  for (std::string_view name :
       {units::rgb_plane_slots[0], units::rgb_plane_slots[1], units::rgb_plane_slots[2],
        units::shape_source_slot, units::gain_frame_slot}) {
    inputs.push_back(std::make_shared<host_port>(units::port_data_type{17},
                                                 std::vector<std::int64_t>{frame_height, frame_width}));
    inputs.back()->set_pixel_format(17);
    inputs.back()->write_bytes(values.ptr(), values.total() * 4);
    runner.bind_port(name, inputs.back());
  }
  auto output = std::make_shared<host_port>(units::port_data_type{3}, std::vector<std::int64_t>{});
  runner.bind_port(units::output_frame_slot, output);
  if (runner.initialise() != 0 || runner.run() != 0) {
    state.SkipWithError("the unit did not run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(runner.run());
  state.SetItemsProcessed(state.iterations());
}

void rgb_to_nv12_opencv(benchmark::State& state) {
  const cv::Mat rgb = random_bytes(frame_height, frame_width, CV_8UC3);
  cv::Mat yuv;
  for (auto _ : state) {
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV_I420);
    benchmark::DoNotOptimize(yuv.data);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(nv12_to_rgb_unit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(nv12_to_rgb_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(five_planes_memset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(five_planes_streamed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(five_planes_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rgb_to_nv12_unit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rgb_to_nv12_opencv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
