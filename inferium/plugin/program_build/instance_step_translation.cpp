// Step 10 of the first chain: the group's first instance is translated into the shared sub-model,
// and every further instance's step is rewritten to run that sub-model with its own inputs,
// results and constants, each put at the position of its first-instance counterpart.

#include <cstdint>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/model_op_translation.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

// Needs the name map and both match maps complete for this key. The translation of the group comes
// first, because the record it leaves in the program fixes the parameter positions that the
// constants of the further instances are placed by.
void translate_group_instances(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "translating the instances of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  INFERIUM_CHECK(group.instance_models.size() == group.steps.size(), "the group \"", key, "\" has ",
                 group.instance_models.size(), " instance models for ", group.steps.size(), " steps");
  translate_model_ops(context, group);
  const program_step& first = *group.steps.front();
  // Starts at 1: the first step is not rebuilt here and serves as the model for the order of
  // parameters and results.
  for (std::size_t i = 1; i < group.steps.size(); ++i) {
    INFERIUM_CHECK(group.steps[i] != nullptr && group.instance_models[i] != nullptr, "instance ", i,
                   " of group \"", key, "\" has no step or no model");
    program_step& old = *group.steps[i];
    std::swap(old.group_key, old.sub_model_name);
    // The new step is built beside the old one, whose node lists are still read for the
    // reordering. The move at the end replaces the old content, swapped names included.
    program_step made = make_instance_step(old, key);
    reorder_by_matches(old, first.parameters, made.parameters, group.input_matches, true);
    reorder_by_matches(old, first.results, made.results, group.result_matches, false);

    const auto found = context.program.sub_models.find(key);
    if (found == context.program.sub_models.end()) {
      INFERIUM_THROW("the group \"", key, "\" has no sub-model after its translation");
    }
    const sub_model_record& record = found->second;
    INFERIUM_TRACE(5, "constants of instance ", i, " of group \"", key, "\"");
    trace_indent_guard inner;
    INFERIUM_CHECK(record.parameter_count >= record.step_input_count, "the sub-model of group \"", key,
                   "\" has fewer parameters than step inputs");
    // Step inputs come first among the parameters, constants after them. With 5 parameters and 2
    // step inputs there are 3 slots, and position 3 belongs to slot 1.
    const std::uint64_t slots = record.parameter_count - record.step_input_count;
    made.constant_tensors.resize(slots);
    made.constant_sources.resize(slots);
    for (const auto& op : group.instance_models[i]->ordered_nodes()) {
      if (graph::node_class_test_b(op) || graph::node_class_test_a(op) || graph::node_class_test_c(op))
        continue;
      // Positions are recorded under the first instance's op names, so each op is looked up by its
      // representative and the same input index. An op without one raises std::out_of_range.
      const std::string& representative = context.name_map.at(op->given_name());
      for (std::uint64_t j = 0; j < op->input_count(); ++j) {
        const std::shared_ptr<graph::node_base> source = op->input_source_node(j);
        // Only constants outside the group's kept nodes need a slot; other sources are passed over
        // before the position lookup, which throws for an unknown pair.
        if (!graph::node_class_test_a(source) || group.kept_nodes.count(source) != 0) continue;
        const std::uint64_t q = record.input_positions.at({representative, j});
        // A position among the step inputs cannot hold a constant: the instance reads a constant
        // where the first instance reads a graph input.
        if (q < record.step_input_count || q - record.step_input_count >= slots) {
          INFERIUM_THROW("the constant read by ", op->given_name(), " input ", j, " of group \"", key,
                         "\" has no constant position in the sub-model (position ", q, ")");
        }
        // Stores an expression for the constant, not a tensor; the tensor entries keep their
        // default value here. If several inputs lead to the same position, the last one visited
        // sets the slot.
        made.constant_sources[q - record.step_input_count] = make_constant_source_expression(source);
        INFERIUM_TRACE(5, "constant of ", representative, " input ", j, " at position ", q);
      }
    }
    // Assigning into the existing step keeps its address, so the group's step pointers and the
    // match keys built from them remain valid.
    old = std::move(made);
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
