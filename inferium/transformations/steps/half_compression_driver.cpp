/*
 * Decides whether a model's float constants may go to half precision and runs the compression.
 * compress_constants_to_half first calls detect_compressed_weights, which runs the two detectors
 * in a sequence of its own and takes a reported change as a yes. Otherwise a second sequence runs
 * pre_compression_step and then the half compression sweep; the first speaks to the second through
 * a runtime attribute on the constants, so their order matters. attribute_clearing_step belongs to
 * neither sequence.
 */
#include "inferium/transformations/steps/half_compression_driver.hpp"

#include <iterator>

#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/quantization/range_quantize_op.hpp"
#include "inferium/ops/quantization/scaled_f8_emulation_op.hpp"
#include "inferium/transformations/steps/half_compression.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/rewrite_sweep_engine.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {

namespace {

graph::output_port out(const graph::node_ptr& node) { return node->output_port(0); }

// A match is the finding: the detectors report it as a change and touch nothing.
bool report_match(match_context&) { return true; }

// Makes the step, gives it the sweep's settings and appends it.
template <typename T>
void add_step_to_sweep(rewrite_sweep& sweep) {
  rewrite_sweep_add_step(sweep, std::make_shared<T>());
}

// One direct reader that converts to a non-real type is enough, whatever the other readers do. An
// f32 constant read by a conversion to i64 gives true; one read by a conversion to f16 gives
// false.
bool read_as_exact_numbers(const graph::constant_node& constant) {
  const core::element_type type = constant.single_output_element_type();
  // The sweep compresses no other types, so their constants need no mark.
  if (type != core::element_type_f32 && type != core::element_type_f64) return false;
  for (const graph::input_port& reader : constant.output_target_inputs(0)) {
    const auto* conversion = dynamic_cast<const ops::element_type_conversion_op*>(reader.node());
    if (conversion != nullptr && !core::element_type_is_real(conversion->destination_element_type()))
      return true;
  }
  return false;
}

}  // namespace

compressed_weights_detector_step::compressed_weights_detector_step() {
  auto weights = make_op_kind_pattern_without_inputs<graph::constant_node>(
      predicate_adapter(output_predicate_element_type_in(
          {std::begin(low_precision_weight_types), std::end(low_precision_weight_types)})));
  auto converted_weights = make_op_kind_pattern<ops::element_type_conversion_op>({out(weights)});
  auto zero_point = make_op_kind_pattern_without_inputs<graph::constant_node>(always_true_predicate());
  auto converted_zero_point = make_unary_op_kind_pattern(out(zero_point), {});
  auto shifted =
      make_op_kind_pattern<ops::subtraction_op>({out(converted_weights), out(converted_zero_point)});
  // The multiply's first input may be the converted weights themselves or those weights with a
  // zero point subtracted. Both branches share the converted_weights node, so the low-precision
  // type test holds for either form.
  auto either = make_plain_pattern_node({out(converted_weights), out(shifted)});
  auto scale = make_op_kind_pattern_with_predicate<graph::constant_node>({}, always_true_predicate());
  auto root = make_op_kind_pattern<ops::multiply_op>({out(either), out(scale)});
  bind_pattern_to_step(*this, std::make_shared<match_context>(root, compressed_weights_match_name),
                       report_match);
}

op_kind_pair_detector_step::op_kind_pair_detector_step() {
  // A range quantization or an 8-bit float emulation means the model was prepared for low
  // precision already.
  auto root = make_op_kind_pattern_without_inputs<ops::range_quantize_op, ops::scaled_f8_emulation_op>(
      always_true_predicate());
  bind_pattern_to_step(*this, std::make_shared<match_context>(root, op_kind_pair_match_name), report_match);
}

pre_compression_step::pre_compression_step() : keeps_own_precision_(read_as_exact_numbers) {}

bool pre_compression_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    const auto* constant = dynamic_cast<const graph::constant_node*>(node.get());
    // half_compression_callback tests for this attribute and skips the constants that carry it, so
    // the marking has to be finished before the sweep starts.
    if (constant != nullptr && keeps_own_precision_(*constant)) node_reset_runtime_attribute(*node);
  }
  return false;
}

// The result is the sequence's changed flag. It can serve as the finding because both detectors
// return true on a match without editing; a step that really rewrites nodes would break that
// meaning if added here.
bool detect_compressed_weights(const std::shared_ptr<graph::model>& m) {
  step_sequence sequence;
  auto sweep = register_step<rewrite_sweep>(sequence);
  add_step_to_sweep<op_kind_pair_detector_step>(*sweep);
  add_step_to_sweep<compressed_weights_detector_step>(*sweep);
  return run_step_sequence(sequence, m);
}

// Detection must come first, since it stops the whole run and not just single constants. An f16
// constant is not among the low-precision weight types, so a model that already went through this
// function is not held back by its own half constants; the callback passes over them by type.
void compress_constants_to_half(const std::shared_ptr<graph::model>& m, bool keep) {
  if (detect_compressed_weights(m)) return;
  step_sequence sequence;
  register_step<pre_compression_step>(sequence);
  auto sweep = make_half_compression_sweep(sequence, keep);
  // make_half_compression_sweep leaves the settings to its caller, so the sweep takes over those
  // of the sequence here, before it runs.
  sweep->adopt_settings(sequence.settings());
  if (sequence.validate_each_step()) step_sequence_add_builtin_step(sequence);
  run_step_sequence(sequence, m);
}

bool attribute_clearing_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    // Nested models are handled by passing this same step to the node's bodies, so the key is
    // removed there as well.
    run_step_on_bodies(*this, node);
    node->attributes().erase(key_);
  }
  return false;
}

}  // namespace inferium::transformations
