#include "inferium/transformations/steps/older_op_set_form.hpp"

#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/pooling/average_pool_op_v1.hpp"
#include "inferium/ops/pooling/average_pool_op_v14.hpp"
#include "inferium/ops/pooling/max_pool_op.hpp"

namespace inferium::transformations {

namespace {

// The older form of a node of a later set, or null when it has none the node's attributes fit.
graph::node_ptr older_form(const graph::node_ptr& node) {
  if (auto* pool = dynamic_cast<const ops::average_pool_op_v14*>(node.get())) {
    if (pool->windowed_op_rounding_mode() == ops::pool_rounding_type::ceil_trunc) return nullptr;
    return std::make_shared<ops::average_pool_op_v1>(
        graph::output_port(node->input_source_node(0), node->input_source(0).index()),
        pool->windowed_op_strides(), pool->windowed_op_begin_pads(), pool->windowed_op_end_pads(),
        pool->window_sizes(), pool->windowed_op_flag(), pool->windowed_op_rounding_mode(),
        pool->windowed_op_padding_mode());
  }
  if (auto* pool = dynamic_cast<const ops::indexed_max_pool_v2_op*>(node.get())) {
    if (pool->rounding_type() == ops::pool_rounding_type::ceil_trunc) return nullptr;
    return std::make_shared<ops::indexed_max_pool_op>(
        graph::output_port(node->input_source_node(0), node->input_source(0).index()), pool->strides(),
        pool->pool_get_dilations(), pool->pads_begin(), pool->pads_end(), pool->kernel(),
        pool->rounding_type(), pool->get_padding_mode(), pool->pool_get_index_element_type(),
        pool->pool_get_axis());
  }
  return nullptr;
}

}  // namespace

bool older_op_set_form_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  bool changed = false;
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    graph::node_ptr older = older_form(node);
    if (!older) continue;
    // The older node stands in the model under the node's name and with its runtime attributes;
    // the outputs' attributes move with the replacement of the outputs.
    graph::replace_node(node, older);
    older->set_given_name(node->given_name());
    graph::copy_runtime_attributes_node_to_node(node, older);
    changed = true;
  }
  return changed;
}

}  // namespace inferium::transformations
