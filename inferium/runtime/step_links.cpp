// Which step consumes each model input and produces each model output, the preparation of a
// step's sub-model before it is compiled, the per-device statistics and the check that every
// model output has a producer.

#include <unordered_map>

#include "inferium/core/errors.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::runtime {

void record_step_input_links(execution_graph& graph, std::uint64_t i, const plugin::program_step& step,
                             const graph::parameter_list& parameters) {
  for (std::uint64_t p = 0; p < step.parameters.size(); ++p) {
    const auto& entry = step.parameters[p];
    INFERIUM_CHECK(entry != nullptr, "Step ", i, " has an empty parameter entry at position ", p);
    INFERIUM_TRACE(4, "Step ", i, " input ", p, ": ", entry->given_name());
    for (std::uint64_t j = 0; j < parameters.size() && j < graph.input_links.size(); ++j) {
      if (parameters[j].get() != entry.get()) continue;
      if (graph.input_links[j] == no_link) {
        graph.input_links[j] = {i, p};
        INFERIUM_TRACE(4, "Model input ", j, " first goes to step ", i, " input ", p);
      } else {
        graph.extra_input_links[j].emplace_back(i, p);
        INFERIUM_TRACE(4, "Model input ", j, " also goes to step ", i, " input ", p);
      }
    }
  }
}

void record_step_output_links(execution_graph& graph, std::uint64_t i, const plugin::program_step& step,
                              const graph::result_list& results) {
  for (std::uint64_t r = 0; r < step.results.size(); ++r) {
    const auto& entry = step.results[r];
    if (!entry) continue;
    for (std::uint64_t j = 0; j < results.size() && j < graph.output_links.size(); ++j) {
      if (results[j].get() != entry.get()) continue;
      graph.output_links[j] = {i, r};
      INFERIUM_TRACE(4, "Model output ", j, " comes from step ", i, " output ", r);
    }
  }
}

void clear_long_output_name_sets(const execution_graph&, const std::shared_ptr<graph::model>& model) {
  INFERIUM_CHECK(model != nullptr, "No sub-model to clear the output names of");
  for (std::uint64_t j = 0; j < model->results().size(); ++j) {
    const graph::output_port port = model->output(j);
    if (port.names().size() > longest_kept_name_set) {
      port.set_names({});
      INFERIUM_TRACE(3, "Cleared the names of output ", j, " of ", model->name());
    }
  }
}

void name_unnamed_ports(const execution_graph&, const std::shared_ptr<graph::model>& model) {
  INFERIUM_CHECK(model != nullptr, "No sub-model to name the ports of");
  for (std::uint64_t j = 0; j < model->parameters().size(); ++j) {
    const graph::output_port port = model->input(j);
    if (!port.names().empty()) continue;
    port.set_names({unnamed_parameter_prefix + std::to_string(j)});
    INFERIUM_TRACE(3, "Named input ", j, " of ", model->name());
  }
  for (std::uint64_t j = 0; j < model->results().size(); ++j) {
    const graph::output_port port = model->output(j);
    if (!port.names().empty()) continue;
    port.set_names({unnamed_result_prefix + std::to_string(j)});
    INFERIUM_TRACE(3, "Named output ", j, " of ", model->name());
  }
}

namespace {

struct device_share {
  float work = 0.0f;
  std::uint64_t size = 0;
};

void write_share_line(const execution_graph& graph, const std::string& name, const device_share& share) {
  float work_share = device_share_scale;
  float size_share = device_share_scale;
  if (graph.total_work > 0.0f && graph.total_size != 0) {
    work_share = share.work / graph.total_work * device_share_scale;
    size_share = static_cast<float>(share.size) / static_cast<float>(graph.total_size) * device_share_scale;
  }
  INFERIUM_TRACE(3, name, ": work ", work_share, "%, size ", size_share, "%");
}

}  // namespace

void graph_note_step_devices(const execution_graph& graph) {
  if (plugin::verbosity_level() < 3) return;
  std::unordered_map<std::string, device_share> groups;
  device_share unplaced;
  std::lock_guard<std::mutex> lock(graph.step_lock);
  for (std::uint64_t i = 0; i < graph.steps.size(); ++i) {
    const execution_step& owner = graph.steps[owning_step_index(graph, i)];
    device_share* share = &unplaced;
    if (owner.compiled) {
      if (owner.use_reference_device) {
        share = &groups[graph.reference_device];
      } else if (owner.device < graph.device_list.size()) {
        share = &groups[graph.device_list[owner.device]];
      }
    }
    share->work += owner.work;
    share->size += owner.size;
  }
  for (const auto& [name, share] : groups) write_share_line(graph, name, share);
  if (unplaced.work > 0.0f || unplaced.size != 0) write_share_line(graph, unplaced_group_label, unplaced);
}

void check_output_links(const execution_graph& graph) {
  INFERIUM_TRACE(4, "Checking the model's input and output links");
  const auto& inputs = graph.inputs();
  for (std::uint64_t j = 0; j < graph.input_links.size(); ++j) {
    plugin::trace_indent_guard indent;
    const std::string name =
        j < inputs.size() && !inputs[j].names().empty() ? *inputs[j].names().begin() : std::string();
    if (graph.input_links[j] == no_link) {
      INFERIUM_TRACE(2, "Model input ", j, " (", name, ") is consumed by no step");
    } else {
      INFERIUM_TRACE(4, "Model input ", j, " (", name, ") -> step ", graph.input_links[j].first, " input ",
                     graph.input_links[j].second);
    }
  }
  for (std::uint64_t j = 0; j < graph.output_links.size(); ++j) {
    INFERIUM_CHECK(graph.output_links[j] != no_link, "Model output ", j, " is produced by no step");
    INFERIUM_TRACE(4, "Model output ", j, " <- step ", graph.output_links[j].first, " output ",
                   graph.output_links[j].second);
  }
}

}  // namespace inferium::runtime
