// The units road: the model-execution unit, created by key through the units' support library, runs
// a small model on "ACC" frame after frame over host ports, and each frame's output is compared
// with host evaluation of the same model.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"
#include "settings_text.hpp"

namespace {

using namespace inferium;

}  // namespace

// Exits with 0 when four frames in a row match host evaluation value for value, and with 1 when a
// frame differs or the unit does not start.
int main() {
  const core::element_type f32 = core::element_type_f32;
  // y = (x + c) * 0.5 over frames of eight values.
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,8]"));
  x->output_port(0).set_names({"frame"});
  std::vector<float> c(8);
  // Steps of 0.25 from -1.0 to 0.75, which floats hold exactly.
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = 0.25f * static_cast<float>(i) - 1.0f;
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{1, 8}, c);
  // One value of shape [1,1], broadcast by the multiplication over the eight of a frame.
  auto half = std::make_shared<graph::constant_node>(f32, core::static_shape{1, 1}, std::vector<float>{0.5f});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), bias->output_port(0));
  auto y = ops::make_multiply_op(sum->output_port(0), half->output_port(0));
  y->output_port(0).set_names({"smoothed"});
  auto m =
      graph::model::construct_results_parameters({graph::make_result_node(y->output_port(0))}, {x}, "frames");

  // The model leaves as two streams, its description and the bytes of its constants; the settings
  // below need both.
  std::ostringstream xml;
  std::ostringstream weights;
  transformations::serialize_model_xml(xml, weights, *m, 0, false);
  // The weights are arbitrary bytes, so they go through Base64 before they are quoted, while the
  // XML needs its quotes and line breaks escaped.
  const std::string settings = "{\"model\": " + json_text(xml.str()) +
                               ", \"weights\": " + json_text(base64(weights.str())) +
                               ", \"device\": \"ACC\", \"timeout\": 5000}";

  unit_support::unit_runner runner;
  auto input =
      std::make_shared<unit_support::host_port>(units::port_data_f32, std::vector<std::int64_t>{1, 8});
  // No dimensions are given for the output, so the loop takes the frame's length from the bytes it
  // finds in the port.
  auto output = std::make_shared<unit_support::host_port>(units::port_data_f32, std::vector<std::int64_t>{});
  const units::unit_run_status created = runner.create("inferium.model.executor");
  const units::unit_run_status bound = created == 0 ? runner.bind_settings(settings) : created;
  // A step runs when the ones before it returned 0, so `ready` ends as the first failing status,
  // which the message below reports.
  units::unit_run_status ready = bound;
  if (ready == 0) ready = runner.bind_port("input_0", input);
  if (ready == 0) ready = runner.bind_port("output_0", output);
  if (ready == 0) ready = runner.initialise();
  if (ready != 0) {
    std::cout << "the model-execution unit did not start: status " << ready << " "
              << unit_support::support_services_instance().status_message(ready) << "\n";
    return 1;
  }

  bool all_equal = true;
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<float> values(8);
    // The frames continue one sine wave: frame 1 starts at sample 8, with sin(2.4).
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = std::sin(0.3f * static_cast<float>(frame * 8 + i));
    // The ports stay bound from frame to frame: new input bytes and another run are enough,
    // without a second initialisation.
    input->write_bytes(values.data(), values.size() * sizeof(float));
    const units::unit_run_status status = runner.run();
    const std::vector<std::uint8_t> bytes = output->bytes();
    std::vector<float> got(bytes.size() / sizeof(float));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!got.empty()) std::memcpy(got.data(), bytes.data(), got.size() * sizeof(float));

    graph::tensor_list outs(1);
    graph::tensor_list ins = {core::tensor_handle_wrap_memory(f32, {1, 8}, values.data())};
    core::property_map context;
    graph::model_evaluate(*m, outs, ins, context);
    const float* want = static_cast<const float*>(core::tensor_handle_data(outs[0]));
    // Status and length come first, so that the loop does not read past a short output. The
    // comparison is exact, with no tolerance; the first value of frame 0 should be (0 - 1) * 0.5 =
    // -0.5.
    bool equal = status == 0 && got.size() == 8;
    for (std::size_t i = 0; equal && i < 8; ++i) equal = got[i] == want[i];
    all_equal = all_equal && equal;
    // NAN is printed in place of the values when the unit gave fewer than three.
    std::cout << "frame " << frame << ": status " << status << ", out[0..2] "
              << (got.size() > 2 ? got[0] : NAN) << " " << (got.size() > 2 ? got[1] : NAN) << " "
              << (got.size() > 2 ? got[2] : NAN) << " | host " << want[0] << " " << want[1] << " " << want[2]
              << (equal ? "  equal" : "  DIFFERENT") << "\n";
  }
  std::cout << (all_equal ? "the model-execution unit equals host evaluation on every frame\n"
                          : "the model-execution unit differs from host evaluation\n");
  return all_equal ? 0 : 1;
}
