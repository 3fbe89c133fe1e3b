// Compiles a small model (parameter -> add constant -> multiply constant -> result) on the graphics
// device "GFX" through the plugin dispatcher, runs an inference request and compares the outputs
// with host evaluation of the same model.
#include <iostream>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"

int main() {
  using namespace inferium;
  const core::element_type f32 = core::element_type_f32;

  auto input = graph::make_graph_input_node(f32, core::partial_shape_from_text("[2,3]"));
  // Three values against an input of [2,3]: the constant is broadcast along the last dimension, so
  // both rows get the same offsets 0.5, -1 and 2.
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{3},
                                                     std::vector<float>{0.5f, -1.0f, 2.0f});
  // A single element stretches over the whole sum. For the first row 1, 2, 3 the model gives (1 +
  // 0.5) * 3 = 4.5, (2 - 1) * 3 = 3 and (3 + 2) * 3 = 15.
  auto scale = std::make_shared<graph::constant_node>(f32, core::static_shape{1}, std::vector<float>{3.0f});
  auto add = ops::make_element_wise_add_op(input->default_output_port(), bias->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), scale->default_output_port());
  auto m = graph::model::construct_results_parameters({graph::make_result_node(mul->default_output_port())},
                                                      {input}, "scaled_bias");
  m->validate();

  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  // Asked before anything is compiled, so a machine without such a device ends with exit code 0
  // and does not count as a failure.
  const auto devices = core::any_as_string_list(dispatcher->get_property("GFX", "DEVICES_AVAILABLE", {}));
  if (devices.empty()) {
    std::cout << "GFX reports no device on this machine; nothing to run\n";
    return 0;
  }
  std::cout << "GFX device: " << core::any_as_string(dispatcher->get_property("GFX", "DEVICE_FULL_NAME", {}))
            << "\n";

  const dispatcher::compiled_model_handle compiled = dispatcher->compile_loaded_model(m, "GFX", {});
  const dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  // Both the device request and the host evaluation wrap this storage, so the vector has to stay
  // alive and keep its size until both have run.
  std::vector<float> values = {1, 2, 3, 4, 5, 6};
  dispatcher::infer_request_set_input_tensor(request, 0,
                                             core::tensor_handle_wrap_memory(f32, {2, 3}, values.data()));
  dispatcher::infer_request_run(request);
  // The output is read only after this wait succeeds; a timeout leaves with code 1 before any
  // result is touched.
  if (!dispatcher::infer_request_wait_for(request, 10000)) {
    std::cout << "the request did not finish in time\n";
    return 1;
  }
  const core::tensor_handle device_out = dispatcher::infer_request_get_output_tensor(request, 0);

  graph::tensor_list host_inputs = {core::tensor_handle_wrap_memory(f32, {2, 3}, values.data())};
  graph::tensor_list host_outputs(1);
  core::property_map context;
  graph::model_evaluate(*m, host_outputs, host_inputs, context);

  const float* on_device = core::tensor_handle_data_as<float>(device_out, f32);
  const float* on_host = core::tensor_handle_data_as<float>(host_outputs[0], f32);
  bool equal = true;
  // The bound 6 is the element count of the 2 x 3 output and has to follow the input shape if that
  // changes.
  for (int i = 0; i < 6; ++i) {
    // Exact comparison suits these inputs because each sum and product is a small multiple of 0.5,
    // which a float holds without rounding. Other constants could need a tolerance. A mismatch
    // does not stop the loop, so all six pairs are printed.
    equal = equal && on_device[i] == on_host[i];
    std::cout << "GFX " << on_device[i] << "  host " << on_host[i] << "\n";
  }
  std::cout << (equal ? "GFX outputs equal host evaluation\n" : "MISMATCH\n");
  return equal ? 0 : 1;
}
