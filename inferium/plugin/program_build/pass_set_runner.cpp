// The last step of both chains for every group: the input-weight steps run over the group's
// sub-model with the precision the options ask for; when they lifted weights, the planned scale
// and zero-point parameters leave the sub-model and every instance step of the group gets its
// per-input tensors to match.

#include <cstdint>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/group_chain_steps.hpp"
#include "inferium/plugin/program_build/parameter_plan.hpp"
#include "inferium/plugin/program_build/verbose_trace.hpp"
#include "inferium/transformations/device_steps/device_step_registration.hpp"
#include "inferium/transformations/device_steps/input_weights_record.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::plugin {

namespace {

void trace_parameters(const graph::model& model, const char* header) {
  if (verbosity_level() < 5) return;
  INFERIUM_TRACE(5, header, " of ", model.name());
  trace_indent_scope indent;
  for (const auto& parameter : model.parameters()) {
    std::ostringstream text;
    graph::node_describe(text, *parameter);
    INFERIUM_TRACE(5, text.str());
  }
}

// The element type code the precision text names; any other text is a general error.
core::element_type precision_of(const std::string& text) {
  if (text == "i8") return core::element_type_i8;
  if (text == "f16") return core::element_type_f16;
  if (text == "f32") return core::element_type_f32;
  INFERIUM_THROW("the pass-set precision is none of i8, f16 and f32: ", text);
}

}  // namespace

void run_program_pass_sets(program_build_context& context, const std::string& key) {
  INFERIUM_TRACE(4, "pass sets of group \"", key, "\" of ", context.model->name());
  trace_indent_scope indent;
  const std::string precision = get_typed_option<pass_precision_option>(context.options);
  if (precision.empty()) {
    INFERIUM_TRACE(4, "no pass set runs: ", pass_precision_option::key, " is empty");
    return;
  }
  const core::element_type target = precision_of(precision);
  std::int32_t fold_mode = 0;
  if (get_typed_option<f16_pass_variant_option>(context.options)) {
    if (target == core::element_type_f16) {
      INFERIUM_TRACE(4, "the input weights are lifted into the step records");
      fold_mode = 1;
    } else {
      INFERIUM_TRACE(2, f16_pass_variant_option::key, " applies only with ", pass_precision_option::key,
                     " f16, not ", precision);
    }
  }
  sub_model_record& record = context.program.sub_models.at(key);
  INFERIUM_CHECK(record.model != nullptr, "the sub-model of group \"", key, "\" holds no model");
  graph::model& model = *record.model;
  trace_parameters(model, "parameters before the pass sets");

  trace_indent_scope sweep_indent;
  transformations::input_weights_record collected;
  {
    transformations::rewrite_sweep sweep;
    transformations::register_input_weight_steps(sweep, fold_mode, target, &collected);
    transformations::run_rewrite_sweep_on_model(sweep, record.model);
  }
  model.validate();
  if (!collected.scale_to_weights.empty()) {
    INFERIUM_TRACE(4, "folding the lifted scales and zero points of group \"", key, "\"");
    trace_indent_scope fold_indent;
    const parameter_plan plan =
        compute_parameter_plan(model, static_cast<std::int64_t>(record.step_input_count), collected);
    program_group& group = context.groups.at(key);
    INFERIUM_CHECK(!group.steps.empty() && group.steps.front() != nullptr, "the group \"", key,
                   "\" has no step to fold into");
    program_step& first = *group.steps.front();
    tracked_parameter_indices tracked{first.gathered_input, first.gather_table_input, first.gather_ids_input};
    apply_parameter_plan_to_program(model, group.steps, &tracked, plan);
    first.gathered_input = tracked[0];
    first.gather_table_input = tracked[1];
    first.gather_ids_input = tracked[2];
    record.parameter_count = model.parameters().size();
  }
  trace_parameters(model, "parameters after the pass sets");
  INFERIUM_TRACE(4, trace_section_end_text);
}

}  // namespace inferium::plugin
