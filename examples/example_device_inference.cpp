// Builds a small convolutional model (convolution -> add bias -> multiply by a second input),
// compiles it on the accelerator "ACC" through the dispatcher, runs inference requests
// synchronously and asynchronously and compares every output with the engine's host evaluation
// of the same model. A second compile with a cache directory imports the stored model.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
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
#include "inferium/ops/convolution/convolution_op.hpp"

// Builds one graph and puts it through two routes, the compiled model on the device and the host
// evaluation, which serves as the reference. Three synchronous rounds come first, then two
// overlapping requests, then a pair of compiles sharing a cache directory, whose outputs are
// compared with each other instead of with the host. Each stage clears `all_equal` when it fails,
// and the exit code is 0 only if it is still set at the end.
int main() {
  using namespace inferium;
  const core::element_type f32 = core::element_type_f32;

  // x: [1,2,5,5]; 3 filters of 2x3x3; output [1,3,3,3] plus a per-channel bias, times s: [1,3,3,3].
  auto x = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,2,5,5]"));
  x->set_given_name("x");
  auto s = graph::make_graph_input_node(f32, core::partial_shape_from_text("[1,3,3,3]"));
  s->set_given_name("s");
  std::vector<float> weights(3 * 2 * 3 * 3);
  // The weights cycle through -0.375 to 0.375 in steps of 0.125, which floats hold exactly. The
  // cast to int comes before the subtraction because `i % 7` is unsigned: 0 - 3 would wrap to a
  // huge value instead of giving -3.
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 0.125f * static_cast<float>(int(i % 7) - 3);
  auto filter = std::make_shared<graph::constant_node>(f32, core::static_shape{3, 2, 3, 3}, weights);
  // One value per output channel; the two dimensions of size 1 let it broadcast over the 3x3
  // positions.
  auto bias = std::make_shared<graph::constant_node>(f32, core::static_shape{1, 3, 1, 1},
                                                     std::vector<float>{0.5f, -1.0f, 2.0f});
  // With strides and dilations of 1 and no padding, each spatial side shrinks from 5 to 5 - 3 + 1
  // = 3, which is the shape that `s` must have for the product.
  auto conv = ops::make_convolution_op(x->default_output_port(), filter->default_output_port(), {1, 1},
                                       {0, 0}, {0, 0}, {1, 1});
  auto add = ops::make_element_wise_add_op(conv->default_output_port(), bias->default_output_port());
  auto mul = ops::make_multiply_op(add->default_output_port(), s->default_output_port());
  mul->set_given_name("out");
  // The order {x, s} sets the input indices: the requests below fill tensor 0 with x and tensor 1
  // with s, and the host evaluation lists its inputs in the same order.
  auto m = graph::model::construct_results_parameters({graph::make_result_node(mul->default_output_port())},
                                                      {x, s}, "small_conv");
  m->validate();
  std::cout << "model " << m->name() << ": output shape "
            << core::partial_shape_to_text(m->output(0).partial_shape()) << "\n";

  auto dispatcher = dispatcher::create_plugin_dispatcher("");
  auto compiled = dispatcher->compile_loaded_model(m, "ACC", {});
  std::cout << "compiled on ACC: " << dispatcher::compiled_model_handle_inputs(compiled).size() << " inputs, "
            << dispatcher::compiled_model_handle_outputs(compiled).size() << " output\n";

  // The host evaluation of the model for one pair of inputs, and the largest difference of the
  // 27 outputs a request gave from it, relative to 1 + |host value|. The device's convolution sums
  // in another order than host evaluation, so the two agree to the float tolerance, not bit for
  // bit.
  auto host_output = [&](std::vector<float>& xv, std::vector<float>& sv) {
    // The tensors wrap the caller's vectors, so these must stay alive until the evaluation is
    // over.
    graph::tensor_list inputs = {core::tensor_handle_wrap_memory(f32, {1, 2, 5, 5}, xv.data()),
                                 core::tensor_handle_wrap_memory(f32, {1, 3, 3, 3}, sv.data())};
    graph::tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*m, outputs, inputs, context);
    return outputs[0];
  };
  auto largest_difference = [](const float* device, const float* host) {
    double worst = 0;
    for (std::size_t i = 0; i < 27; ++i) {
      // The 1 in the divisor keeps the measure finite at a host value of 0, where it is the
      // absolute difference. For large values it becomes relative: a difference of 0.001 at a host
      // value of 99 counts as 0.001 / 100 = 1e-5, just at the tolerance.
      worst = std::max(worst, double(std::fabs(device[i] - host[i])) / (1.0 + std::fabs(double(host[i]))));
    }
    return worst;
  };
  constexpr double tolerance = 1e-5;

  bool all_equal = true;
  for (int round = 0; round < 3; ++round) {
    auto request = dispatcher::compiled_model_handle_create_request(compiled);
    std::vector<float> xv(50), sv(27);
    // `round` shifts both sequences, so each request gets other inputs than the one before and a
    // result left over from an earlier round would not match.
    for (std::size_t i = 0; i < xv.size(); ++i) xv[i] = std::sin(0.3f * static_cast<float>(i + round));
    // The factors run from 1.0 to 1.4 and are never 0, which would hide an error of the
    // convolution or the bias in the product.
    for (std::size_t i = 0; i < sv.size(); ++i) sv[i] = 1.0f + 0.1f * static_cast<float>((i + round) % 5);
    auto xt = dispatcher::infer_request_get_input_tensor(request, 0);
    auto st = dispatcher::infer_request_get_input_tensor(request, 1);
    std::memcpy(core::tensor_handle_data(xt), xv.data(), xv.size() * sizeof(float));
    std::memcpy(core::tensor_handle_data(st), sv.data(), sv.size() * sizeof(float));
    dispatcher::infer_request_run(request);
    // The outcome of the wait is part of the verdict: a request that did not finish in time is
    // reported as DIFFERENT whatever its numbers are.
    const bool finished = dispatcher::infer_request_wait_for(request, 10000);
    auto out = dispatcher::infer_request_get_output_tensor(request, 0);
    const float* device = static_cast<const float*>(core::tensor_handle_data(out));

    // The handle is kept in a local because `host` points into its tensor and is read until the
    // end of the round.
    const core::tensor_handle expected = host_output(xv, sv);
    const float* host = static_cast<const float*>(core::tensor_handle_data(expected));
    const double worst = largest_difference(device, host);
    const bool equal = finished && worst <= tolerance;
    all_equal = all_equal && equal;
    std::cout << "request " << round << ": out[0..2] device " << device[0] << " " << device[1] << " "
              << device[2] << " | host " << host[0] << " " << host[1] << " " << host[2]
              << " | largest difference " << worst << (equal ? "  equal" : "  DIFFERENT") << "\n";
  }
  // Asynchronous requests: both are started before either is waited for.
  {
    auto a = dispatcher::compiled_model_handle_create_request(compiled);
    auto b = dispatcher::compiled_model_handle_create_request(compiled);
    // The two requests get different x values, so outputs swapped or shared between them would
    // show up against the host's.
    std::vector<float> xa(50, 0.5f), xb(50, -0.25f), sv(27, 2.0f);
    for (auto* r : {&a, &b}) {
      const auto& xv = r == &a ? xa : xb;
      // 200 bytes are the 50 floats of x, and the 108 below are the 27 floats of s.
      std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(*r, 0)), xv.data(),
                  200);
      std::memcpy(core::tensor_handle_data(dispatcher::infer_request_get_input_tensor(*r, 1)), sv.data(),
                  108);
    }
    dispatcher::infer_request_start_async(a);
    dispatcher::infer_request_start_async(b);
    // One flag covers both requests: if either wait fails, both are reported as DIFFERENT.
    const bool done =
        dispatcher::infer_request_wait_for(a, 10000) && dispatcher::infer_request_wait_for(b, 10000);
    for (auto* r : {&a, &b}) {
      auto& xv = r == &a ? xa : xb;
      const core::tensor_handle expected = host_output(xv, sv);
      const float* host = static_cast<const float*>(core::tensor_handle_data(expected));
      const float* device = static_cast<const float*>(
          core::tensor_handle_data(dispatcher::infer_request_get_output_tensor(*r, 0)));
      const double worst = largest_difference(device, host);
      const bool equal = done && worst <= tolerance;
      all_equal = all_equal && equal;
      std::cout << "asynchronous request " << (r == &a ? "a" : "b") << ": out[0] device " << device[0]
                << " | host " << host[0] << " | largest difference " << worst
                << (equal ? "  equal" : "  DIFFERENT") << "\n";
    }
  }
  // With a cache directory the first compile stores the compiled model and the second imports it.
  {
    // The process id keeps programs running at the same time out of each other's directory.
    const std::string name = "inferium_demo_cache_" + std::to_string(::getpid());
    const std::string dir = (std::filesystem::temp_directory_path() / name).string();
    // Process ids are reused, and a directory left by an earlier run could turn the first compile
    // into an import.
    std::filesystem::remove_all(dir);
    core::property_map cached;
    cached.emplace("CACHE_DIR", core::any_value(dir));
    auto timed_compile = [&](dispatcher::compiled_model_handle& out) {
      const auto start = std::chrono::steady_clock::now();
      out = dispatcher->compile_loaded_model(m, "ACC", cached);
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    dispatcher::compiled_model_handle stored, loaded;
    // The order matters: this compile finds an empty cache and fills it, and the next one depends
    // on what it stored.
    const double store_ms = timed_compile(stored);
    const double load_ms = timed_compile(loaded);
    // An imported network is named after the plugin's model counter ("net<n>").
    const std::string loaded_name =
        dispatcher::compiled_model_handle_get_property(loaded, "NETWORK_NAME").as<std::string>();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The model's own name, "small_conv", does not begin with "net" and cannot be mistaken for an
    // imported one.
    const bool was_import = loaded_name.rfind("net", 0) == 0;
    std::vector<float> xv(50), sv(27, 1.5f);
    for (std::size_t i = 0; i < xv.size(); ++i) xv[i] = std::cos(0.2f * static_cast<float>(i));
    // The parameter hides the outer `compiled`, so the lambda runs whichever handle it is given,
    // with the same inputs for both.
    auto run = [&](const dispatcher::compiled_model_handle& compiled) {
      auto request = dispatcher::compiled_model_handle_create_request(compiled);
      auto data = [](const core::tensor_handle& tensor) { return core::tensor_handle_data(tensor); };
      std::memcpy(data(dispatcher::infer_request_get_input_tensor(request, 0)), xv.data(), 200);
      std::memcpy(data(dispatcher::infer_request_get_input_tensor(request, 1)), sv.data(), 108);
      dispatcher::infer_request_run(request);
      dispatcher::infer_request_wait_for(request, 10000);
      const float* out =
          static_cast<const float*>(data(dispatcher::infer_request_get_output_tensor(request, 0)));
      // The 27 floats are copied out because the request is local to the lambda and ends with it.
      return std::vector<float>(out, out + 27);
    };
    // No tolerance here: both sides come from the device, and importing the stored model is
    // expected to give the very same floats.
    const bool same = run(stored) == run(loaded);
    all_equal = all_equal && was_import && same;
    std::cout << "cache: first compile " << store_ms << " ms (stored), second " << load_ms << " ms ("
              << (was_import ? "imported" : "NOT imported") << "), outputs " << (same ? "equal" : "DIFFERENT")
              << "\n";
    std::filesystem::remove_all(dir);
  }
  std::cout << (all_equal ? "ACC outputs equal the host evaluation within 1e-5\n"
                          : "ACC outputs differ from the host\n");
  return all_equal ? 0 : 1;
}
