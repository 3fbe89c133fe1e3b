// The translation of a group's first instance model into the group's device sub-model: every
// constant input that is not kept becomes a new graph input of the sub-model, fed at run time from
// a constant source of the step; the group's first step is rewritten to run the sub-model.

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/model_op_translation.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

std::string port_text(const graph::const_output_port& port) {
  std::ostringstream out;
  graph::output_port_print(out, port);
  return out.str();
}

}  // namespace

// Fields not copied here, among them the constant sources and tensors, keep their defaults;
// translate_model_ops fills those two afterwards.
program_step make_instance_step(const program_step& old, const std::string& key) {
  program_step made;
  made.parameters = old.parameters;
  made.results = old.results;
  made.size = old.size;
  made.work = old.work;
  made.excluded_devices = old.excluded_devices;
  made.weights_flag = old.weights_flag;
  made.sub_model_name = key;
  return made;
}

// The replacement step is built aside in `made`, while the old one stays readable through `first`
// until the end, because its parameter list is searched for the graph inputs the ops read.
void translate_model_ops(program_build_context& context, program_group& group) {
  INFERIUM_CHECK(!group.steps.empty() && group.steps.front() != nullptr && !group.instance_models.empty() &&
                     group.instance_models.front() != nullptr,
                 "a group to translate needs a first step and a first instance model");
  program_step& first = *group.steps.front();
  // A copy, since the swap below changes the field it is read from.
  const std::string key = first.group_key;
  INFERIUM_TRACE(4, "translating the ops of group \"", key, "\"");
  trace_indent_guard indent;
  std::swap(first.group_key, first.sub_model_name);
  program_step made = make_instance_step(first, key);

  // The record shares this model with the group, so the rewiring below is seen through both.
  const std::shared_ptr<graph::model>& model = group.instance_models.front();
  sub_model_record record;
  record.model = model;
  record.step_input_count = first.parameters.size();
  record.kind = first.kind;
  // Positions below step_input_count belong to the step's own inputs, and lifted constants count
  // on from there. With 3 step inputs and 2 lifted constants, the constants get 3 and 4 and
  // parameter_count ends at 5.
  std::uint64_t t = record.step_input_count;

  for (const auto& op : model->ordered_nodes()) {
    if (graph::node_class_test_b(op) || graph::node_class_test_a(op) || graph::node_class_test_c(op))
      continue;
    const std::string& op_name = op->given_name();
    INFERIUM_TRACE(5, "op ", op_name);
    for (std::uint64_t j = 0; j < op->input_count(); ++j) {
      const graph::const_output_port source = op->input_source(j);
      INFERIUM_TRACE(5, "input ", j, " reads ", port_text(source));
      trace_indent_guard inner;
      // Keeps the constant alive after the op's input is pointed at the new graph input, because
      // its source expression is made later.
      const std::shared_ptr<graph::node_base> s = op->input_source_node(j);
      // Every reading input gets its own graph input, so a constant read by two inputs is lifted
      // twice. A kept constant matches neither branch and gets no position.
      if (graph::node_class_test_a(s) && group.kept_nodes.count(s) == 0) {
        auto input = graph::make_graph_input_node(source.element_type(), source.partial_shape());
        op->set_input_source(j, input->default_output_port());
        model->add_parameters({input});
        record.input_positions[{op_name, j}] = t;
        INFERIUM_TRACE(5, "constant input ", t, " for ", op_name, " input ", j);
        ++t;
        // Pushed in step with t, so constant_sources[i] feeds position step_input_count + i.
        made.constant_sources.push_back(make_constant_source_expression(s));
        continue;
      }
      if (graph::node_class_test_b(s)) {
        const auto found = std::find(first.parameters.begin(), first.parameters.end(), s);
        if (found == first.parameters.end()) {
          std::ostringstream message;
          message << "the op input reads the graph input ";
          graph::node_describe(message, *s);
          message << ", which is not an input of the group's first step";
          INFERIUM_THROW(message.str());
        }
        const auto position = static_cast<std::uint64_t>(found - first.parameters.begin());
        record.input_positions[{op_name, j}] = position;
        INFERIUM_TRACE(5, "step input ", position, " for ", op_name, " input ", j);
      }
    }
  }
  // Gives each source an empty tensor slot at the same index.
  made.constant_tensors.resize(made.constant_sources.size());
  record.parameter_count = t;
  model->validate();
  context.program.sub_models.emplace(key, std::move(record));
  // Overwrites the step in place, so the pointer in group.steps stays valid.
  first = std::move(made);
  INFERIUM_TRACE(4, "translated group \"", key, "\"");
}

}  // namespace inferium::plugin
