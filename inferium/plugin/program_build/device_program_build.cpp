/*
 * Turns a model into a device program: it obtains the layer records, cuts the model into steps,
 * runs one build chain over the groups and resolves the recorded step connections into numeric
 * links. The build context carries the shared state, so the chains and the linking work on the
 * same program, groups and step links. Order matters, because a link position is an index into a
 * parameter or result list that must be final when it is read. A model without layer records takes
 * a short path and becomes a single step with no links.
 */
#include "inferium/plugin/program_build/device_program_build.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/debug_dumps.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/group_models.hpp"
#include "inferium/plugin/program_build/layer_cache.hpp"
#include "inferium/plugin/program_build/layer_names.hpp"
#include "inferium/plugin/program_build/layer_records.hpp"
#include "inferium/plugin/program_build/program_steps_from_layers.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"

namespace inferium::plugin {

namespace {

// Nodes are compared by address, so two nodes with the same name stay different. A miss returns
// the list's size, which the caller must test before using the result as an index: in a list of 3
// nodes, 0 to 2 are hits and 3 is a miss.
template <typename List>
std::uint64_t position_of(const List& nodes, const graph::node_base* node) {
  const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.get() == node; });
  return found == nodes.end() ? nodes.size()
                              : static_cast<std::uint64_t>(std::distance(nodes.begin(), found));
}

// A link naming step 5 of a 5-step program throws here instead of reading past the end. The result
// refers to the element inside the program's own vector, which matched_node relies on when it uses
// the step's address.
const program_step& step_at(const device_program& program, std::uint64_t index) {
  if (index >= program.steps.size()) {
    throw std::out_of_range(core::message_parts("a step link names step ", index, " of a program of ",
                                                program.steps.size(), " steps"));
  }
  return program.steps[index];
}

// Meant for steps with a sub-model name; the callers here handle an empty name first. The
// reference points into the program's map, so it is valid only while that entry exists.
const sub_model_record& sub_model_of(const device_program& program, const program_step& step) {
  const auto found = program.sub_models.find(step.sub_model_name);
  if (found == program.sub_models.end()) {
    throw std::out_of_range(
        core::message_parts("the sub-model \"", step.sub_model_name, "\" is not in the program"));
  }
  return found->second;
}

// The node of the group's sub-model that stands for (step, node).
const std::shared_ptr<graph::node_base>& matched_node(program_build_context& context,
                                                      const program_step& step,
                                                      const std::shared_ptr<graph::node_base>& node,
                                                      bool input) {
  const auto group = context.groups.find(step.sub_model_name);
  if (group == context.groups.end()) {
    throw std::out_of_range(
        core::message_parts("the group \"", step.sub_model_name, "\" is not in the build"));
  }
  // Inputs and results are matched in separate tables, so the flag must fit the list the caller
  // searches next: parameters for true, results for false.
  const auto& matches = input ? group->second.input_matches : group->second.result_matches;
  // The key is made from the addresses of the step and the node, so the caller must pass the step
  // stored in the program, not a copy.
  const auto found = matches.find(make_step_node_key(&step, node.get()));
  if (found == matches.end()) {
    throw std::out_of_range(core::message_parts("the group \"", step.sub_model_name, "\" has no match for \"",
                                                node->given_name(), "\""));
  }
  return found->second;
}

// Gives the input number of a parameter node. A step without a sub-model is searched through its
// own parameters; otherwise the number counts within the sub-model's parameters.
std::uint64_t consumer_position(program_build_context& context, std::uint64_t index,
                                const std::shared_ptr<graph::node_base>& node) {
  const program_step& step = step_at(context.program, index);
  if (step.sub_model_name.empty()) {
    const auto position = position_of(step.parameters, node.get());
    if (position == step.parameters.size()) {
      INFERIUM_THROW("step ", index, " has no parameter \"", node->given_name(), "\" to link");
    }
    return position;
  }
  const auto& record = sub_model_of(context.program, step);
  // In the second chain the node itself is expected among the sub-model's parameters. Otherwise
  // the sub-model holds a counterpart, which the match table must supply first; a missing match
  // throws there.
  const graph::node_base* looked_for =
      context.chain_kind == chain_b_kind ? node.get() : matched_node(context, step, node, true).get();
  const auto& parameters = record.model->parameters();
  const auto position = position_of(parameters, looked_for);
  if (position == parameters.size()) {
    INFERIUM_THROW("step ", index, " has no parameter \"", node->given_name(), "\" to link");
  }
  return position;
}

// Mirrors consumer_position for the sending end, with results in place of parameters and the
// result matches in place of the input matches. Keep the two in step, or the ends of a link would
// be counted by different rules.
std::uint64_t producer_position(program_build_context& context, std::uint64_t index,
                                const std::shared_ptr<graph::node_base>& node) {
  const program_step& step = step_at(context.program, index);
  if (step.sub_model_name.empty()) {
    const auto position = position_of(step.results, node.get());
    if (position == step.results.size()) {
      INFERIUM_THROW("step ", index, " has no result \"", node->given_name(), "\" to link");
    }
    return position;
  }
  const auto& record = sub_model_of(context.program, step);
  const graph::node_base* looked_for =
      context.chain_kind == chain_b_kind ? node.get() : matched_node(context, step, node, false).get();
  const auto& results = record.model->results();
  const auto position = position_of(results, looked_for);
  if (position == results.size()) {
    INFERIUM_THROW("step ", index, " has no result \"", node->given_name(), "\" to link");
  }
  return position;
}

// The sub-model name stays empty and no links are made, so the step's own node lists are all that
// describes its inputs and outputs. Sinks are neither parameters nor results and therefore go into
// extra_nodes.
device_program one_step_program(const graph::model& model) {
  device_program program;
  program_step step;
  step.parameters.assign(model.parameters().begin(), model.parameters().end());
  step.results.assign(model.results().begin(), model.results().end());
  step.extra_nodes.assign(model.sinks().begin(), model.sinks().end());
  program.steps.push_back(std::move(step));
  return program;
}

void run_chain_a(program_build_context& context) {
  std::vector<std::string> keys;
  build_group_models(context, keys, chain_a_kind);
  using group_step = void (*)(program_build_context&, const std::string&);
  // The table is the execution order, and one group passes through all of it before the next group
  // starts. The stages return nothing, so whatever one leaves for a later one travels through the
  // context.
  static constexpr group_step steps[] = {
      group_input_fed_ops,       group_input_conversions,   group_layer_weights,      group_constants,
      absorb_result_conversions, check_group_coverage,      classify_group_constants, match_instance_inputs,
      match_instance_results,    translate_group_instances, reshape_group_model,      rewrite_group_model,
      run_program_pass_sets};
  for (const auto& key : keys) {
    INFERIUM_TRACE(3, "group ", key);
    trace_indent_guard indent;
    for (const auto step : steps) step(context, key);
  }
}

// Constants and pattern nodes are collected before the group's operations are translated, and the
// pass sets run last. As in the first chain, build_group_models supplies the keys that the loop
// follows.
void run_chain_b(program_build_context& context) {
  std::vector<std::string> keys;
  build_group_models(context, keys, chain_b_kind);
  for (const auto& key : keys) {
    INFERIUM_TRACE(3, "single-step group ", key);
    trace_indent_guard indent;
    collect_small_constants(context, key);
    collect_pattern_nodes(context, key);
    // translate_model_ops takes the group itself, not its key, so the group is looked up here; an
    // unknown key throws rather than dereferencing the end of the map.
    const auto group = context.groups.find(key);
    if (group == context.groups.end()) {
      throw std::out_of_range(core::message_parts("the group \"", key, "\" is not in the build"));
    }
    translate_model_ops(context, group->second);
    run_program_pass_sets(context, key);
  }
}

}  // namespace

// A model named a/b is dumped to a_b.xml and one with an empty name to _.xml. Different names that
// reduce to the same component share one file name.
std::string model_dump_file_name(const graph::model& model) {
  return safe_file_name_component(model.name()) + ".xml";
}

void link_program_steps(program_build_context& context) {
  INFERIUM_TRACE(4, "linking the steps of model ", context.model->name());
  {
    trace_indent_guard indent;
    // Both ends are resolved before the map is written, so a failed lookup stores nothing for that
    // link, though links stored earlier in the loop remain.
    for (const auto& [consumer, producer] : context.step_links) {
      const std::uint64_t input = consumer_position(context, consumer.first, consumer.second);
      const std::uint64_t output = producer_position(context, producer.first, producer.second);
      // Each consumer input keeps one producer: a second link to the same input replaces the
      // first, while one output may feed several inputs. Output 1 of step 0 feeding input 0 of
      // step 2 is stored as (2, 0) -> (0, 1).
      context.program.links[{consumer.first, input}] = {producer.first, output};
      INFERIUM_TRACE(5, consumer.first, " ", input, " <- ", producer.first, " ", output);
    }
  }
  INFERIUM_TRACE(4, "steps linked");
}

device_program build_device_program(const std::shared_ptr<graph::model>& model, option_set& options) {
  INFERIUM_CHECK(model != nullptr, "a device program of no model");
  INFERIUM_TRACE(3, "device program of model ", model->name());
  trace_indent_guard indent;

  layer_cache cache;
  const std::string cache_path = get_layer_cache_input_path(options);
  if (!cache_path.empty()) {
    cache = read_layer_cache_xml(model, cache_path);
  } else {
    INFERIUM_TRACE(3, layer_cache_input_path_option::key, " is not set: the layer records are computed");
    cache = compute_layer_records(model, options);
  }

  // The dump comes before naming and cutting. Cutting rewires the model in place, so a later dump
  // would no longer show the connected graph.
  if (get_dump_model_xml(options)) {
    const std::string file = model_dump_file_name(*model);
    transformations::dump_model_copy_as_xml(*model, file, true);
    INFERIUM_TRACE(3, "model written to ", file);
  }

  // Returning here skips naming, cutting and linking, and the total work of the program stays 0.
  if (cache.records.empty()) {
    INFERIUM_TRACE(3, "no layer records: one step for the whole model");
    return one_step_program(*model);
  }

  std::shared_ptr<graph::model> model_handle = model;
  layer_name_generator generator(model_handle, options);
  assign_generated_layer_names(cache, generator);

  device_program program;
  program.total_work = cache.total_value;
  {
    // The context works on the local program, so the inner scope ends it before that program is
    // returned.
    program_build_context context(model_handle, cache, program, options);
    make_program_steps_from_layers(context);
    if (!cache.groups.empty()) {
      // The first chain wins when both options are on. With neither on, the steps stay as they
      // were cut and are still linked below.
      if (get_build_chain_a(options)) {
        run_chain_a(context);
      } else if (get_build_chain_b(options)) {
        run_chain_b(context);
      } else {
        INFERIUM_TRACE(3, "no build chain runs for model ", model->name());
      }
    }
    // Linking comes after the chains because they can change a sub-model's parameter list; a
    // position taken earlier could then name the wrong input.
    link_program_steps(context);
  }
  return program;
}

}  // namespace inferium::plugin
