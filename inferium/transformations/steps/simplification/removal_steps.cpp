/*
 * Bypasses operations that hand on their data input unchanged. Each constructor builds a pattern
 * and binds a callback to its root: the pattern narrows the match by kind and wiring, and the
 * callback tests the constants, shapes or types that prove the operation has no effect. The tests
 * come before the edit, so a failed test leaves the graph alone. The edit is mostly bypass, but
 * the non-zero search step moves the conversion's readers itself and the arithmetic step uses the
 * matched data port. The shape and type helpers at the top answer false when what they need is
 * unknown.
 */
#include "inferium/transformations/steps/simplification/removal_steps.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

bool partial_shape_has_zero_dimension(const core::partial_shape& shape) {
  if (!core::partial_shape_rank_is_static(shape)) return false;
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    // Only a certain zero counts: a dimension known as [0, 5] may turn out non-empty and does not
    // match.
    if (core::interval_equal(d.interval, core::interval_from_value(0))) return true;
  }
  return false;
}

bool ranks_static_and_equal(graph::node_ptr node) {
  if (node == nullptr || node->input_count() == 0 || node->output_count() == 0) return false;
  const core::dimension in = core::partial_shape_rank(node->input_partial_shape(0));
  const core::dimension out = core::partial_shape_rank(node->output_partial_shape(0));
  // Each rank must have exactly one possible value before the intervals are compared; two unknown
  // ranks can have equal intervals without being equal.
  return dimension_value_count(in) == 1 && dimension_value_count(out) == 1 &&
         core::interval_equal(in.interval, out.interval);
}

// The order of the tests matters: undefined, string and exponent-only types are refused before the
// same-type shortcut, so even a conversion of such a type to itself gives false.
bool conversion_preserves_non_zero(core::element_type source, core::element_type destination) {
  if (!core::element_type_is_static(source) || !core::element_type_is_static(destination) ||
      source == core::element_type_undefined || destination == core::element_type_undefined ||
      source == core::element_type_string || destination == core::element_type_string) {
    return false;
  }
  // The exponent-only type holds no zero, so it cannot keep zeros zero either way.
  if (source == core::element_type_f8e8m0 || destination == core::element_type_f8e8m0) return false;
  if (source == destination || destination == core::element_type_boolean ||
      source == core::element_type_boolean) {
    return true;
  }
  // The 4-bit normal-float type holds fractions of magnitude below one (an integer destination
  // rounds them to 0), so it counts as real here.
  auto real = [](core::element_type t) {
    return core::element_type_is_real(t) || t == core::element_type_nf4;
  };
  const bool source_real = real(source);
  const bool destination_real = real(destination);
  if (!source_real) {
    // Integers reach a real type as a value of at least magnitude one; between integral types
    // a destination at least as wide keeps a non-zero value non-zero, wrapped or not.
    if (destination_real) return true;
    // Narrowing drops high bits: 256 in 32 bits becomes 0 in 8. At equal width the bits survive,
    // so -1 in i8 becomes 255 in u8, still non-zero.
    return core::element_type_bit_width(destination) >= core::element_type_bit_width(source);
  }
  // Real to real: only destinations whose range and precision hold every source value.
  if (destination == core::element_type_f64) return true;
  // A tiny f64 such as 1e-300 underflows to 0 in f32.
  if (destination == core::element_type_f32) return source != core::element_type_f64;
  // Integer destinations end here with false, since 0.5 can become 0. From f16 to bf16 digits may
  // be rounded away, but the wider exponent range keeps even the smallest f16 value, 2^-24,
  // non-zero; the reverse direction would lose 1e-30.
  return source == core::element_type_f16 && destination == core::element_type_bf16;
}

namespace {

graph::node_ptr root_node(match_context& context) { return context.root_value(); }

// Returns what the replacement reports, and the callbacks pass that on as their own result. The
// caller must have made sure that input 0 carries the whole result.
bool bypass(const graph::node_ptr& node) {
  return graph::replace_output_port(node->output_port(0), input_source_port(node, 0));
}

}  // namespace

equal_shape_broadcast_removal_step::equal_shape_broadcast_removal_step() {
  auto root = make_broadcast_pattern({}, always_true_predicate());
  bind_step(*this, root, equal_shape_broadcast_removal_name, [](match_context& context) {
    const graph::node_ptr node = root_node(context);
    const core::partial_shape& in = node->input_partial_shape(0);
    const core::partial_shape& out = node->output_partial_shape(0);
    // Both shapes must be fully static before they are read as static shapes below; with an
    // unknown dimension equality could not be shown.
    if (!core::partial_shape_is_static(in) || !core::partial_shape_is_static(out)) return false;
    if (node->input_static_shape(0) != node->output_static_shape(0)) return false;
    return bypass(node);
  });
}

unit_broadcast_removal_step::unit_broadcast_removal_step() {
  auto root = make_broadcast_or_tile_pattern({}, predicate_or_always_true(&ranks_static_and_equal));
  bind_step(*this, root, unit_broadcast_removal_name, [](match_context& context) {
    const graph::node_ptr node = root_node(context);
    // Ones alone are not enough, which is why the pattern asks for equal ranks: tiling [3] with
    // repeats [1,1] gives [1,3].
    if (node->input_count() < 2 || !constant_holds_only(input_source_port(node, 1), 1)) return false;
    return bypass(node);
  });
}

single_input_concatenate_removal_step::single_input_concatenate_removal_step() {
  auto root = make_concatenate_pattern({}, always_true_predicate());
  bind_step(*this, root, single_input_concatenate_removal_name, [](match_context& context) {
    const graph::node_ptr node = root_node(context);
    // The pattern accepts a concatenation of any length, so the count is tested here.
    if (node->input_count() != 1) return false;
    return bypass(node);
  });
}

same_type_conversion_removal_step::same_type_conversion_removal_step() {
  auto root =
      make_op_kind_pattern_with_predicate<ops::element_type_conversion_op>({}, always_true_predicate());
  bind_step(*this, root, same_type_conversion_removal_name, [](match_context& context) {
    graph::node_ptr node = root_node(context);
    auto conversion = cast_to_element_type_conversion_op(node);
    if (conversion == nullptr || conversion->output_count() != 1) return false;
    if (conversion->input_element_type(0) != conversion->single_output_element_type()) return false;
    return bypass(conversion);
  });
}

conversion_before_non_zero_bypass_step::conversion_before_non_zero_bypass_step() {
  // Only a conversion with a single reader matches, because the callback moves all of its readers
  // at once.
  auto conversion = make_op_kind_pattern_with_predicate<ops::element_type_conversion_op>(
      {}, output_predicate_with_value(1));
  auto root = make_non_zero_pattern({conversion->output_port(0)}, always_true_predicate());
  graph::node_ptr c = conversion;
  bind_step(*this, root, conversion_before_non_zero_bypass_name, [c, this](match_context& context) {
    const graph::node_ptr v = context.pattern_map().at(c).node_shared();
    // The search reads the conversion's input only when the conversion cannot turn a non-zero
    // value into zero: otherwise it would find elements the converted data does not have.
    if (v->input_count() < 1 || v->output_count() != 1 ||
        !conversion_preserves_non_zero(v->input_element_type(0), v->output_element_type(0))) {
      return false;
    }
    v->output_port(0).replace_uses(input_source_port(v, 0));
    // The search node survives the edit with a new producer, which may be another conversion that
    // can be bypassed in turn.
    revisit_nodes.push_back(root_node(context));
    return true;
  });
}

// Both alternatives share the same x and k pattern nodes: k feeds the arithmetic operation
// directly in one and through a conversion in the other. The callback can therefore look up data
// and constant by the same two keys whichever alternative matched.
neutral_arithmetic_removal_step::neutral_arithmetic_removal_step() {
  auto x = make_free_input_pattern();
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto b = make_arithmetic_op_pattern({x->output_port(0), k->output_port(0)}, always_true_predicate());
  auto c = make_op_kind_pattern<ops::element_type_conversion_op>({k->output_port(0)});
  auto d = make_op_kind_pattern<ops::subtraction_op>({x->output_port(0), c->output_port(0)});
  auto root = make_plain_pattern_node({b->output_port(0), d->output_port(0)});
  graph::node_ptr xp = x;
  graph::node_ptr kp = k;
  bind_step(*this, root, neutral_arithmetic_removal_name, [xp, kp](match_context& context) {
    const graph::output_port data = context.pattern_map().at(xp);
    const graph::output_port constant = context.pattern_map().at(kp);
    const graph::node_ptr node = root_node(context);
    if (!constant_operand_is_neutral(node, constant, data)) return false;
    // Replaces with the matched data port instead of input 0, so the edit does not rely on the
    // operand order.
    return graph::replace_output_port(node->output_port(0), data);
  });
}

zero_pad_removal_step::zero_pad_removal_step() {
  auto root = make_pad_pattern({}, always_true_predicate());
  bind_step(*this, root, zero_pad_removal_name, [](match_context& context) {
    const graph::node_ptr node = root_node(context);
    if (node->input_count() < 3) return false;
    // Both ends have to be zero: begin [0,0] with end [0,2] still lengthens the last dimension.
    // The padding value and mode play no part once nothing is added.
    if (!constant_holds_only(input_source_port(node, 1), 0) ||
        !constant_holds_only(input_source_port(node, 2), 0)) {
      return false;
    }
    return bypass(node);
  });
}

empty_scatter_removal_step::empty_scatter_removal_step() {
  type_list types;
  append_scatter_family_types(types);
  // One root pattern covers the whole scatter family, since the callback relies only on the input
  // positions: data, indices, updates.
  auto root = make_op_kind_pattern_node(types, always_true_predicate(), {});
  bind_step(*this, root, empty_scatter_removal_name, [](match_context& context) {
    const graph::node_ptr node = root_node(context);
    if (node->input_count() < 3) return false;
    // Either one being empty is enough. Indices of shape [0,2], for instance, name no place to
    // write, so the result is the data itself.
    if (!partial_shape_has_zero_dimension(node->input_partial_shape(1)) &&
        !partial_shape_has_zero_dimension(node->input_partial_shape(2))) {
      return false;
    }
    return bypass(node);
  });
}

full_range_slice_removal_step::full_range_slice_removal_step() {
  // The fifth input, x2, is left free: start 0, largest stop and step 1 keep every element along
  // whichever axes it names.
  auto x1 = make_free_input_pattern();
  auto x2 = make_free_input_pattern();
  auto c1 = make_op_kind_pattern<graph::constant_node>({});
  auto c2 = make_op_kind_pattern<graph::constant_node>({});
  auto c3 = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_slice_pattern(
      {x1->output_port(0), c1->output_port(0), c2->output_port(0), c3->output_port(0), x2->output_port(0)});
  bind_step(*this, root, full_range_slice_removal_name, [](match_context& context) {
    const graph::node_ptr node = as_slice_op(root_node(context));
    if (node == nullptr || node->input_count() < 4) return false;
    const graph::output_port stop = input_source_port(node, 2);
    // The limit follows the stop's own type: an i32 constant can hold at most 2147483647 and would
    // not equal the 64-bit limit. A stop that merely equals the dimension's length, such as 5, is
    // not recognised.
    const std::int64_t last = stop.element_type() == core::element_type_i32
                                  ? std::numeric_limits<std::int32_t>::max()
                                  : std::numeric_limits<std::int64_t>::max();
    if (!constant_holds_only(input_source_port(node, 1), 0) || !constant_holds_only(stop, last) ||
        !constant_holds_only(input_source_port(node, 3), 1)) {
      return false;
    }
    return bypass(node);
  });
}

single_part_split_removal_step::single_part_split_removal_step() {
  auto root = make_split_pattern({}, always_true_predicate());
  bind_step(*this, root, single_part_split_removal_name, [](match_context& context) {
    auto split = std::dynamic_pointer_cast<ops::equal_split_op>(root_node(context));
    // With one part, output 0 is the whole input whatever the split axis, so the axis is not
    // looked at.
    if (split == nullptr || split->part_count() != 1) return false;
    return graph::replace_output_port(split->output_port(0), input_source_port(split, 0));
  });
}

identity_transpose_removal_step::identity_transpose_removal_step() {
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto x = make_free_input_pattern();
  auto root = make_transpose_pattern({x->output_port(0), k->output_port(0)}, always_true_predicate());
  graph::node_ptr kp = k;
  bind_step(*this, root, identity_transpose_removal_name, [kp](match_context& context) {
    auto constant = graph::cast_to_constant(context.pattern_map().at(kp).node_shared());
    if (constant == nullptr) return false;
    const std::vector<std::int64_t> order = constant_int64_values(*constant);
    // An empty order would pass the loop below without a single comparison and be taken for the
    // identity.
    if (order.empty()) return false;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The order [0,2,1] stops at i = 1, where 2 differs from 1.
      if (order[i] != static_cast<std::int64_t>(i)) return false;
    }
    return bypass(root_node(context));
  });
}

}  // namespace inferium::transformations
