#pragma once
// Small builders for the simplification step tests: fresh symbols and shapes labelled with them,
// typed constants, models over graph inputs,
// running one pattern step (or a whole sweep) on a model, and evaluating a model on the host with
// deterministic input values.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "tests/support/host_test_ops.hpp"
#include "tests/support/rewrite_test_nodes.hpp"

namespace inferium::transformations::simplification_test {

// A fresh symbol, equal to no other.
inline core::symbol_ref fresh() { return std::make_shared<core::symbol_node>(); }

// The shape of the text with the symbols given to its dynamic dimensions, in order.
inline core::partial_shape labelled(const char* text, const std::vector<core::symbol_ref>& symbols) {
  core::partial_shape shape = core::partial_shape_from_text(text);
  if (!core::partial_shape_rank_is_static(shape)) return shape;
  std::size_t next = 0;
  for (std::size_t i = 0; i < core::partial_shape_static_rank(shape); ++i) {
    core::dimension& d = core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(i));
    if (core::dimension_is_dynamic(d) && next < symbols.size())
      core::dimension_set_symbol(d, symbols[next++]);
  }
  return shape;
}

inline graph::output_port constant_port(const std::vector<std::int64_t>& values,
                                        const core::static_shape& shape,
                                        core::element_type type = core::element_type_i64) {
  return std::make_shared<graph::constant_node>(type, shape, values)->output_port(0);
}
inline graph::output_port vector_port(const std::vector<std::int64_t>& values,
                                      core::element_type type = core::element_type_i64) {
  return constant_port(values, {values.size()}, type);
}
inline graph::output_port scalar_port(std::int64_t value, core::element_type type = core::element_type_i64) {
  return constant_port({value}, {}, type);
}
inline graph::output_port f32_constant(const std::vector<float>& values, const core::static_shape& shape) {
  return std::make_shared<graph::constant_node>(core::element_type_f32, shape, values)->output_port(0);
}

// A model with one result per port over the inputs.
inline std::shared_ptr<graph::model> model_of(const graph::output_port_list& outputs,
                                              const graph::parameter_list& inputs) {
  graph::node_list results;
  for (const auto& port : outputs) results.push_back(graph::make_result_node(port));
  return graph::model::construct_from_outputs(results, inputs);
}

// The source of the first input of result i.
inline graph::node_ptr result_source(const std::shared_ptr<graph::model>& m, std::size_t i) {
  return m->results().at(i)->input_source_node(0);
}

template <typename Step>
bool run_step(const std::shared_ptr<graph::model>& m) {
  rewrite_sweep sweep({std::make_shared<Step>()});
  return sweep.run_on_model(m);
}

// Input i holds the values 1, 2, 3, ... scaled by (i + 1), with alternating signs.
inline std::vector<core::tensor_handle> sample_inputs(const graph::parameter_list& inputs) {
  std::vector<core::tensor_handle> tensors;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const core::static_shape shape = core::partial_shape_to_lengths(inputs[i]->output_partial_shape(0));
    std::uint64_t count = 1;
    for (std::uint64_t d : shape) count *= d;
    std::vector<float> values(count);
    for (std::uint64_t k = 0; k < count; ++k) {
      values[k] = static_cast<float>((k + 1) * (i + 1)) * (k % 2 == 0 ? 1.0f : -0.5f);
    }
    tensors.push_back(testing::make_f32_tensor(shape, values));
  }
  return tensors;
}

inline std::vector<std::vector<float>> evaluate(const std::shared_ptr<graph::model>& m,
                                                const graph::parameter_list& inputs) {
  graph::tensor_list outputs(m->results().size());
  core::property_map context;
  graph::model_evaluate(*m, outputs, sample_inputs(inputs), context);
  std::vector<std::vector<float>> values;
  for (const auto& t : outputs) values.push_back(testing::read_f32(t));
  return values;
}

}  // namespace inferium::transformations::simplification_test
