#pragma once
// Small models for the layer-graph tests, built from the engine's own operations: graph inputs,
// constants, additions (one layer each), conversions, less-than, select and results. Every node
// gets a given name so that tests can find it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/grouping_context.hpp"

namespace inferium::transformations::layer_testing {

using node = graph::node_ptr;

// Collects the nodes of one model under test, by name.
class model_builder {
 public:
  node input(const std::string& name, core::element_type type = core::element_type_f32) {
    auto n = graph::make_graph_input_node(type, core::partial_shape_from_text("[2,3]"));
    parameters_.push_back(n);
    return named(n, name);
  }
  node constant(const std::string& name, core::element_type type = core::element_type_f32) {
    return named(graph::make_constant_node_from_values<std::int32_t>(type, {2, 3}, {1}), name);
  }
  node add(const node& a, const node& b, const std::string& name) {
    return named(ops::make_element_wise_add_op(a->output_port(0), b->output_port(0)), name);
  }
  node multiply(const node& a, const node& b, const std::string& name) {
    return named(ops::make_multiply_op(a->output_port(0), b->output_port(0)), name);
  }
  node convert(const node& a, core::element_type type, const std::string& name) {
    return named(ops::make_element_type_conversion_op(a->output_port(0), type), name);
  }
  node less(const node& a, const node& b, const std::string& name) {
    return named(ops::make_less_op(a->output_port(0), b->output_port(0)), name);
  }
  node select(const node& c, const node& a, const node& b, const std::string& name) {
    return named(ops::make_select_op(c->output_port(0), a->output_port(0), b->output_port(0)), name);
  }
  node result(const node& a, const std::string& name) {
    auto r = graph::make_result_node(a->output_port(0));
    results_.push_back(r);
    return named(r, name);
  }
  std::shared_ptr<graph::model> build() {
    return graph::model::construct_results_parameters(results_, parameters_);
  }
  const node& operator[](const std::string& name) const { return nodes_.at(name); }

 private:
  node named(const node& n, const std::string& name) {
    n->set_given_name(name);
    nodes_[name] = n;
    return n;
  }

  graph::parameter_list parameters_;
  graph::result_list results_;
  std::map<std::string, node> nodes_;
};

// A context over the model, owned by a shared pointer.
inline std::shared_ptr<grouping_context> context_for(const std::shared_ptr<graph::model>& model,
                                                     std::uint64_t min_nodes = 0) {
  auto context = make_grouping_context(model);
  grouping_settings settings;
  settings.min_nodes = min_nodes;
  context->set_grouping_settings(settings);
  return context;
}

// The layers of the context's graph in pass order.
inline std::vector<layer_ptr> layers_in_order(grouping_context& context) {
  std::vector<layer_ptr> layers;
  for (const graph_node_ref& v : graph_nodes_in_order(*context.graph())) {
    layers.push_back(layer_of_vertex(*context.graph(), v));
  }
  return layers;
}

// The given names of a node set, sorted.
inline std::vector<std::string> names_of(const model_node_set& nodes) {
  std::vector<std::string> names;
  for (const auto& n : nodes) names.push_back(n->given_name());
  std::sort(names.begin(), names.end());
  return names;
}

// Member names of every layer, layers in pass order.
inline std::vector<std::vector<std::string>> member_names(grouping_context& context) {
  std::vector<std::vector<std::string>> result;
  for (const layer_ptr& layer : layers_in_order(context)) result.push_back(names_of(layer->members()));
  return result;
}

}  // namespace inferium::transformations::layer_testing
