/*
 * Runs the device rewrite sweeps and carries what they record into plans and program steps.
 * Options decide which sweeps run, and each sweep is registered on a fresh object that is dropped
 * after one run over the model. Results travel through plan and record objects owned by the
 * caller, which are filled by address and read afterwards. For input weights the order is to read
 * the settings, run the sweep and then apply its record to the steps.
 */
#include "inferium/plugin/program_build/device_rewrite_sweeps.hpp"

#include <array>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/parameter_plan.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/plugin/device_steps/merge_planned_matmul_groups.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"

namespace inferium::plugin {

namespace {

// The plan's option text selects the merge axes, with no limit on their numbers. Installed when
// the library is loaded, so that every caller of the two-argument merge reads the texts this way.
bool option_text_selects_merge_axis(std::uint64_t axis, std::string_view text) {
  return option_text_selects_id(axis, text, selection_no_limit);
}
// The comma expression calls the installer for its effect and stores true. Nothing reads the
// constant, hence maybe_unused; removing it would remove the installation too.
[[maybe_unused]] const bool merge_axis_selector_installed =
    (transformations::install_merge_axis_selector(option_text_selects_merge_axis), true);

using transformations::input_repack_plan;
using transformations::rewrite_sweep;

// The extra arguments are taken by value, so a plan or record has to be passed as a pointer;
// otherwise the sweep would fill a copy that is lost on return. The null check here also covers
// the callers that use the model only after their sweep.
template <typename Register, typename... Args>
void run_sweep(const std::shared_ptr<graph::model>& model, Register register_steps, Args... args) {
  INFERIUM_CHECK(model != nullptr, "A device rewrite sweep needs a model");
  rewrite_sweep sweep;
  register_steps(sweep, args...);
  transformations::run_rewrite_sweep_on_model(sweep, model);
}

}  // namespace

void run_construction_sweeps(const std::shared_ptr<graph::model>& model, const option_set& options) {
  // The pre-build stage is read only when the first chain is on.
  if (get_typed_option<build_chain_a_option>(options) && get_typed_option<pre_build_stage_option>(options)) {
    // The trace line runs before run_sweep rejects a null model, so it has to cope with null
    // itself.
    INFERIUM_TRACE(4, "table gathers before the build of model ", model ? model->name() : std::string());
    run_sweep(model, transformations::register_table_gather_steps);
  }
  if (get_typed_option<pre_build_sweep_option>(options)) {
    INFERIUM_TRACE(4, "last-row output multiplies before the build of model ",
                   model ? model->name() : std::string());
    run_sweep(model, transformations::register_last_row_result_steps);
  }
}

// The option text is only stored here; it takes effect when merge_planned_matmul_groups reads the
// plan after the sweeps.
input_repack_plan make_first_repack_plan(const option_set& options, bool chunked) {
  input_repack_plan plan;
  plan.first_build_flag = chunked;
  plan.option_text = get_typed_option<branch_merge_axes_option>(options);
  return plan;
}

// Both sweeps record into the same plan, so the merge has to wait until the second one has run or
// been skipped. The first sweep is unconditional, and its null check also protects the dereference
// in the merge.
void run_first_repack_sweeps(const std::shared_ptr<graph::model>& model, const option_set& options,
                             input_repack_plan& plan) {
  run_sweep(model, transformations::register_first_repack_steps, &plan);
  if (get_typed_option<final_pass_first_sweep_option>(options)) {
    run_sweep(model, transformations::register_second_repack_steps, &plan);
  }
  transformations::merge_planned_matmul_groups(*model, plan);
}

// run_final_repack_sweep does not look at this option, so the caller has to ask here first.
bool final_repack_requested(const option_set& options) {
  return get_typed_option<final_pass_stage_two_option>(options);
}

// The option text stays at its default, unlike in the first plan, because no branch merge follows
// the final sweep.
input_repack_plan make_final_repack_plan(const option_set& options, bool chunked) {
  input_repack_plan plan;
  plan.first_build_flag = chunked;
  plan.second_build_flag = get_typed_option<final_pass_step_flag_option>(options);
  return plan;
}

void run_final_repack_sweep(const std::shared_ptr<graph::model>& model, input_repack_plan& plan) {
  run_sweep(model, transformations::register_final_repack_steps, &plan);
  model->validate();
}

// An empty result means that no pass set runs, which differs from a result with fold mode 0, where
// the sweep still runs. With the switch on, f16 gives fold mode 1, while i8 gives 0 and a warning;
// with the switch off the mode stays 0 for each precision.
std::optional<input_weight_lifting> read_input_weight_lifting(const option_set& options) {
  const std::string precision = get_typed_option<pass_precision_option>(options);
  if (precision.empty()) {
    INFERIUM_TRACE(4, "no pass sets: ", pass_precision_option::key, " is empty");
    return std::nullopt;
  }
  input_weight_lifting lifting;
  // The text is converted before the variant switch is read, so an unsupported precision fails
  // here whether or not the switch is on.
  lifting.target_element_type = transformations::input_weights_target_type_from_text(precision);
  if (get_typed_option<f16_pass_variant_option>(options)) {
    lifting.fold_mode = transformations::input_weights_fold_mode(true, lifting.target_element_type);
    if (lifting.fold_mode == 1) {
      INFERIUM_TRACE(4, "input weights are lifted into the program's per-input tensors");
    } else {
      INFERIUM_TRACE(2, f16_pass_variant_option::key, " is ignored: it needs ", pass_precision_option::key,
                     " f16, not ", precision);
    }
  }
  return lifting;
}

// The two settings go in by value and the record by address. Its scale_to_weights entries decide
// afterwards whether apply_lifted_input_weights does anything.
void run_input_weight_sweep(const std::shared_ptr<graph::model>& model, const input_weight_lifting& lifting,
                            transformations::input_weights_record& record) {
  run_sweep(model, transformations::register_input_weight_steps, lifting.fold_mode,
            lifting.target_element_type, &record);
  model->validate();
}

bool apply_lifted_input_weights(graph::model& model, std::int64_t first_planned_parameter,
                                const transformations::input_weights_record& record,
                                std::vector<program_step*>& steps) {
  // With no lifted scale this returns before the step list is even checked, so a null entry goes
  // unnoticed in that case.
  if (record.scale_to_weights.empty()) return false;
  INFERIUM_TRACE(4, "moving the lifted scales and zero points of model ", model.name(), " into its steps");
  trace_indent_guard indent;
  const parameter_plan plan = compute_parameter_plan(model, first_planned_parameter, record);
  // Every instance step of a group records the same gather positions of the shared model, so each
  // tracking step follows its parameters, not only the first. Checked before anything changes.
  const graph::parameter_list& parameters = model.parameters();
  // Positions are turned into nodes because removing parameters shifts the indexes. If a step
  // gathers from positions 3, 4 and 5 and the parameter at 1 leaves, the same nodes are found at
  // 2, 3 and 4 afterwards.
  std::vector<std::pair<program_step*, std::array<graph::node_ptr, 3>>> tracking;
  for (program_step* step : steps) {
    INFERIUM_CHECK(step != nullptr, "The program's step list holds an empty entry");
    // The first position alone decides whether a step is tracked. Once it is set, the other two
    // must be valid as well.
    if (step->gathered_input == no_program_position) continue;
    std::array<graph::node_ptr, 3> nodes;
    const std::int64_t positions[3] = {step->gathered_input, step->gather_table_input,
                                       step->gather_ids_input};
    for (std::size_t k = 0; k < 3; ++k) {
      // The sign is tested before the cast to unsigned. With 6 parameters, positions 0 to 5 pass,
      // while -1 and 6 raise the error.
      if (positions[k] < 0 || static_cast<std::uint64_t>(positions[k]) >= parameters.size()) {
        INFERIUM_THROW("The gather position ", positions[k], " of a step is outside the model's ",
                       parameters.size(), " parameters");
      }
      nodes[k] = parameters[positions[k]];
    }
    tracking.emplace_back(step, std::move(nodes));
  }
  // The plan goes to the full step list, not just to the tracked steps. Past this call the old
  // positions no longer count, so the nodes must have been collected by now.
  apply_parameter_plan_to_program(model, steps, nullptr, plan);
  // A tracked parameter that left the model has no position any more.
  for (auto& [step, nodes] : tracking) {
    // A parameter that left yields -1, which equals no_program_position, so the step counts as
    // untracked if its first position is lost.
    step->gathered_input = model.parameter_index(nodes[0].get());
    step->gather_table_input = model.parameter_index(nodes[1].get());
    step->gather_ids_input = model.parameter_index(nodes[2].get());
  }
  return true;
}

void trace_model_parameters(const graph::model& model, const std::string& header) {
  // Returning early avoids describing every parameter when the lines would not be shown.
  if (verbosity_level() < 5) return;
  INFERIUM_TRACE(5, header);
  trace_indent_guard indent;
  for (const auto& parameter : model.parameters()) {
    // A new stream for each parameter keeps one description per line; a shared one would repeat
    // the earlier text.
    std::ostringstream text;
    graph::node_describe(text, *parameter);
    INFERIUM_TRACE(5, text.str());
  }
}

}  // namespace inferium::plugin
