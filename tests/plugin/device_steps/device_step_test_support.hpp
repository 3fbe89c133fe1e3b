/*
 * Lets a test write a graph as nested calls: nodes travel as node_ptr, out() turns one into the
 * port that the next op builder takes, and model_of closes the graph. The helpers keep no state,
 * so each call builds new nodes.
 */
#pragma once
// Small graphs for the device rewrite step tests: short names of the element types, typed model
// inputs and constants, a model over result nodes and the text form of a static shape.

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

constexpr core::element_type i4 = core::element_type_i4;
constexpr core::element_type u4 = core::element_type_u4;
constexpr core::element_type i8 = core::element_type_i8;
constexpr core::element_type u8 = core::element_type_u8;
constexpr core::element_type i16 = core::element_type_i16;
constexpr core::element_type i32 = core::element_type_i32;
constexpr core::element_type i64 = core::element_type_i64;
constexpr core::element_type f16 = core::element_type_f16;
constexpr core::element_type f32 = core::element_type_f32;
constexpr core::element_type f64 = core::element_type_f64;

inline std::shared_ptr<graph::graph_input_node> input(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_text(shape));
}

// Values are given as integers even for float types. Callers pass one value per element, or a
// single value for a larger shape, as {8} for a {4, 1} constant; shape {} makes a scalar.
inline graph::node_ptr constant(core::element_type type, const core::static_shape& shape,
                                const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values);
}

inline graph::output_port out(const graph::node_ptr& node) { return node->output_port(0); }

// Adds one result node per entry of outputs, in that order, so results()[i] belongs to outputs[i];
// inputs fixes the parameter order in the same way.
inline std::shared_ptr<graph::model> model_of(const graph::node_list& outputs,
                                              const graph::parameter_list& inputs) {
  graph::node_list results;
  for (const auto& node : outputs) results.push_back(graph::make_result_node(out(node)));
  return graph::model::construct_from_outputs(results, inputs);
}

// "[a,b,...]", the form partial_shape_from_text reads.
inline std::string text_of(const core::static_shape& s) {
  std::string t = "[";
  for (std::size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

}  // namespace inferium::transformations::device_test
