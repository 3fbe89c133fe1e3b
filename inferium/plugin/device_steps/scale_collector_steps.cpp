/*
 * Finds the multiplier constants of compressed weight chains. Each constructor builds a pattern
 * from constant leaves up to a multiply, keeps the leaves in a collector_capture and passes both
 * to bind_collector, which installs collect_scale as the callback. On a match the leaves serve as
 * keys into the match's value map; the constants found there are filtered by element type, and the
 * scale is appended to the caller's list. That list is shared by pointer, so it has to live as
 * long as the step can run.
 */
#include "inferium/plugin/device_steps/scale_collector_steps.hpp"

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/device_steps/callback_holders.hpp"
#include "inferium/plugin/device_steps/device_step_trace.hpp"
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

using types = std::vector<core::element_type>;

constexpr core::element_type u4 = core::element_type_u4;
constexpr core::element_type i4 = core::element_type_i4;
constexpr core::element_type f16 = core::element_type_f16;
constexpr core::element_type f32 = core::element_type_f32;

// The leaves are pattern nodes, not graph nodes: matched_constant uses them to look up what they
// matched. The fields are filled by position in the constructors, so their order here matters.
struct collector_capture {
  graph::node_ptr weights;
  graph::node_ptr zero_point;  // empty for the member without a zero point
  graph::node_ptr scale;
  graph::node_list* collected = nullptr;
};

// One list for each leaf, filled by position as weights, zero point, scale.
struct accepted_types {
  types weights;
  types zero_point;
  types scale;
};

// Accepts a constant of whatever type and shape; the element types are tested later, in
// collect_scale.
graph::node_ptr constant_leaf() {
  return make_op_kind_pattern_with_predicate<graph::constant_node>({}, always_true_predicate());
}

graph::output_port out(const graph::node_ptr& node) { return output_port_from_node(node); }

// An empty list accepts nothing.
bool type_in(core::element_type type, const types& accepted) {
  for (core::element_type t : accepted)
    if (t == type) return true;
  return false;
}

// The leaves match constants only, so another node here means that pattern and callback disagree.
// That is raised as an error and not passed over as a chain that does not fit.
graph::node_ptr matched_constant(const match_context& context, const graph::node_ptr& pattern,
                                 const char* what) {
  graph::node_ptr node = context.pattern_map().at(pattern).node_shared();
  if (!graph::node_class_test_a(node)) {
    INFERIUM_THROW("The ", what, " of a compressed weights chain is not a constant: ",
                   node ? node->type_name() : "no node");
  }
  return node;
}

bool collect_scale(const collector_capture& capture, const accepted_types& accepted, match_context& context) {
  graph::node_ptr w = matched_constant(context, capture.weights, "weights value");
  // A null zero_point leaf marks the step without a zero point. Its lookup is skipped here and its
  // type test below, so that step's empty type list is never searched.
  graph::node_ptr z =
      capture.zero_point ? matched_constant(context, capture.zero_point, "zero point") : nullptr;
  graph::node_ptr s = matched_constant(context, capture.scale, "scale");
  // A chain with an unaccepted type is passed over silently. In the converted form u4 weights, a
  // u4 zero point and an f16 scale are collected, while i4 weights end the call here.
  if (!type_in(w->single_output_element_type(), accepted.weights)) return true;
  if (z && !type_in(z->single_output_element_type(), accepted.zero_point)) return true;
  if (!type_in(s->single_output_element_type(), accepted.scale)) return true;
  INFERIUM_DEVICE_STEP_TRACE(collected_scale_text, *s);
  // Nothing removes duplicates: a scale constant shared by two matched chains is appended once for
  // each.
  if (capture.collected) capture.collected->push_back(s);
  return true;
}

void bind_collector(pattern_rewrite_step& step, collector_capture capture, const graph::node_ptr& root,
                    const char* name, accepted_types accepted) {
  // Refused when the step is made, since collect_scale would otherwise skip the append and leave
  // the caller with no sign of it.
  INFERIUM_CHECK(capture.collected != nullptr, "A scale collector needs a vector to collect into");
  pattern_callback callback;
  // The callback runs long after the constructor has returned, so the accepted types are copied
  // into the lambda and do not refer to the parameter.
  install_capture_callback(callback, capture,
                           [accepted](const collector_capture& held, match_context& context) {
                             return collect_scale(held, accepted, context);
                           });
  bind_pattern_to_step(step, make_match_context(root, name), std::move(callback));
}

}  // namespace

collect_scales_with_converted_zero_point_step::collect_scales_with_converted_zero_point_step(
    graph::node_list* collected) {
  collector_capture capture{constant_leaf(), constant_leaf(), constant_leaf(), collected};
  auto converted_weights = make_op_kind_pattern<ops::element_type_conversion_op>({out(capture.weights)});
  auto converted_zero_point =
      make_op_kind_pattern<ops::element_type_conversion_op>({out(capture.zero_point)});
  // Operand order counts: the zero point is taken from the weights. A weight of 9 with zero point
  // 8 and scale 0.5 unpacks to 0.5.
  auto shifted =
      make_op_kind_pattern<ops::subtraction_op>({out(converted_weights), out(converted_zero_point)});
  auto root = make_op_kind_pattern<ops::multiply_op>({out(shifted), out(capture.scale)});
  // The capture may be moved from here because the patterns above have already taken ports of its
  // leaves.
  bind_collector(*this, std::move(capture), root, "collect_scales_with_converted_zero_point",
                 {{u4}, {u4, f32}, {f16, f32}});
}

collect_scales_with_direct_zero_point_step::collect_scales_with_direct_zero_point_step(
    graph::node_list* collected) {
  collector_capture capture{constant_leaf(), constant_leaf(), constant_leaf(), collected};
  auto converted_weights = make_op_kind_pattern<ops::element_type_conversion_op>({out(capture.weights)});
  // No conversion stands between the constant and the subtraction, so the zero point must already
  // have the type of the converted weights; only f32 is accepted, and a chain with an f16 zero
  // point is ignored.
  auto shifted = make_op_kind_pattern<ops::subtraction_op>({out(converted_weights), out(capture.zero_point)});
  auto root = make_op_kind_pattern<ops::multiply_op>({out(shifted), out(capture.scale)});
  bind_collector(*this, std::move(capture), root, "collect_scales_with_direct_zero_point",
                 {{u4}, {f32}, {f16, f32}});
}

collect_scales_without_zero_point_step::collect_scales_without_zero_point_step(graph::node_list* collected) {
  // The null second field is what tells collect_scale that there is no zero point to look up.
  collector_capture capture{constant_leaf(), nullptr, constant_leaf(), collected};
  auto converted_weights = make_op_kind_pattern<ops::element_type_conversion_op>({out(capture.weights)});
  auto root = make_op_kind_pattern<ops::multiply_op>({out(converted_weights), out(capture.scale)});
  bind_collector(*this, std::move(capture), root, "collect_scales_without_zero_point",
                 {{i4}, {}, {f16, f32}});
}

}  // namespace inferium::transformations
