#pragma once
// The device rewrite sweeps as the execution graph and the program build run them: which options
// switch each sweep on, the records the sweeps fill, and what is done with those records after the
// sweep. Every routine builds its sweep on its own stack, runs it once over the model and drops it.
//
//   execution graph construction, before the program is built:  run_construction_sweeps
//   first chain, group model rewrite:   make_first_repack_plan, run_first_repack_sweeps,
//                                       final_repack_requested, make_final_repack_plan,
//                                       run_final_repack_sweep
//   both chains, pass-set runner:       read_input_weight_lifting, trace_model_parameters,
//                                       run_input_weight_sweep, apply_lifted_input_weights
// (The scale collection of the second chain is the kept-node collection's own sweep.)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/options/option_set.hpp"
#include "inferium/plugin/program_build/device_program.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/plugin/device_steps/input_weights_record.hpp"

namespace inferium::plugin {

// The table gathers when the first build chain and the pre-build stage are both switched on, then
// the last-row output multiplies when the pre-build sweep is; each sweep over `model`.
void run_construction_sweeps(const std::shared_ptr<graph::model>& model, const option_set& options);

// The plan of the first rewrite: the branch-merge selection text, and the chunking flag of the
// group's sub-model.
transformations::input_repack_plan make_first_repack_plan(const option_set& options, bool chunked);

// The first input-repack sweep (always), then the second when its option is on, both recording into
// `plan`, then the merge of the planned matrix-multiply groups whose axis the plan's option text
// selects. The caller reads the plan afterwards (new inputs, replaced inputs, conversions).
void run_first_repack_sweeps(const std::shared_ptr<graph::model>& model, const option_set& options,
                             transformations::input_repack_plan& plan);

// Whether the final rewrite of the first chain runs.
bool final_repack_requested(const option_set& options);

// The plan of the final rewrite: the chunking flag, and the step flag option as its second flag.
transformations::input_repack_plan make_final_repack_plan(const option_set& options, bool chunked);

// The final input-repack sweep over `model`, recording into `plan`, then the model's validation.
void run_final_repack_sweep(const std::shared_ptr<graph::model>& model,
                            transformations::input_repack_plan& plan);

// The two values that configure the input-weight lifting sweep.
struct input_weight_lifting {
  core::element_type target_element_type{0};
  std::int32_t fold_mode = 0;
};

// Reads the pass precision ("i8", "f16" or "f32", exactly as written) and the f16 variant switch.
// An empty precision text means no pass set runs: the result is empty (after a trace line). Any
// other text is a general error quoting it. The fold mode is 1 only with the switch on and "f16";
// the switch with another precision is reported in a warning line and leaves the fold mode 0.
std::optional<input_weight_lifting> read_input_weight_lifting(const option_set& options);

// The input-weight lifting sweep over `model`, filling `record`, then the model's validation.
void run_input_weight_sweep(const std::shared_ptr<graph::model>& model, const input_weight_lifting& lifting,
                            transformations::input_weights_record& record);

// When the sweep lifted any scale: the parameter plan from `first_planned_parameter` on, applied to
// every step in order, then the planned parameters leave `model` and the model is validated. The
// gather positions of every step that records them follow their parameters (-1 for one that left);
// a position outside the model is a general error before anything changes. Returns whether a plan was
// applied; with nothing lifted neither the steps nor the model change.
bool apply_lifted_input_weights(graph::model& model, std::int64_t first_planned_parameter,
                                const transformations::input_weights_record& record,
                                std::vector<program_step*>& steps);

// At level 5 (only): the header, then one line per parameter of the model, one level deeper. The
// pass-set runner lists the parameters before and after its sweep this way.
void trace_model_parameters(const graph::model& model, const std::string& header);

}  // namespace inferium::plugin
