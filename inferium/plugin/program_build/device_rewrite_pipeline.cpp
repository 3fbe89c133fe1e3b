/*
 * Builds the device simplification pipeline as one ordered step sequence and runs it over a model.
 * The order of the register_step calls fixes each step's place, so moving a call changes which
 * rewrites have already happened when that step runs. A run builds its own sequence with the
 * optional steps enabled and reports whether the model changed.
 */
#include "inferium/plugin/program_build/device_rewrite_pipeline.hpp"

#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/sign_op.hpp"
#include "inferium/plugin/program_build/step_catalogue.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

// The comma fold registers from left to right, so the classes enter the sequence in rising order.
// The integer sequence counts from 0 and the class numbers from 1, hence the + 1: a sequence of
// length 43 holds 0 to 42 and registers numbers 1 to 43.
template <char Kind, int... Numbers>
void register_patterns(transformations::step_sequence& sequence, std::integer_sequence<int, Numbers...>) {
  (register_step<catalogue_pattern_step<Kind, Numbers + 1>>(sequence), ...);
}

}  // namespace

transformations::step_sequence make_device_simplification_pipeline(bool enable_optional_steps) {
  transformations::step_sequence sequence(device_simplification_pipeline_name);
  if (enable_optional_steps) {
    sequence.settings()->enable_step_type(exact_conversion_chain_merge::type_info());
    sequence.settings()->enable_step_type(unit_axis_transpose_to_reshape::type_info());
  }
  register_step<first_set_pattern_step>(sequence);

  // The pattern classes without arguments, in the order of their numbers.
  register_patterns<'S'>(sequence, std::make_integer_sequence<int, 43>());
  // Both classes keep their place in the sequence even when they do not run; the settings entries
  // made at the top are what switches them on.
  register_step_disabled<exact_conversion_chain_merge>(sequence);
  register_step_disabled<unit_axis_transpose_to_reshape>(sequence);

  // The pattern classes with arguments.
  register_step<catalogue_step_s46>(sequence, device_folding_element_limit, true);
  register_step<catalogue_step_s47>(sequence, std::uint64_t{8});
  register_step<catalogue_step_s48>(sequence, 0.0f);
  register_step<catalogue_step_s49>(sequence, false);
  // The list type is spelled out because a template parameter cannot be deduced from a bare braced
  // list.
  register_step<catalogue_step_s50>(
      sequence, std::initializer_list<core::type_info_record>{
                    ops::absolute_value_op::type_info(), ops::rectify_op::type_info(),
                    ops::floor_op::type_info(), ops::ceiling_op::type_info(), ops::sign_op::type_info()});
  // Conversions of index constants are folded where the constant goes with them, conversions of
  // constants to f32 also where the constant stays for other readers.
  const core::any_value index_type(std::string("i64"));
  const core::any_value real_type(std::string("f32"));
  register_step<catalogue_step_s51>(sequence, index_type);
  // This is a second, separate step of the same class with its own element type; it runs after the
  // index constants have been handled.
  register_step<catalogue_step_s51>(sequence, real_type, true, nullptr);
  const std::int64_t lowest_rank = 1;
  const std::int64_t highest_rank = 8;
  register_step<catalogue_step_s52>(sequence, lowest_rank, highest_rank,
                                    step_config_record(true, 8, std::vector<std::int32_t>{}, true));
  register_step<second_set_pattern_step>(sequence);

  // Whole-model steps. The deduplications leave constants with runtime attributes alone, so they
  // run before the name stamping gives every node one.
  register_step<constant_deduplication>(sequence);
  register_step<body_constant_deduplication>(sequence);
  register_step<equivalent_reader_merge>(sequence);
  register_step<empty_output_to_constant>(sequence);
  register_step<node_class_census>(sequence);
  register_step<source_name_stamping>(sequence);
  register_step<catalogue_step_s61>(sequence, false);

  // The rewrite groups, then the layouts.
  register_step<rewrite_group_a>(sequence);
  register_step<rewrite_group_b>(sequence);
  register_step<rewrite_group_c>(sequence, true);
  register_step<rewrite_group_d>(sequence);
  // Moving the layouts ahead of the rewrite groups would make them miss the removable operations
  // that the groups leave behind.
  register_step<shape_chain_layout>(sequence);
  register_step<neutral_operation_layout>(sequence);
  register_step<slice_and_split_layout>(sequence);
  register_step<catalogue_group_s70>(sequence, 4);
  register_step<catalogue_group_s71>(sequence, false);
  return sequence;
}

// The null check must precede the trace line, which reads the model's name. The sequence is local,
// so its settings last for this run only.
bool run_device_simplification_pipeline(const std::shared_ptr<graph::model>& model) {
  INFERIUM_CHECK(model != nullptr, "The device simplification pipeline needs a model");
  INFERIUM_TRACE(4, "device simplification of model ", model->name());
  const transformations::step_sequence sequence = make_device_simplification_pipeline(true);
  return transformations::run_step_sequence(sequence, model);
}

}  // namespace inferium::plugin
