// The units road end to end: a chain of processing units, created by key through the units' support
// library, runs on generated camera frames. The preprocessing unit letterboxes each BGR frame into
// a 128 x 128 RGB network input, the frame-to-tensor unit turns it into float planes, the
// model-inference unit runs a small "red detector" model on "ACC" over those planes, and the
// point-remapping unit maps the detected position from network space back into the camera frame.
// Each frame's result is written as PNG images (the marked camera frame, the network input and the
// detector's score map) into the demo output folder, and the found positions are printed beside the
// true ones.
//
// Usage: example_unit_chain [build folder]; the images go to <build folder>/demo-output, or to
// ../demo-output next to the program when no folder is given.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "settings_text.hpp"

namespace {

using namespace inferium;

// Pixel-format codes of the frames.
constexpr std::int32_t bgr_format = 5;
constexpr std::int32_t rgb_format = 4;

constexpr int camera_height = 240;
constexpr int camera_width = 320;
constexpr int network_size = 128;

// The detector: a 1 x 1 convolution scoring how much redder than green and blue each pixel is.
std::shared_ptr<graph::model> red_detector() {
  const core::element_type f32 = core::element_type_f32;
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,3,128,128]"));
  auto filter = std::make_shared<graph::constant_node>(f32, core::static_shape{1, 3, 1, 1},
                                                       std::vector<float>{1.0f, -0.5f, -0.5f});
  auto score =
      ops::make_convolution_op(x->output_port(0), filter->output_port(0), {1, 1}, {0, 0}, {0, 0}, {1, 1});
  return graph::model::construct_results_parameters({graph::make_result_node(score->output_port(0))}, {x},
                                                    "red_detector");
}

// A camera frame: a blue-grey gradient with a few grey shapes and one red square centred at (cx, cy).
cv::Mat camera_frame(int cx, int cy, int index) {
  cv::Mat frame(camera_height, camera_width, CV_8UC3);
  for (int y = 0; y < camera_height; ++y) {
    for (int x = 0; x < camera_width; ++x) {
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(90 + y / 4), static_cast<uchar>(70 + x / 8),
                                            static_cast<uchar>(60 + (x + y) / 16));
    }
  }
  cv::circle(frame, {60 + 40 * index, 180}, 25, cv::Scalar(200, 200, 200), cv::FILLED);
  cv::rectangle(frame, cv::Rect(220 - 30 * index, 30, 50, 30), cv::Scalar(40, 160, 40), cv::FILLED);
  cv::rectangle(frame, cv::Rect(cx - 12, cy - 12, 24, 24), cv::Scalar(30, 30, 230), cv::FILLED);
  return frame;
}

// Host frames keep their memory by data type: 4-byte elements hold one 3-byte pixel.
std::shared_ptr<unit_support::host_port> colour_frame(std::int32_t format, std::vector<std::int64_t> shape) {
  auto frame = std::make_shared<unit_support::host_port>(units::port_data_f32, std::move(shape));
  frame->set_pixel_format(format);
  return frame;
}

void write_image(unit_support::host_port& frame, const cv::Mat& image) {
  std::vector<std::uint8_t> storage(static_cast<std::size_t>(frame.byte_size()));
  std::memcpy(storage.data(), image.data, image.total() * image.elemSize());
  frame.write_bytes(storage.data(), storage.size());
}

cv::Mat image_of(const unit_support::host_port& frame, int rows, int cols, int type) {
  const std::vector<std::uint8_t> bytes = frame.bytes();
  cv::Mat image(rows, cols, type, cv::Scalar::all(0));
  const std::size_t size = image.total() * image.elemSize();
  if (bytes.size() >= size) std::memcpy(image.data, bytes.data(), size);
  return image;
}

// One unit of the chain: created by key, given its settings and frames, initialised.
bool start_unit(unit_support::unit_runner& runner, const std::string& key, const std::string& settings,
                const std::vector<std::pair<std::string, std::shared_ptr<unit_support::host_port>>>& frames) {
  units::unit_run_status status = runner.create(key);
  if (status == 0) status = runner.bind_settings(settings);
  for (const auto& [slot, frame] : frames) {
    if (status == 0) status = runner.bind_port(slot, frame);
  }
  if (status == 0) status = runner.initialise();
  if (status != 0) {
    std::cout << "unit " << key << " did not start: status " << status << " "
              << unit_support::support_services_instance().status_message(status) << "\n";
  }
  return status == 0;
}

std::filesystem::path output_folder(int argc, char** argv) {
  if (argc > 1) return std::filesystem::path(argv[1]) / "demo-output";
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  return (error ? std::filesystem::current_path() : program.parent_path().parent_path()) / "demo-output";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path out_dir = output_folder(argc, argv);
  std::filesystem::create_directories(out_dir);

  auto camera = colour_frame(bgr_format, {camera_height, camera_width});
  auto network_input = colour_frame(rgb_format, {});
  auto tensor = std::make_shared<unit_support::host_port>(units::port_data_f32, std::vector<std::int64_t>{});
  auto scores = std::make_shared<unit_support::host_port>(units::port_data_f32, std::vector<std::int64_t>{});

  // The letterbox: the 4:3 frame fills the network input's width and its top 96 rows.
  unit_support::unit_runner preprocess;
  if (!start_unit(preprocess, "inferium.units.host.preprocess",
                  R"({"output_format": "RGB", "output_size": "128 128", "place_range": "0 0 128 96",
                      "fill_borders": true, "border_fill": 0, "interp": 1})",
                  {{"in_frame", camera}, {"out_frame", network_input}})) {
    return 1;
  }
  unit_support::unit_runner to_tensor;
  if (!start_unit(
          to_tensor, "inferium.units.frame_to_tensors",
          R"({"tensor_layout": "NCHW", "tensor_type": "FLOAT32", "scale_shift": "0.00392156862745098 0"})",
          {{"in_frame", network_input}, {"out_frame", tensor}})) {
    return 1;
  }
  auto model = red_detector();
  std::ostringstream xml;
  std::ostringstream weights;
  transformations::serialize_model_xml(xml, weights, *model, 0, false);
  unit_support::unit_runner detector;
  if (!start_unit(detector, "inferium.units.model_infer",
                  "{\"model_xml\": " + json_text(xml.str()) +
                      ", \"model_bin\": " + json_text(base64(weights.str())) +
                      R"(, "device": "ACC", "in_pixel_format": "FLOAT32", "out_pixel_format": "FLOAT32",
                         "timeout": 5000, "first_timeout_in_ms": 20000})",
                  {{"input_0", tensor}, {"output_0", scores}})) {
    return 1;
  }
  unit_support::unit_runner remap;
  if (!start_unit(remap, "inferium.units.host.point_remapping",
                  R"({"network_size": "128 128", "source_size": "240 320", "points": "0 0"})", {})) {
    return 1;
  }

  const int centres[][2] = {{80, 60}, {170, 110}, {260, 190}};
  bool all_found = true;
  for (int k = 0; k < 3; ++k) {
    const int cx = centres[k][0];
    const int cy = centres[k][1];
    const cv::Mat frame = camera_frame(cx, cy, k);
    write_image(*camera, frame);

    // Preprocessing, tensor and inference, each unit run once per frame.
    units::unit_run_status status = preprocess.run();
    if (status == 0) status = to_tensor.run();
    if (status == 0) status = detector.run();
    if (status != 0) {
      std::cout << "frame " << k << ": the chain failed with status " << status << " "
                << unit_support::support_services_instance().status_message(status) << "\n";
      return 1;
    }

    // The device's scores equal host evaluation of the model on the same tensor.
    const cv::Mat map = image_of(*scores, network_size, network_size, CV_32FC1);
    std::vector<std::uint8_t> tensor_bytes = tensor->bytes();
    graph::tensor_list ins = {
        core::tensor_handle_wrap_memory(core::element_type_f32, {1, 3, 128, 128}, tensor_bytes.data())};
    graph::tensor_list outs(1);
    core::property_map context;
    graph::model_evaluate(*model, outs, ins, context);
    const cv::Mat host(network_size, network_size, CV_32FC1, core::tensor_handle_data(outs[0]));
    const double device_error = cv::norm(map, host, cv::NORM_INF);

    // Post-processing: the centroid of the strongly red pixels, in network pixels, mapped back
    // into the camera frame by the point-remapping unit.
    const cv::Mat strong = map > 0.4f;
    const cv::Moments moments = cv::moments(strong, true);
    const double nx = moments.m00 > 0 ? moments.m10 / moments.m00 + 0.5 : -1;
    const double ny = moments.m00 > 0 ? moments.m01 / moments.m00 + 0.5 : -1;
    *remap.context()->entry("points")->value_doubles() = {nx, ny};
    status = remap.run();
    const std::vector<double> found = *remap.context()->entry("remapped_points")->value_doubles();
    const double error = status == 0 && found.size() == 2 ? std::hypot(found[0] - cx, found[1] - cy) : 1e9;
    const bool ok = error <= 3.0 && device_error <= 1e-4;
    all_found = all_found && ok;

    cv::Mat marked = frame.clone();
    if (found.size() == 2) {
      const cv::Point at(static_cast<int>(std::lround(found[0])), static_cast<int>(std::lround(found[1])));
      cv::drawMarker(marked, at, cv::Scalar(0, 255, 255), cv::MARKER_CROSS, 30, 2);
    }
    cv::Mat network_rgb = image_of(*network_input, network_size, network_size, CV_8UC3);
    cv::Mat network_bgr;
    cv::cvtColor(network_rgb, network_bgr, cv::COLOR_RGB2BGR);
    cv::Mat score_image;
    map.convertTo(score_image, CV_8U, 255.0, 0.0);
    const std::string stem = "unit_chain_frame_" + std::to_string(k);
    cv::imwrite((out_dir / (stem + "_marked.png")).string(), marked);
    cv::imwrite((out_dir / (stem + "_network_input.png")).string(), network_bgr);
    cv::imwrite((out_dir / (stem + "_scores.png")).string(), score_image);

    std::cout << "frame " << k << ": red square at (" << cx << ", " << cy << "), found at ("
              << (found.size() == 2 ? found[0] : NAN) << ", " << (found.size() == 2 ? found[1] : NAN)
              << "), off by " << error << " px; device scores vs host evaluation: max difference "
              << device_error << (ok ? "  ok" : "  WRONG") << "\n";
  }
  std::cout << "wrote the frames as PNG images into " << out_dir.string() << "\n";
  std::cout << (all_found ? "the unit chain found the red square in every frame\n"
                          : "the unit chain missed the red square\n");
  return all_found ? 0 : 1;
}
