/*
 * Lets a test build a graph from ports, apply a single rewrite step to it and compare its numeric
 * results before and after. model_of gives the model its outputs, run_step changes that model in
 * place and returns what the sweep reports, and evaluate derives its input values from shape and
 * position alone. Two evaluate calls with the same input list therefore differ only if the model
 * computes something else.
 */
#pragma once
// Builders for the first rewrite step tests: integer constants, models over graph inputs, running
// one pattern step on a model and evaluating a model on the host with fixed input values.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "tests/support/host_test_ops.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations::first_rewrites_test {

// Values are given as 64-bit integers whatever the element type, f32 included. Each call makes a
// new node, so two calls with equal values are still two different sources in the graph.
inline graph::output_port int_constant(const std::vector<std::int64_t>& values,
                                       const core::static_shape& shape,
                                       core::element_type type = core::element_type_i64) {
  return std::make_shared<graph::constant_node>(type, shape, values)->output_port(0);
}
inline graph::output_port int_vector(const std::vector<std::int64_t>& values,
                                     core::element_type type = core::element_type_i64) {
  return int_constant(values, {values.size()}, type);
}
inline graph::output_port f32_constant(const std::vector<float>& values, const core::static_shape& shape) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values)->output_port(0);
}
// Values k * 0.25 - 1 for k = 0, 1, ...
inline std::vector<float> ramp(std::size_t count) {
  std::vector<float> v(count);
  // Quarter steps are exact in binary floating point at the small counts used, so results can be
  // compared with ==. ramp(4) is -1, -0.75, -0.5, -0.25.
  for (std::size_t k = 0; k < count; ++k) v[k] = static_cast<float>(k) * 0.25f - 1.0f;
  return v;
}

// The values of the constant behind input i of the node.
inline std::vector<std::int64_t> input_values(const graph::node_ptr& node, std::uint64_t i) {
  auto constant = std::dynamic_pointer_cast<graph::constant_node>(node->input_source_node(i));
  // A fatal ASSERT cannot be used in a function that returns a value. The failure is recorded
  // here, and the empty list keeps the caller running without dereferencing null.
  EXPECT_NE(constant, nullptr);
  if (constant == nullptr) return {};
  return graph::constant_values_as_vector<std::int64_t>(*constant);
}

inline std::shared_ptr<graph::model> model_of(const graph::output_port_list& outputs,
                                              const graph::parameter_list& inputs) {
  graph::node_list results;
  for (const auto& port : outputs) results.push_back(graph::make_result_node(port));
  return graph::model::construct_from_outputs(results, inputs);
}

template <typename Step>
bool run_step(const std::shared_ptr<graph::model>& m) {
  // Step must be default constructible; each call gets a new step and a new sweep, so nothing
  // carries over from an earlier run.
  rewrite_sweep sweep({std::make_shared<Step>()});
  return sweep.run_on_model(m);
}

// Input i holds ramp values scaled by i + 1.
inline std::vector<std::vector<float>> evaluate(const std::shared_ptr<graph::model>& m,
                                                const graph::parameter_list& inputs) {
  std::vector<core::tensor_handle> tensors;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The inputs need fully static shapes, because the element count is the product of the
    // lengths: [2,3] gives 6.
    const core::static_shape shape = core::partial_shape_to_lengths(inputs[i]->output_partial_shape(0));
    std::uint64_t count = 1;
    for (std::uint64_t d : shape) count *= d;
    std::vector<float> values = ramp(count);
    // Inputs of equal shape get different values, so reading the wrong one changes the result.
    for (float& v : values) v *= static_cast<float>(i + 1);
    tensors.push_back(testing::make_f32_tensor(shape, values));
  }
  // One slot for each model result; the slots are read back as f32, so the results must have that
  // type.
  graph::tensor_list outputs(m->results().size());
  core::property_map context;
  graph::model_evaluate(*m, outputs, tensors, context);
  std::vector<std::vector<float>> values;
  for (const auto& t : outputs) values.push_back(testing::read_f32(t));
  return values;
}

}  // namespace inferium::transformations::first_rewrites_test
