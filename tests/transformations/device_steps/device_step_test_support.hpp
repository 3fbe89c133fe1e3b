/*
 * Header-only builders for the graphs under test: leaf nodes come from `input` and `constant`,
 * `out` picks the port that other nodes are wired to, and `model_of` closes the graph with result
 * nodes. The functions are inline so that several test sources can include the header without
 * duplicate definitions at link time.
 */
#pragma once
// Small graphs for the device rewrite step tests: typed model inputs and constants, and a model
// over result nodes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"

namespace inferium::transformations::device_test {

inline std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

inline graph::node_ptr constant(core::element_type type, const core::static_shape& shape,
                                const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values);
}

inline graph::output_port out(const graph::node_ptr& node) { return node->output_port(0); }

// Result i reads port 0 of outputs[i], so the order is kept and further output ports are not
// covered.
inline std::shared_ptr<graph::model> model_of(const graph::node_list& outputs,
                                              const graph::parameter_list& inputs) {
  graph::node_list results;
  for (const auto& node : outputs) results.push_back(graph::make_result_node(out(node)));
  return graph::model::construct_from_outputs(results, inputs);
}

}  // namespace inferium::transformations::device_test
