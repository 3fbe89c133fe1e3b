// The two steps of the second chain that fill a group's kept nodes before its model is
// translated: the small constants, and the nodes that the scale-collecting pattern steps select.
// A kept node stays inside the device sub-model instead of becoming a run-time input.

#include <cstdint>
#include <sstream>

#include "inferium/graph/model.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::plugin {

namespace {

// A constant of at most this many elements is kept.
constexpr std::uint64_t small_constant_limit = 10;

// True when the shape has no dimension or at most the limit of elements. The product stops
// growing past the limit, so no shape can wrap it around to a small value.
bool is_small_shape(const core::static_shape& shape) {
  std::uint64_t product = 1;
  for (std::uint64_t d : shape) {
    if (d == 0) return true;
    if (product > small_constant_limit / d) return false;
    product *= d;
  }
  return product <= small_constant_limit;
}

const std::shared_ptr<graph::model>& first_model_of(const program_group& group, const std::string& key) {
  INFERIUM_CHECK(!group.instance_models.empty() && group.instance_models.front() != nullptr, "the group \"",
                 key, "\" has no model to collect kept nodes from");
  return group.instance_models.front();
}

std::string describe(const graph::node_base& node) {
  std::ostringstream out;
  graph::node_describe(out, node);
  return out.str();
}

}  // namespace

void collect_small_constants(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "collecting the small constants of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  const auto& model = first_model_of(group, key);
  for (const auto& node : model->ordered_nodes()) {
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      graph::node_ptr source = node->input_source_node(i);
      if (!graph::node_class_test_a(source)) continue;
      if (is_small_shape(source->output_port(0).static_shape())) {
        group.kept_nodes.insert(source);
        INFERIUM_TRACE(5, "kept small constant ", source->given_name());
      } else {
        INFERIUM_TRACE(5, "constant ", source->given_name(), " is too large to keep");
      }
    }
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

void collect_pattern_nodes(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "collecting the pattern nodes of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  program_group& group = context.groups.at(key);
  const auto& model = first_model_of(group, key);
  graph::node_list collected;
  {
    transformations::rewrite_sweep sweep;
    transformations::register_scale_collector_steps(sweep, &collected);
    transformations::run_rewrite_sweep_on_model(sweep, model);
  }
  for (const auto& node : collected) {
    if (node == nullptr) continue;
    group.kept_nodes.insert(node);
    INFERIUM_TRACE(5, "kept pattern node ", describe(*node));
  }
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
