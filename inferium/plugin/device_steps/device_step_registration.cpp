/*
 * Fills a caller's rewrite sweep with steps, one function per sweep, and turns two user settings
 * into arguments for the input-weight sweep. Where a function tests its arguments, the tests stand
 * ahead of the first addition, so a rejected argument adds no step. Within one function the steps
 * are handed the same plan, list or record pointer, so their results gather in one place. The
 * order of the calls is the order of the steps in the sweep.
 */
#include "inferium/plugin/device_steps/device_step_registration.hpp"

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/device_steps/decompressed_table_gather_steps.hpp"
#include "inferium/plugin/device_steps/gathered_input_table_step.hpp"
#include "inferium/plugin/device_steps/grouped_weights_matmul_steps.hpp"
#include "inferium/plugin/device_steps/input_table_gather_steps.hpp"
#include "inferium/plugin/device_steps/input_weight_steps.hpp"
#include "inferium/plugin/device_steps/last_row_output_matmul_steps.hpp"
#include "inferium/plugin/device_steps/matmul_output_scale_step.hpp"
#include "inferium/plugin/device_steps/output_matmul_f16_input_step.hpp"
#include "inferium/plugin/device_steps/output_matmul_zero_point_step.hpp"
#include "inferium/plugin/device_steps/pointwise_convolution_to_matmul_step.hpp"
#include "inferium/plugin/device_steps/scale_collector_steps.hpp"
#include "inferium/plugin/device_steps/scaled_gather_input_step.hpp"
#include "inferium/plugin/device_steps/scaled_matmul_merge_candidate_step.hpp"

namespace inferium::transformations {

namespace {

// The sweep name goes into the message, which then reads for example "The final input-repack steps
// need an input repack plan to record into".
void check_plan(const input_repack_plan* plan, const char* sweep) {
  INFERIUM_CHECK(plan != nullptr, "The ", sweep, " steps need an input repack plan to record into");
}

}  // namespace

void register_table_gather_steps(rewrite_sweep& sweep) {
  add_step_to_sweep<zero_point_table_gather_step>(sweep);
  add_step_to_sweep<scaled_table_gather_step>(sweep);
  add_step_to_sweep<reshaped_scaled_table_gather_step>(sweep);
}

void register_last_row_result_steps(rewrite_sweep& sweep) {
  add_step_to_sweep<last_row_matmul_result_step>(sweep);
  add_step_to_sweep<last_row_matmul_add_result_step>(sweep);
  add_step_to_sweep<last_row_matmul_transpose_result_step>(sweep);
  add_step_to_sweep<last_row_matmul_tanh_result_step>(sweep);
}

void register_first_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan) {
  check_plan(plan, "first input-repack");
  add_step_to_sweep<zero_point_input_table_gather_step>(sweep, plan);
  add_step_to_sweep<reshaped_scaled_input_table_gather_step>(sweep, plan);
  add_step_to_sweep<output_matmul_zero_point_weights_step>(sweep, plan);
  add_step_to_sweep<output_matmul_f16_input_step>(sweep, plan);
  add_step_to_sweep<scaled_matmul_merge_candidate_step>(sweep, plan);
  add_step_to_sweep<pointwise_convolution_to_matmul_step>(sweep, plan);
}

// The check runs ahead of the step constructors, so a null plan is reported with the sweep's name;
// the gathered table step's own null test would name only that step.
void register_second_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan) {
  check_plan(plan, "second input-repack");
  add_step_to_sweep<gathered_input_table_step>(sweep, plan);
  add_step_to_sweep<scaled_gather_input_step>(sweep, plan);
}

// At most one of the four grouped-weights steps rewrites a given multiply: row and column differ
// in the multiply's second transpose flag, single and multi in the activation's leading extents.
void register_final_repack_steps(rewrite_sweep& sweep, input_repack_plan* plan) {
  check_plan(plan, "final input-repack");
  add_step_to_sweep<matmul_output_scale_step>(sweep, plan);
  add_step_to_sweep<column_grouped_weights_single_token_step>(sweep, plan);
  add_step_to_sweep<row_grouped_weights_single_token_step>(sweep, plan);
  add_step_to_sweep<column_grouped_weights_multi_token_step>(sweep, plan);
  add_step_to_sweep<row_grouped_weights_multi_token_step>(sweep, plan);
}

void register_scale_collector_steps(rewrite_sweep& sweep, graph::node_list* collected) {
  INFERIUM_CHECK(collected != nullptr, "The scale collectors need a vector to collect into");
  add_step_to_sweep<collect_scales_with_converted_zero_point_step>(sweep, collected);
  add_step_to_sweep<collect_scales_with_direct_zero_point_step>(sweep, collected);
  add_step_to_sweep<collect_scales_without_zero_point_step>(sweep, collected);
}

// The values made by input_weights_fold_mode and input_weights_target_type_from_text pass the
// first and third checks by construction; the record is the caller's duty.
void register_input_weight_steps(rewrite_sweep& sweep, std::int32_t fold_mode,
                                 core::element_type target_element_type, input_weights_record* record) {
  INFERIUM_CHECK(fold_mode == 0 || fold_mode == 1, "The input-weight fold mode is 0 or 1, not ", fold_mode);
  INFERIUM_CHECK(record != nullptr, "The input-weight steps need a record");
  INFERIUM_CHECK(target_element_type == core::element_type_i8 ||
                     target_element_type == core::element_type_f16 ||
                     target_element_type == core::element_type_f32,
                 "The input weights target element type is i8, f16 or f32, not ", target_element_type);
  // Binding is a separate call on the returned step, so it runs after the step has adopted the
  // sweep's settings and joined its list. Keep that order when adding a step of this kind.
  add_step_to_sweep<input_weights_matmul_step>(sweep, fold_mode, target_element_type, record)->bind_pattern();
  add_step_to_sweep<input_weights_gather_step>(sweep, fold_mode, target_element_type, record)->bind_pattern();
  add_step_to_sweep<input_weights_converted_zero_point_reshape_step>(sweep, fold_mode, target_element_type,
                                                                     record)
      ->bind_pattern();
  add_step_to_sweep<input_weights_converted_zero_point_convert_step>(sweep, fold_mode, target_element_type,
                                                                     record)
      ->bind_pattern();
  // The remaining four steps get no bind_pattern call here.
  add_step_to_sweep<input_weights_direct_zero_point_reshape_step>(sweep, fold_mode, target_element_type,
                                                                  record);
  add_step_to_sweep<input_weights_scale_convert_step>(sweep, fold_mode, target_element_type, record);
  add_step_to_sweep<input_weights_scale_reshape_step>(sweep, fold_mode, target_element_type, record);
  add_step_to_sweep<input_weights_input_zero_point_reshape_step>(sweep, fold_mode, target_element_type,
                                                                 record);
}

// The comparison is case-sensitive and trims nothing, so "F16" or "f16 " ends in the error, as
// does an empty text.
core::element_type input_weights_target_type_from_text(std::string_view text) {
  if (text == "i8") return core::element_type_i8;
  if (text == "f16") return core::element_type_f16;
  if (text == "f32") return core::element_type_f32;
  INFERIUM_THROW("The input weights element type \"", std::string(text), "\" is none of i8, f16 and f32");
}

// The && binds tighter than the ?:, so both conditions must hold for 1: (true, f16) gives 1, while
// (true, i8) and (false, f16) give 0.
std::int32_t input_weights_fold_mode(bool lifting_requested, core::element_type target_element_type) {
  return lifting_requested && target_element_type == core::element_type_f16 ? 1 : 0;
}

}  // namespace inferium::transformations
