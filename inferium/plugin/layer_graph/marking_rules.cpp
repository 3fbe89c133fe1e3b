/*
 * Applies the label rules and the name rules of a grouping context to its layers. Both entry
 * points walk their rule list once: an op-type rule writes to the matching layers at once, while a
 * pattern rule only adds a pass to a local sweep. That sweep runs on the model after the loop, so
 * a pattern rule listed before an op-type rule still takes effect after it. The passes get the
 * context as a shared pointer, through which they reach the same layers.
 */
#include "inferium/plugin/layer_graph/marking_rules.hpp"

#include <memory>

#include "inferium/plugin/layer_graph/fixed_type_entry.hpp"
#include "inferium/plugin/layer_graph/grouping_keys.hpp"
#include "inferium/plugin/layer_graph/marking_passes.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::transformations {

namespace {

// Applies an op-type rule to every layer (each holding one node) whose node has the target type.
template <typename Write>
void apply_op_type_rule(grouping_context& context, const marking_rule& rule, Write write) {
  pass_graph& graph = *context.graph();
  for (const graph_node_ref& vertex : graph_nodes_in_order(graph)) {
    const layer_ptr layer = layer_of_vertex(graph, vertex);
    // The target must equal the whole type name, case included; a target that equals no node's
    // type name changes nothing.
    if (layer->single_member()->type_name() == rule.target) write(*layer, rule.value);
  }
}

// The context as a shared pointer (std::bad_weak_ptr when it is not owned by one).
std::shared_ptr<grouping_context> locked(grouping_context& context) { return context.shared_from_this(); }

// Builds the pass with the rule's value and gives it the sweep's settings before it joins the step
// list. Passes stand in the list in rule order, and two rules with the same target add two passes,
// each with its own value.
template <typename Pass>
void add_pass(rewrite_sweep& sweep, grouping_context& context, const marking_rule& rule) {
  auto pass = std::make_shared<Pass>(locked(context), rule.value);
  pass->adopt_settings(sweep.settings());
  sweep.steps().push_back(pass);
}

// Adds the naming pass that the target names; false for an unknown target.
bool add_naming_pass(rewrite_sweep& sweep, grouping_context& context, const marking_rule& rule) {
  const std::string_view target = rule.target;
  if (target == norm_pattern_target) {
    add_pass<scaled_norm_naming_pass>(sweep, context, rule);
  } else if (target == divided_norm_pattern_target) {
    add_pass<divided_norm_naming_pass>(sweep, context, rule);
  } else if (target == asymmetric_weight_pattern_target) {
    add_pass<asymmetric_weight_naming_pass>(sweep, context, rule);
  } else if (target == grouped_asymmetric_weight_pattern_target) {
    add_pass<grouped_asymmetric_weight_naming_pass>(sweep, context, rule);
  } else if (target == symmetric_weight_pattern_target) {
    add_pass<symmetric_weight_naming_pass>(sweep, context, rule);
  } else if (target == grouped_symmetric_weight_pattern_target) {
    add_pass<grouped_symmetric_weight_naming_pass>(sweep, context, rule);
  } else if (target == windowed_weight_pattern_target) {
    rewrite_sweep_add_step<windowed_weight_naming_pass>(sweep, locked(context), rule.value);
  } else if (target == output_matmul_pattern_target) {
    rewrite_sweep_add_step<output_matmul_naming_pass>(sweep, locked(context), rule.value);
  } else {
    // Nothing has been added to the sweep at this point, so the caller leaves its flag as it was.
    return false;
  }
  return true;
}

}  // namespace

void apply_label_rules(grouping_context& context) {
  INFERIUM_TRACE(3, label_rules_begin_text);
  plugin::trace_indent_guard indent;
  rewrite_sweep sweep;
  bool added = false;
  for (const marking_rule& rule : context.label_rules()) {
    if (rule.kind == op_type_rule) {
      // The label is written during the loop, before any pattern pass of this list has run.
      apply_op_type_rule(context, rule,
                         [](layer_record& layer, const std::string& v) { layer.add_label(v); });
    } else if (rule.kind == pattern_rule) {
      if (rule.target == norm_pattern_target) {
        add_pass<norm_label_pass>(sweep, context, rule);
        added = true;
      } else {
        INFERIUM_TRACE(2, unknown_label_pattern_text, unknown_label_pattern_target_text, rule.target,
                       unknown_label_pattern_suffix);
      }
    }
  }
  // A list without a known pattern skips the walk over the model altogether.
  if (added) run_rewrite_sweep_on_model(sweep, context.model());
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

// Same two stages as for labels, but a name is set rather than added, so order matters more: with
// a pattern rule first and an op-type rule second, the pattern pass still writes last.
void apply_name_rules(grouping_context& context) {
  INFERIUM_TRACE(3, name_rules_begin_text);
  plugin::trace_indent_guard indent;
  rewrite_sweep sweep;
  bool added = false;
  for (const marking_rule& rule : context.name_rules()) {
    if (rule.kind == op_type_rule) {
      apply_op_type_rule(context, rule, [](layer_record& layer, const std::string& v) { layer.set_name(v); });
    } else if (rule.kind == pattern_rule) {
      if (add_naming_pass(sweep, context, rule)) added = true;
    }
  }
  if (added) run_rewrite_sweep_on_model(sweep, context.model());
  INFERIUM_TRACE(3, plugin::trace_section_end_text);
}

}  // namespace inferium::transformations
