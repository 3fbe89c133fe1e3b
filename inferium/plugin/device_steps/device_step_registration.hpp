#pragma once
// How the device rewrite steps enter a temporary rewrite sweep, and the seven sweeps that the
// execution graph and the program build fill with the steps of this folder, each in its fixed
// order: the two construction sweeps, the three input-repack sweeps of the first build chain, the
// scale-constant collection and the input-weight lifting sweep. The caller builds the sweep on its
// stack, registers, runs it once over the model and destroys it; the records passed by pointer
// belong to the caller and outlive the sweep.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/device_steps/input_repack_plan.hpp"
#include "inferium/plugin/device_steps/input_weights_record.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Makes the step from the arguments, hands it the sweep's settings and appends it to the sweep's
// steps (which keep their order of addition); returns the step.
template <typename T, typename... Args>
std::shared_ptr<T> add_step_to_sweep(rewrite_sweep& sweep, Args&&... args) {
  std::shared_ptr<T> step = std::make_shared<T>(std::forward<Args>(args)...);
  std::shared_ptr<step_settings> settings = sweep.settings();
  step->adopt_settings(settings);
  sweep.steps().push_back(step);
  return step;
}

// The table gathers of the first construction sweep (before the device program is built).
void register_table_gather_steps(rewrite_sweep& sweep);

// The last-row output multiplies of the second construction sweep.
void register_last_row_result_steps(rewrite_sweep& sweep);

// The first input-repack sweep of the first build chain (always run): table gathers, output
// multiplies, merge candidates and the pointwise convolution, all recording into `plan`.
void register_first_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan);

// The optional second input-repack sweep: the gathered input table and the scaled gather input.
void register_second_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan);

// The final input-repack sweep: the output scale and the four grouped-weights steps, recording into
// the second plan.
void register_final_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan);

// The three scale collectors, appending to `collected` (which outlives the sweep).
void register_scale_collector_steps(rewrite_sweep& sweep, graph::node_list* collected);

// The eight input-weight steps in their order, the four bound variants bound at once.
void register_input_weight_steps(rewrite_sweep& sweep, std::int32_t fold_mode,
                                 core::element_type target_element_type, input_weights_record* record);

// "i8" -> i8, "f16" -> f16, "f32" -> f32, exactly as written; anything else is a general error that
// quotes the text.
core::element_type input_weights_target_type_from_text(std::string_view text);

// 1 only when lifting is asked for and the target is f16.
std::int32_t input_weights_fold_mode(bool lifting_requested, core::element_type target_element_type);

}  // namespace inferium::transformations
