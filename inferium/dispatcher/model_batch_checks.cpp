/*
 * Decides whether a model can go through the batching device, and prepares the copy that does. The
 * ability check marks batch dimensions with symbols on a clone and then reads its verdict off the
 * marked input shapes, so the marking step has to run before the shapes are looked at. The check
 * and the affinity copy recognise separable outputs in the same way, looking back from the graph
 * result through at most one conversion.
 */
#include "inferium/dispatcher/model_batch_checks.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"
#include "inferium/transformations/framework/two_sequence_step.hpp"

namespace inferium::dispatcher {

namespace {

// The node the result reads, looking through one element-type conversion; `conversion` receives
// the conversion when there is one.
graph::node_ptr producer_behind_conversion(const graph::result_node& result, graph::node_ptr& conversion) {
  graph::node_ptr node = result.input_source_node(0);
  conversion = nullptr;
  if (node && ops::is_element_type_conversion_op(node)) {
    conversion = node;
    node = node->input_source_node(0);
  }
  return node;
}

}  // namespace

bool batch_finding_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  if (!enabled_) return false;
  bool changed = false;
  for (const auto& parameter : m->parameters()) {
    core::partial_shape shape = parameter->declared_shape();
    if (!core::partial_shape_rank_is_static(shape)) continue;
    const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
    if (rank == 0) continue;
    std::int64_t index = -1;
    const core::layout layout = parameter->layout();
    if (!core::layout_is_default(layout) && core::layout_has(layout, "N")) {
      index = core::layout_index_of(layout, "N");
      // A layout may count N from the end: with rank 4, index -1 becomes 3. An index that is still
      // outside the shape, such as -5 + 4 = -1, is dropped by the range test below.
      if (index < 0) index += rank;
    } else if (!strict_) {
      index = 0;
    }
    if (index < 0 || index >= rank) continue;
    core::dimension& dimension = core::partial_shape_at_mutable(shape, index);
    if (core::dimension_has_symbol(dimension)) continue;
    core::dimension_set_symbol(dimension, std::make_shared<core::symbol_node>());
    // The symbol was set in a local copy of the shape, so it has to be declared on the input
    // again. The validation then brings it into the output shape, which model_batch_ability reads.
    parameter->set_declared_shape(shape);
    parameter->run_validation();
    changed = true;
  }
  return changed;
}

bool is_separable_output_node(const graph::node_base& node) {
  // Compares the type name as text; a node whose type has no name counts as not separable.
  const char* name = node.node_type_info().name;
  return name != nullptr && std::strcmp(name, separable_output_type_name) == 0;
}

batch_ability model_batch_ability(const std::shared_ptr<graph::model>& model, const std::string&,
                                  bool strict) {
  INFERIUM_CHECK(model != nullptr, "the batch check needs a model");
  std::shared_ptr<graph::model> clone = graph::model_clone(*model);
  transformations::step_sequence sequence;
  transformations::register_step<transformations::builtin_model_step_a>(sequence);
  transformations::register_step<batch_finding_step>(sequence, strict, true);
  transformations::run_step_sequence(sequence, clone);

  bool batched = false;
  for (const auto& parameter : clone->parameters()) {
    const core::partial_shape& shape = parameter->output_partial_shape(0);
    if (!core::partial_shape_is_static(shape)) return 0;
    const std::vector<core::dimension>& dimensions = core::partial_shape_dimensions(shape);
    // A marked first dimension must be 1: {1, 3, 224, 224} counts as batched, {4, 3, 224, 224}
    // ends with 0. A mark on a later dimension, as when the layout puts N last, ends with 0 as
    // well. An input without a mark passes but does not make the model batched.
    if (!dimensions.empty() && core::dimension_has_symbol(dimensions[0])) {
      if (parameter->single_output_static_shape()[0] != 1) return 0;
      batched = true;
    } else {
      for (std::size_t i = 1; i < dimensions.size(); ++i)
        if (core::dimension_has_symbol(dimensions[i])) return 0;
    }
  }
  if (clone->parameters().empty() || !batched) return 0;
  // Looks at the given model, not at the clone that the steps have changed.
  return model_has_separable_outputs(model) ? 2 : 1;
}

bool model_has_separable_outputs(const std::shared_ptr<graph::model>& model) {
  bool found = false;
  for (const auto& result : model->results()) {
    graph::node_ptr conversion;
    graph::node_ptr node = producer_behind_conversion(*result, conversion);
    if (node && is_separable_output_node(*node)) found = true;
  }
  return found;
}

std::shared_ptr<graph::model> apply_batch_affinity(const std::shared_ptr<graph::model>& model,
                                                   const std::string& device) {
  INFERIUM_CHECK(model != nullptr, "the batch affinity needs a model");
  std::shared_ptr<graph::model> clone = graph::model_clone(*model);
  // The default goes on first because the loop below overwrites it for the separable outputs; in
  // the other order the device text would be lost.
  for (const graph::node_ptr& node : clone->nodes())
    node->attributes()[affinity_key] = core::any_value(std::string(default_affinity_text));
  for (const auto& result : clone->results()) {
    graph::node_ptr conversion;
    graph::node_ptr node = producer_behind_conversion(*result, conversion);
    if (!node || !is_separable_output_node(*node)) continue;
    result->attributes()[affinity_key] = core::any_value(device);
    node->attributes()[affinity_key] = core::any_value(device);
    if (conversion) conversion->attributes()[affinity_key] = core::any_value(device);
  }
  return clone;
}

}  // namespace inferium::dispatcher
