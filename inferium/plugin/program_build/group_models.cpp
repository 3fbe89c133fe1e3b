/*
 * Sorts the program's steps into the groups that the build chains walk, and turns each grouped
 * step into a model of its own. A step's node lists are cast to the node classes the model
 * constructor takes, and the model then joins its step in the group, so both lists share one index
 * per instance. Depending on the chain kind, the groups then either hand their keys to their steps
 * or seed the name map from the layer cache, whose group map must be filled by then.
 */
#include "inferium/plugin/program_build/group_models.hpp"

#include <map>
#include <stdexcept>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/program_build/shared_functions.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

// The cast gives null both for a null entry and for a node of another class, so one check covers
// both. Order and length of the list are kept.
template <typename Node>
std::vector<std::shared_ptr<Node>> nodes_of_class(const program_node_list& nodes, const std::string& step_key,
                                                  const char* list) {
  std::vector<std::shared_ptr<Node>> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) {
    auto cast = std::dynamic_pointer_cast<Node>(node);
    INFERIUM_CHECK(cast != nullptr, "a node of the ", list, " of the step of group \"", step_key,
                   "\" is missing or of the wrong class");
    out.push_back(std::move(cast));
  }
  return out;
}

std::shared_ptr<graph::model> model_of_step(const program_step& step, const std::string& name) {
  return graph::model::construct(
      nodes_of_class<graph::result_node>(step.results, step.group_key, "results"),
      nodes_of_class<graph::sink_node>(step.extra_nodes, step.group_key, "second node list"),
      nodes_of_class<graph::graph_input_node>(step.parameters, step.group_key, "parameters"), name);
}

}  // namespace

void build_group_models(program_build_context& context, std::vector<std::string>& keys,
                        std::int32_t chain_kind) {
  context.chain_kind = chain_kind;
  std::map<std::string, std::int32_t> counters;
  const std::string model_name = context.model->name();
  for (auto& step : context.program.steps) {
    if (step.group_key.empty()) continue;
    // Counts by the step's original key in both chains. Two steps with key "k" get _g0 and _g1:
    // the first chain puts both into group "k", the second makes the groups "k_g0" and "k_g1".
    const std::int32_t count = counters[step.group_key]++;
    const std::string suffix = group_counter_suffix + std::to_string(count);
    const std::string key = chain_kind == chain_b_kind ? step.group_key + suffix : step.group_key;
    auto found = context.groups.find(key);
    if (found == context.groups.end()) found = context.groups.insert(make_group_entry(key)).first;
    program_group& group = found->second;
    // The group points at the program's own step, so the steps must stay in place while the groups
    // are in use.
    group.steps.push_back(&step);
    group.instance_models.push_back(model_of_step(step, model_name + "_" + step.group_key + suffix));
  }

  std::vector<std::string> walked;
  if (chain_kind == chain_b_kind) {
    for (auto& [key, group] : context.groups) {
      walked.push_back(key);
      if (!group.steps.empty()) group.steps.front()->group_key = key;
    }
  } else {
    INFERIUM_TRACE(4, "name map of the groups");
    {
      trace_indent_guard indent;
      for (auto& [key, group] : context.groups) {
        walked.push_back(key);
        INFERIUM_TRACE(4, "group ", key);
        const auto entry = context.layer_cache.groups.find(key);
        if (entry == context.layer_cache.groups.end()) {
          throw std::out_of_range(
              core::message_parts("the group key \"", key, "\" has no entry in the layer cache's group map"));
        }
        const auto& first_model = group.instance_models.front();
        INFERIUM_TRACE(5, "first model ", first_model->name());
        const auto& op_groups = entry->second.op_groups;
        for (const auto& op : first_model->ordered_nodes()) {
          const std::string& op_name = op->given_name();
          // With the op group {a0, a1, a2} and a0 in the first model, all three names, a0
          // included, map to a0. The first group that holds the op decides, and an op in no group
          // gets no entry here.
          for (const auto& names : op_groups) {
            if (names.count(op_name) == 0) continue;
            for (const auto& name : names) {
              context.name_map[name] = op_name;
              INFERIUM_TRACE(5, op_name, " stands for ", name);
            }
            break;
          }
        }
      }
    }
    INFERIUM_TRACE(4, "name map of ", context.name_map.size(), " names");
  }
  // Assigned last, so the caller's list is unchanged when a key is not found in the cache.
  keys = std::move(walked);
}

}  // namespace inferium::plugin
