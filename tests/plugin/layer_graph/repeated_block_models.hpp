#pragma once
// Models of repeated blocks for the grouping tests: `blocks` parallel blocks, each a chain of
// `length` additions from its own graph input to its own result. The addition at position j reads a
// constant of rank j + 3, so the position shows in the node's shape and alike positions of
// different blocks have equal signatures while the positions of one block differ.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/plugin/layer_graph/grouping_context.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"

namespace inferium::transformations::layer_testing {

inline std::string block_node_name(std::size_t block, std::size_t position) {
  return "b" + std::to_string(block) + "_n" + std::to_string(position);
}

inline std::shared_ptr<graph::model> repeated_block_model(std::size_t blocks, std::size_t length) {
  graph::parameter_list inputs;
  graph::result_list results;
  for (std::size_t b = 0; b < blocks; ++b) {
    auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
    x->set_given_name("x" + std::to_string(b));
    inputs.push_back(x);
    graph::node_ptr last = x;
    for (std::size_t j = 0; j < length; ++j) {
      core::static_shape shape(j + 1, 1);
      shape.push_back(2);
      shape.push_back(3);
      auto c = graph::make_constant_node_from_values<std::int32_t>(core::element_type_f32, shape, {1});
      c->set_given_name("c" + std::to_string(b) + "_" + std::to_string(j));
      auto add = ops::make_element_wise_add_op(last->output_port(0), c->output_port(0));
      add->set_given_name(block_node_name(b, j));
      last = add;
    }
    auto r = graph::make_result_node(last->output_port(0));
    r->set_given_name("out" + std::to_string(b));
    results.push_back(r);
  }
  return graph::model::construct_results_parameters(results, inputs);
}

// A context over the model with its layer graph built and the thresholds set.
inline std::shared_ptr<grouping_context> grouping_run(const std::shared_ptr<graph::model>& model,
                                                      std::uint64_t min_nodes, std::uint64_t min_repeats,
                                                      std::uint64_t min_layer_size) {
  auto context = make_grouping_context(model);
  build_layer_graph(*context);
  grouping_settings settings;
  settings.min_nodes = min_nodes;
  settings.min_repeats = min_repeats;
  settings.min_layer_size = min_layer_size;
  context->set_grouping_settings(settings);
  return context;
}

// The name sets that a repeated group of `blocks` blocks of `length` positions must record.
inline std::set<std::set<std::string>> expected_position_names(std::size_t blocks, std::size_t length) {
  std::set<std::set<std::string>> expected;
  for (std::size_t j = 0; j < length; ++j) {
    std::set<std::string> names;
    for (std::size_t b = 0; b < blocks; ++b) names.insert(block_node_name(b, j));
    expected.insert(names);
  }
  return expected;
}

}  // namespace inferium::transformations::layer_testing
