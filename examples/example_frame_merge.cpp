// The units road's GPU side: the multi-frame merge unit, created by key through the units' support
// library, runs its kernels on the host Level Zero runtime's GPU device. Three raw 16-bit captures
// of one scene, each with its own gain, offset and sensor noise, are merged into one plane of a
// quarter of the size; the example prints the noise of each capture and of the merged plane against
// the clean scene and writes the primary capture and the merged plane as PNG images into the demo
// output folder.
//
// Usage: example_frame_merge [build folder]; the images go to <build folder>/demo-output, or to
// ../demo-output next to the program when no folder is given.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace {

using namespace inferium;

constexpr int height = 128;
constexpr int width = 192;
constexpr double noise_sigma = 40.0;

// The merge unit's key and frame slots, as a host names them in its settings.
constexpr const char* merge_key = "inferium.gpu.multiframe_merge";
constexpr const char* input_slots[3] = {"frame_prime", "frame_next", "frame_third_source"};
constexpr const char* output_slots[9] = {"mergeout",       "plane_padded",  "plane_scaled",
                                         "next_mapped",    "next_scaled",   "plane_qtr",
                                         "next_raw_scale", "third_mapping", "third_plane_half"};

// The second and third captures map onto the primary as gain x raw + offset; the settings give the
// unit the same mappings in its fixed point (gains with 10 fraction bits, offsets with 3).
struct mapping {
  double gain;
  double offset;
};
constexpr mapping mappings[3] = {{1.0, 0.0}, {1.25, 40.0}, {0.8, -24.0}};
constexpr const char* merge_settings = R"({
  "next_fix_gains": [1280, 1280, 1280, 1280], "next_fix_offs": [320, 320, 320, 320],
  "fixed_channel_gain_third": [819, 819, 819, 819], "fixed_channel_off_third": [-192, -192, -192, -192],
  "third_frame_included": true, "third_frame_in_last_plane": true, "sensor_black": 64})";

// The clean scene: rings over a ramp, with a level per colour phase of the 2 x 2 sensor pattern.
double clean_at(int r, int c) {
  const double dr = r - height / 2.0, dc = c - width / 2.0;
  const double rings = 300.0 * (0.5 + 0.5 * std::cos(std::sqrt(dr * dr + dc * dc) / 6.0));
  return 800.0 + 4.0 * r + 2.0 * c + rings + 100.0 * (2 * (r & 1) + (c & 1));
}

std::vector<std::uint16_t> capture(const mapping& m, std::uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<std::uint16_t> raw(std::size_t(height) * width);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const double seen = clean_at(r, c) + rng.gaussian(noise_sigma);
      raw[std::size_t(r) * width + c] = static_cast<std::uint16_t>(std::lround((seen - m.offset) / m.gain));
    }
  }
  return raw;
}

// The merged plane holds, per pixel, the mean of the 4 x 4 same-phase samples of a block of 8 x 8:
// pixel (2a + p, 2b + q) stands for the samples (8a + p + 2i, 8b + q + 2j), i, j < 4.
std::vector<double> binned(const std::function<double(int, int)>& at) {
  std::vector<double> out(std::size_t(height / 4) * (width / 4));
  for (int r = 0; r < height / 4; ++r) {
    for (int c = 0; c < width / 4; ++c) {
      double sum = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) sum += at(8 * (r / 2) + (r & 1) + 2 * i, 8 * (c / 2) + (c & 1) + 2 * j);
      }
      out[std::size_t(r) * (width / 4) + c] = sum / 16.0;
    }
  }
  return out;
}

double rms(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

// A 16-bit plane as an 8-bit image stretched over [lo, hi], enlarged by `scale` without smoothing.
cv::Mat viewable(const cv::Mat& plane16, double lo, double hi, int scale) {
  cv::Mat bytes, big;
  plane16.convertTo(bytes, CV_8U, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
  cv::resize(bytes, big, {}, scale, scale, cv::INTER_NEAREST);
  return big;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path out_dir =
      argc > 1 ? std::filesystem::path(argv[1]) / "demo-output"
               : std::filesystem::path(argv[0]).parent_path() / ".." / "demo-output";
  std::filesystem::create_directories(out_dir);

  unit_support::unit_runner runner;
  if (runner.create(merge_key) != 0 || runner.bind_settings(merge_settings) != 0) {
    std::cerr << "the merge unit could not be created\n";
    return 1;
  }
  // The runner reaches the frames through weak references: the host keeps its ports alive.
  std::vector<std::shared_ptr<unit_support::host_port>> ports;
  std::vector<std::uint16_t> raw[3];
  for (int k = 0; k < 3; ++k) {
    raw[k] = capture(mappings[k], 7 + k);
    auto port = std::make_shared<unit_support::host_port>(units::port_data_u16,
                                                          std::vector<std::int64_t>{height, width});
    port->set_pixel_format(1);
    port->write_bytes(raw[k].data(), raw[k].size() * sizeof(std::uint16_t));
    ports.push_back(port);
    runner.bind_port(input_slots[k], port);
  }
  std::shared_ptr<unit_support::host_port> merged;
  for (const char* slot : output_slots) {
    auto port = std::make_shared<unit_support::host_port>(units::port_data_u16, std::vector<std::int64_t>{});
    if (merged == nullptr) merged = port;
    ports.push_back(port);
    runner.bind_port(slot, port);
  }
  const units::unit_run_status initialised = runner.initialise();
  const units::unit_run_status ran = initialised == 0 ? runner.run() : initialised;
  if (ran != 0) {
    std::cerr << "the merge unit failed: " << unit_support::support_services_instance().status_message(ran)
              << "\n";
    return 1;
  }

  const std::vector<std::int64_t> shape = merged->shape();
  if (shape.size() != 2 || shape[0] != height / 4 || shape[1] != width / 4) {
    std::cerr << "the merged plane has an unexpected shape\n";
    return 1;
  }
  const std::vector<std::uint8_t> bytes = merged->bytes();
  std::vector<std::uint16_t> merged_values(bytes.size() / 2);
  std::memcpy(merged_values.data(), bytes.data(), merged_values.size() * 2);

  const std::vector<double> clean = binned(clean_at);
  const double merged_noise = rms(std::vector<double>(merged_values.begin(), merged_values.end()), clean);
  double least_input_noise = 1e300;
  for (int k = 0; k < 3; ++k) {
    const double noise =
        rms(binned([&](int r, int c) {
              return mappings[k].gain * raw[k][std::size_t(r) * width + c] + mappings[k].offset;
            }),
            clean);
    std::cout << "capture " << k << ": noise " << noise << " against the clean scene, binned alike\n";
    least_input_noise = std::min(least_input_noise, noise);
  }
  std::cout << "merged plane " << shape[1] << " x " << shape[0] << ": noise " << merged_noise << "\n";

  const cv::Mat primary(height, width, CV_16UC1, raw[0].data());
  const cv::Mat merged_plane(height / 4, width / 4, CV_16UC1, merged_values.data());
  cv::imwrite((out_dir / "merge_primary_capture.png").string(), viewable(primary, 600, 2200, 1));
  cv::imwrite((out_dir / "merge_merged_plane.png").string(), viewable(merged_plane, 600, 2200, 4));
  std::cout << "wrote merge_primary_capture.png and merge_merged_plane.png into " << out_dir.string() << "\n";

  if (!(merged_noise < least_input_noise)) {
    std::cerr << "the merged plane is not less noisy than every capture\n";
    return 1;
  }
  std::cout << "the merged plane is less noisy than every capture\n";
  return 0;
}
