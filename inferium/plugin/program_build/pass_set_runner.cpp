// The last step of both chains for every group: the input-weight steps run over the group's
// sub-model with the precision the options ask for; when they lifted weights, the planned scale
// and zero-point parameters leave the sub-model and every instance step of the group gets its
// per-input tensors to match.

#include <cstdint>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/plugin/device_steps/input_weights_record.hpp"

namespace inferium::plugin {

namespace {

void trace_parameters(const graph::model& model, const char* header) {
  if (verbosity_level() < 5) return;
  INFERIUM_TRACE(5, header, " of ", model.name());
  trace_indent_guard indent;
  for (const auto& parameter : model.parameters()) {
    std::ostringstream text;
    graph::node_describe(text, *parameter);
    INFERIUM_TRACE(5, text.str());
  }
}

}  // namespace

void run_program_pass_sets(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "pass sets of group \"", key, "\" of ", context.model->name());
  trace_indent_guard indent;
  const auto lifting = read_input_weight_lifting(context.options);
  if (!lifting) return;
  sub_model_record& record = context.program.sub_models.at(key);
  INFERIUM_CHECK(record.model != nullptr, "the sub-model of group \"", key, "\" holds no model");
  trace_parameters(*record.model, "parameters before the pass sets");
  {
    trace_indent_guard sweep_indent;
    transformations::input_weights_record collected;
    run_input_weight_sweep(record.model, *lifting, collected);
    if (!collected.scale_to_weights.empty()) {
      INFERIUM_TRACE(4, "folding the lifted scales and zero points of group \"", key, "\"");
      program_group& group = context.groups.at(key);
      INFERIUM_CHECK(!group.steps.empty(), "the group \"", key, "\" has no step to fold into");
      apply_lifted_input_weights(*record.model, static_cast<std::int64_t>(record.step_input_count), collected,
                                 group.steps);
      record.parameter_count = record.model->parameters().size();
    }
  }
  trace_parameters(*record.model, "parameters after the pass sets");
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
