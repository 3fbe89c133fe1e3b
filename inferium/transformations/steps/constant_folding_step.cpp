/*
 * Replaces values that can be computed ahead of time by constants. A preparing pass records input
 * element types, marks each node as foldable or not and swaps in constants for values already
 * known from their bounds. The main pass then visits the nodes in model order, folds what it can
 * and moves the readers of each folded output to its replacement. Once something has changed, the
 * nodes visited later are validated again, and inputs whose element type drifted from the recorded
 * one get a folded conversion.
 */
#include "inferium/transformations/steps/constant_folding_step.hpp"

#include <deque>
#include <unordered_set>
#include <sstream>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/framework/type_promotion.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/graph/node_class_tests.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* folded_despite_marker_message = "A node whose folding is disabled was folded: ";
constexpr const char* folded_output_count_message =
    "Folding gave another number of outputs than the node has: ";

std::string description_of(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

// Node inputs hand out their sources as const ports; replacing uses or rewiring needs a mutable
// one on the same node and output index.
graph::output_port mutable_port(const graph::const_output_port& port) {
  return graph::output_port(std::const_pointer_cast<graph::node_base>(port.node_shared()), port.index());
}

graph::output_port_list input_sources_of(const graph::node_base& node) {
  graph::output_port_list sources;
  sources.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i)
    sources.push_back(mutable_port(node.input_source(i)));
  return sources;
}

bool foldable_by_class(const graph::node_ptr& node) {
  // Comes first, so a shape reading operation is foldable whatever its inputs and the tests below
  // would say.
  if (graph::is_shape_reading_op(*node)) return true;
  if (node_class_test_b(node) || node_class_test_c(node) || node_class_test_d(node)) return false;
  if (node->node_type_info().is_castable(ops::fold_excluded_op_type_info())) return false;
  const graph::output_port_list sources = input_sources_of(*node);
  const bool foldable = graph::inputs_foldable(sources.begin(), sources.end());
  // Besides answering, this merges the inputs' runtime attributes into a foldable node.
  if (foldable && node->input_count() > 0) merge_input_runtime_attributes(node);
  return foldable;
}

// Replaces the inputs, reached backwards from the model's outputs, whose value is known exactly.
bool replace_known_inputs(const std::shared_ptr<graph::model>& m) {
  std::deque<graph::node_ptr> work;
  for (const auto& result : m->results()) work.push_back(result);
  for (const auto& sink : m->sinks()) work.push_back(sink);
  std::unordered_set<const graph::node_base*> visited;
  bool replaced = false;
  while (!work.empty()) {
    const graph::node_ptr node = work.front();
    work.pop_front();
    if (visited.count(node.get()) != 0 || graph::is_constant_node(node)) continue;
    visited.insert(node.get());
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      const graph::output_port port = mutable_port(node->input_source(i));
      const graph::node_ptr& source = port.node_shared();
      // A source that is not foldable, or whose bounds are not one shared value, is kept and
      // searched further up. Pushing to the front makes the walk depth first.
      if (!graph::port_foldable(port)) {
        work.push_front(source);
        continue;
      }
      const graph::tensor_descriptor& d = port.descriptor();
      if (!d.bounds_share_data()) {
        work.push_front(source);
        continue;
      }
      if (graph::is_constant_node(source)) continue;
      // Lower and upper bound share their data here, so the lower value is the exact value. The
      // source is not queued, so this path stops at the new constant.
      auto constant = std::make_shared<graph::constant_node>(d.lower_value());
      constant->set_given_name(graph::folded_output_name(*source, source->output_count(), port.index()));
      // Moves all readers of the port, not just the input being looked at.
      port.replace_uses(constant->output_port(0));
      graph::copy_runtime_attributes_node_to_node(source, constant);
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace

void merge_input_runtime_attributes(const graph::node_ptr& node) {
  if (graph::is_shape_reading_op(*node)) return;
  // The node itself is in the list too, so its own attributes take part in the merge along with
  // those of its inputs.
  graph::node_list_view nodes = {node};
  for (std::uint64_t i = 0; i < node->input_count(); ++i) nodes.push_back(node->input_source_node(i));
  graph::copy_runtime_attributes_from_node_list(nodes, node);
}

bool prepare_constant_folding(const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    const bool disabled = graph::is_constant_folding_disabled(node.get());
    // Recorded even for nodes with folding disabled, since their inputs may still be replaced by
    // constants of another type.
    ops::save_input_element_types(*node);
    bool foldable = false;
    if (!disabled) {
      if (ops::node_needs_promoted_evaluation(*node)) graph::add_promoted_folding_attribute(*node);
      foldable = foldable_by_class(node);
    }
    graph::set_foldable_flag(*node, foldable);
  }
  // Runs last, when each node already has its foldable flag.
  return replace_known_inputs(m);
}

bool restore_recorded_input_types(graph::node_base& node) {
  // For a conversion, only the record of its first input is dropped; no further conversion is put
  // in front of it.
  if (dynamic_cast<const ops::element_type_conversion_op*>(&node) != nullptr) {
    if (node.input_count() > 0) ops::remove_input_saved_element_type(node.input_port(0));
    return false;
  }
  bool restored = false;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::input_port port = node.input_port(i);
    if (!ops::input_has_saved_element_type(port)) continue;
    const core::element_type recorded = ops::input_saved_element_type(port);
    // Removed before the types are compared, so a record is used at most once and a second call on
    // the node finds nothing to restore.
    ops::remove_input_saved_element_type(port);
    if (recorded == node.input_element_type(i)) continue;
    const graph::output_port source = mutable_port(node.input_source(i));
    auto conversion = ops::make_element_type_conversion_op(source, recorded);
    graph::output_port_list folded(1);
    // The conversion is folded at once and never enters the graph. The source must therefore be
    // foldable here, or the check fails.
    const bool converted = conversion->fold_constants(folded, {source});
    INFERIUM_CHECK(converted);
    // Must come before set_source: afterwards the input's source would be the new node itself and
    // the old name would be out of reach.
    folded[0].node()->set_given_name(node.input_source_node_ptr(i)->given_name());
    port.set_source(folded[0]);
    restored = true;
  }
  return restored;
}

bool constant_folding_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  bool changed = prepare_constant_folding(m);
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    const graph::output_port_list sources = input_sources_of(*node);
    if (!node->can_fold_constants(sources)) {
      // An operation with bodies folds each body by a full run of the step, in body order.
      if (const ops::multi_body_op_base* owner = ops::as_multi_body_op(node.get())) {
        for (std::uint64_t b = 0; b < owner->multi_body_op_body_count(); ++b) {
          const ops::body_model_ptr& body = owner->multi_body_op_body(b);
          // The body runs on the left of the or, so an earlier change cannot short-circuit it
          // away.
          if (body) changed = run_on_model(body) || changed;
        }
      }
      // The restore stands first for the same reason: it has to happen even when changed is
      // already true. With an earlier change, the node is validated even if nothing was restored.
      if (restore_recorded_input_types(*node) || changed) {
        changed = true;
        node->run_validation();
      }
      continue;
    }
    // Either the node itself or a clone with promoted inputs that is used only to compute the
    // values; the graph keeps the node, and its ports are the ones replaced below.
    graph::node_ptr folding = node;
    if (graph::has_promoted_folding_attribute(*node)) {
      graph::remove_promoted_folding_attribute(*node);
      folding = ops::clone_node_with_promoted_inputs(*node, sources);
      if (changed) folding->run_validation();
    } else if (restore_recorded_input_types(*node) || changed) {
      changed = true;
      node->run_validation();
    }
    graph::output_port_list outputs(folding->output_count());
    if (!folding->fold_constants(outputs, input_sources_of(*folding))) {
      // Matters for the promoted path, where the recorded types have not been restored yet. On the
      // other path the records are already used up and this returns false.
      if (restore_recorded_input_types(*node)) {
        node->run_validation();
        changed = true;
      }
      continue;
    }
    INFERIUM_CHECK(!graph::is_constant_folding_disabled(node.get()), folded_despite_marker_message,
                   description_of(*folding));
    INFERIUM_CHECK(outputs.size() == folding->output_count(), folded_output_count_message,
                   description_of(*folding));
    for (std::uint64_t i = 0; i < outputs.size(); ++i) {
      const graph::output_port port = node->output_port(i);
      const graph::output_port& replacement = outputs[i];
      // An empty entry means this output got no replacement, and a port equal to its replacement
      // has nothing to move; both keep their readers.
      if (replacement.empty() || port == replacement) continue;
      replacement.node()->set_given_name(graph::folded_output_name(*node, outputs.size(), i));
      port.replace_uses(replacement);
      // The inputs' attributes go into the node first, so that the copy below carries them on to
      // the replacement.
      merge_input_runtime_attributes(node);
      graph::copy_runtime_attributes_node_to_node(node, replacement.node_shared());
      changed = true;
    }
  }
  return changed;
}

}  // namespace inferium::transformations
