// The pattern classes of the step catalogue: the ones that run an engine simplification step, and
// the rewrites of the others. Every rewrite leaves the model's results bit for bit as they were;
// the comment at each class in step_catalogue.hpp says what it matches.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/activation/squared_difference_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_minimum_op.hpp"
#include "inferium/ops/arithmetic/elementwise_remainder_op.hpp"
#include "inferium/ops/arithmetic/floor_modulo_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/value_chunks.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_not_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/logical/logical_xor_op.hpp"
#include "inferium/ops/math/absolute_value_op.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "inferium/ops/math/floor_op.hpp"
#include "inferium/ops/math/negative_op.hpp"
#include "inferium/ops/math/rounding_op.hpp"
#include "inferium/ops/reduction/logical_and_reduction_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/product_reduction_op.hpp"
#include "inferium/ops/reduction/reduce_logical_or_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/reduce_min_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/identity_shape_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v2.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/split_by_lengths_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/program_build/step_catalogue.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/steps/first_rewrites/squeeze_slice_fusion_steps.hpp"
#include "inferium/transformations/steps/simplification/gather_scalar_steps.hpp"
#include "inferium/transformations/steps/simplification/masked_softmax_shape_step.hpp"
#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"
#include "inferium/transformations/steps/simplification/matmul_reshape_steps.hpp"
#include "inferium/transformations/steps/simplification/removal_steps.hpp"
#include "inferium/transformations/steps/simplification/reshape_copied_dims_step.hpp"
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"
#include "inferium/transformations/steps/simplification/shape_folding_steps.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"
#include "inferium/transformations/steps/simplification/symbol_rewrite_steps.hpp"

namespace inferium::plugin {

// The engine built by delegate_to is a separate step that the sweep does not see, so settings
// given to this step have to be handed on to it. A class that binds its own rewrite leaves engine_
// null, and then the base class alone takes the settings.
void catalogue_rewrite_step::adopt_settings(const std::shared_ptr<transformations::step_settings>& settings) {
  pattern_rewrite_step::adopt_settings(settings);
  if (engine_) engine_->adopt_settings(settings);
}

// Turns this step into a front for another one: it takes over the engine's name, properties and
// context and installs a handler that forwards nodes to it. The handler captures `this`, so the
// step has to stay at its address once this has run. `engine` is moved from in the first
// statement, which is why everything after it reads engine_.
void catalogue_rewrite_step::delegate_to(std::shared_ptr<transformations::pattern_rewrite_step> engine,
                                         node_rewrite keep) {
  engine_ = std::move(engine);
  set_name(engine_->name());
  set_property(engine_->properties(), true);
  set_context(engine_->context());
  set_handler([this, keep = std::move(keep)](const graph::node_ptr& node) {
    // `keep` is a veto: a node for which it returns true is reported as unchanged and the engine
    // does not see it. An empty `keep` lets every node through.
    if (keep && keep(node)) return false;
    // The engine appends nodes it wants looked at again to its own list, which nobody else reads.
    // Clearing it before the call drops leftovers, copying it afterwards moves the entries to the
    // list of this step, and the second clear keeps them from being reported twice or held longer
    // than needed.
    engine_->revisit_nodes.clear();
    const bool changed = engine_->apply_to_node(node);
    revisit_nodes.insert(revisit_nodes.end(), engine_->revisit_nodes.begin(), engine_->revisit_nodes.end());
    engine_->revisit_nodes.clear();
    return changed;
  });
}

// Binds one pattern root for all classes in the handler table. The class list is copied from
// `handlers` here, so the table must be filled before this call: a class registered later would
// have a handler but no place in the pattern. The handler itself is looked up at match time, by
// the record of the matched node.
void catalogue_rewrite_step::bind_handler_table(const char* name) {
  transformations::type_list classes;
  for (const auto& entry : handlers) classes.push_back(entry.first);
  auto root =
      transformations::make_op_kind_pattern_node(classes, transformations::always_true_predicate(), {});
  transformations::bind_step(*this, root, name, [this](transformations::match_context& context) {
    const graph::node_ptr node = context.root_value();
    if (node == nullptr) return false;
    const op_handler* handler = find_op_handler(handlers, node->node_type_info());
    // A matched node without a table entry counts as unchanged. Otherwise the entry's own result
    // says whether the graph changed.
    return handler != nullptr && (*handler)(node);
  });
}

namespace {

using core::element_type;
using graph::node_ptr;
using graph::output_port;

// Gives each engine class the base-pointer type that delegate_to takes.
template <typename Engine>
std::shared_ptr<transformations::pattern_rewrite_step> engine() {
  return std::make_shared<Engine>();
}

// The port that input i reads, which is the producer together with the index of its output.
// Rewrites connect to this port and not just to the producer, because a producer with several
// outputs may be read at an index other than 0.
output_port source(const node_ptr& node, std::uint64_t i) {
  return output_port(node->input_source_node(i), node->input_source(i).index());
}

// The readers of the node's output 0 read `replacement` (refused, as graph editing refuses, when
// a result would lose its producer's name).
bool replace(const node_ptr& node, const output_port& replacement) {
  // The result is passed up as the step's "changed" answer, so a refused replacement makes the
  // whole rewrite report false. Nodes built for a refused replacement are then simply not
  // connected to any reader.
  return graph::replace_output_port(node->output_port(0), replacement);
}
// Compares nothing itself. The caller has to establish first that the input's values, element type
// and shape can stand in for output 0, mostly through output_matches_input.
bool bypass(const node_ptr& node, std::uint64_t input = 0) { return replace(node, source(node, input)); }

bool single_output(const node_ptr& node) { return node->output_count() == 1; }

// Both ports' shapes are static and equal.
bool same_static_shape(const core::partial_shape& a, const core::partial_shape& b) {
  // Both static tests come before the conversion to lengths, so a dynamic shape gives false here.
  // Two dynamic shapes that look alike are therefore not taken as equal: their lengths could still
  // differ at run time.
  return core::partial_shape_is_static(a) && core::partial_shape_is_static(b) &&
         core::partial_shape_to_lengths(a) == core::partial_shape_to_lengths(b);
}

// The node's output 0 has the element type and the static shape of its input `i`: reading that
// input instead changes neither.
bool output_matches_input(const node_ptr& node, std::uint64_t i) {
  // The input count is tested before input i is read, so an index past the last input gives false.
  // The shape part matters for broadcasting nodes: with x of shape [1,3] and an output of shape
  // [2,3], reading x instead would change the result's shape even where the values agree.
  return single_output(node) && node->input_count() > i &&
         node->output_element_type(0) == node->input_element_type(i) &&
         same_static_shape(node->output_partial_shape(0), node->input_partial_shape(i));
}

bool is_real(element_type t) { return core::element_type_is_static(t) && core::element_type_is_real(t); }

// Integral types of 8 bits or more, and booleans.
bool is_whole_number(element_type t) {
  // Integral types narrower than 8 bits are not listed, so rewrites guarded by this test leave
  // nodes of those types as they are.
  return t == core::element_type_boolean || t == core::element_type_i8 || t == core::element_type_i16 ||
         t == core::element_type_i32 || t == core::element_type_i64 || t == core::element_type_u8 ||
         t == core::element_type_u16 || t == core::element_type_u32 || t == core::element_type_u64;
}
bool is_unsigned_whole_number(element_type t) {
  return t == core::element_type_boolean || t == core::element_type_u8 || t == core::element_type_u16 ||
         t == core::element_type_u32 || t == core::element_type_u64;
}

// Hands the values of the constant behind the port to `visit` as doubles (booleans as 0 and 1), in
// order and read in place a chunk at a time, until `visit` returns false. Nothing when no constant
// stands there or its type has no such reading; otherwise whether every value was visited.
std::optional<bool> visit_constant_values(const output_port& port,
                                          const std::function<bool(const double*, std::uint64_t)>& visit) {
  // Three outcomes have to be kept apart: nothing means the values could not be read, true means
  // `visit` accepted all of them, and false means `visit` stopped early. constant_values_all and
  // constant_values_any turn the first outcome into false, so an unreadable constant does not
  // trigger a rewrite.
  const auto constant = graph::constant_from_source(graph::const_output_port(port));
  if (constant == nullptr) return std::nullopt;
  const element_type type = constant->element_type();
  const std::uint64_t count = constant->element_count();
  const void* data = constant->data();
  if (type == core::element_type_boolean) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    double chunk[ops::value_chunk_length];
    for (std::uint64_t first = 0; first < count; first += ops::value_chunk_length) {
      // The last chunk may be shorter. With a chunk length of 256, for instance, 600 values would
      // arrive as 256, 256 and 88.
      const std::uint64_t n = std::min<std::uint64_t>(ops::value_chunk_length, count - first);
      // Any nonzero byte counts as true, so a boolean stored as something other than 1 still
      // compares equal to 1.0.
      for (std::uint64_t k = 0; k < n; ++k) chunk[k] = bytes[first + k] != 0 ? 1.0 : 0.0;
      if (!visit(chunk, n)) return false;
    }
    return true;
  }
  if (!is_real(type) && !is_whole_number(type)) return std::nullopt;
  if (type == core::element_type_i64 || type == core::element_type_u64) {
    // 64-bit values beyond 2^53 do not fit a double exactly: the constant reads as itself or not at all.
    constexpr std::int64_t limit = std::int64_t{1} << 53;
    // A first pass over all values, before `visit` sees any of them. It has to finish beforehand
    // because a visitor may already have drawn its conclusion from an early chunk when a later one
    // turns out not to be exact. The value 2^53 itself is accepted; 2^53 + 1 would round to 2^53
    // and compare equal to it.
    const bool exact = ops::visit_values_in_chunks<std::int64_t>(
        type, data, count, [&](const std::int64_t* values, std::uint64_t n) {
          for (std::uint64_t k = 0; k < n; ++k) {
            if (values[k] > limit || values[k] < -limit) return false;
          }
          return true;
        });
    if (!exact) return std::nullopt;
  }
  return ops::visit_values_in_chunks<double>(type, data, count, visit);
}

// Every value of the constant behind the port satisfies `test` (a constant without elements too);
// false when no constant with a reading stands there.
bool constant_values_all(const output_port& port, const std::function<bool(double)>& test) {
  // An empty constant gives true since no value fails the test. A NaN fails comparisons such as v
  // == 1 or v <= 0, so a constant holding one is not accepted by tests of that form.
  const auto complete = visit_constant_values(
      port, [&](const double* values, std::uint64_t n) { return std::all_of(values, values + n, test); });
  return complete.value_or(false);
}

// Some value of the constant behind the port satisfies `test`; false when no constant with a
// reading stands there.
bool constant_values_any(const output_port& port, const std::function<bool(double)>& test) {
  // The visitor goes on while no value of the chunk satisfies the test, so an early stop (false)
  // is the positive answer. has_value() separates that from an unreadable constant, for which the
  // answer is false as well.
  const auto complete = visit_constant_values(
      port, [&](const double* values, std::uint64_t n) { return std::none_of(values, values + n, test); });
  return complete.has_value() && !*complete;
}

// The first value of the constant behind the port, or nothing (also for a constant without elements).
std::optional<double> constant_first_value(const output_port& port) {
  std::optional<double> first;
  // Returning false ends the visit after the first chunk. The result of the visit is ignored on
  // purpose: `first` stays empty both when nothing could be read and when there are no elements.
  visit_constant_values(port, [&](const double* values, std::uint64_t n) {
    if (n != 0) first = values[0];
    return false;
  });
  return first;
}

// Every value of the constant behind the port is `value` (a constant without elements too).
bool constant_all(const output_port& port, double value) {
  // The comparison is numeric, so -0 equals 0 and passes for a value of 0. Where the sign of a
  // zero matters, as in the neutral additions of class S5, the caller needs a test of its own.
  return constant_values_all(port, [value](double v) { return v == value; });
}

// The signed 64-bit values of the constant behind the port, or nothing.
std::optional<std::vector<std::int64_t>> constant_integers(const output_port& port) {
  // Unlike the double reading above, this one goes straight to 64-bit integers, so large values
  // are not limited to 2^53. It accepts integral element types only; a real constant gives
  // nothing.
  const auto constant = graph::constant_from_source(graph::const_output_port(port));
  if (constant == nullptr || !core::element_type_is_integral_number(constant->element_type()))
    return std::nullopt;
  return graph::values_as_int64(constant->element_type(), constant->data(), constant->element_count());
}

// For a binary node with one constant operand: the index (0 or 1) of the non-constant operand
// whose element type and static shape the output has, when the other operand is a constant all of
// whose values are `value`; nothing otherwise.
std::optional<std::uint64_t> operand_beside_constant(const node_ptr& node, double value,
                                                     bool first_may_be_constant) {
  // Operand 0 is tried as the data first, with the constant at input 1. The mirrored case needs
  // first_may_be_constant, which callers set for commutative operations and leave off for others:
  // x / 1 is x, but 1 / x is not. Because the output must match the data operand, a constant that
  // would broadcast the data to a larger shape is refused: x of shape [3] beside ones of shape
  // [2,3] gives nothing.
  if (node->input_count() != 2 || !single_output(node)) return std::nullopt;
  if (output_matches_input(node, 0) && constant_all(source(node, 1), value)) return 0;
  if (first_may_be_constant && output_matches_input(node, 1) && constant_all(source(node, 0), value))
    return 1;
  return std::nullopt;
}

core::broadcast_spec broadcast_spec_of(const node_ptr& node) {
  // A node without a broadcast rule of its own falls back to the default one, so that the result
  // can be handed on to a new binary node either way.
  if (const auto* b = dynamic_cast<const ops::broadcasting_node*>(node.get())) return b->get_broadcast_spec();
  return ops::default_broadcast_spec;
}

bool is_reshape_like(const node_ptr& node) {
  // Reshape, both squeeze versions and unsqueeze change the shape and keep the elements and their
  // order. A chain of them therefore depends only on the first input and the last output shape,
  // which classes S39 and S49 rely on.
  return node_is_kind<ops::shape_reinterpret_op>(node) ||
         node_is_kind<ops::length_one_axis_removal_op_v1>(node) ||
         node_is_kind<ops::length_one_axis_removal_op_v2>(node) ||
         node_is_kind<ops::insert_unit_axes_op>(node);
}

// A one-input node whose single output has a single reader.
bool has_one_reader(const node_ptr& node) {
  // Counts reading inputs and not nodes: a node that reads this output through two of its inputs
  // makes two readers, and the answer is false.
  return single_output(node) && node->output_target_inputs(0).size() == 1;
}

output_port index_constant(const std::vector<std::int64_t>& values) {
  return transformations::make_index_constant(values)->output_port(0);
}

std::vector<std::int64_t> as_signed(const core::static_shape& shape) {
  return std::vector<std::int64_t>(shape.begin(), shape.end());
}

// A reshape of `data` to the node's static output shape, which the node's readers read.
bool replace_by_reshape(const node_ptr& node, const output_port& data) {
  // The caller must have checked that the output shape is static. It must also know that the
  // elements of `data` are in the order in which the node's output has them, as a reshape moves
  // none.
  const core::static_shape& target = node->output_static_shape(0);
  auto reshape = ops::make_shape_reinterpret_op(data, index_constant(as_signed(target)), false);
  return replace(node, reshape->output_port(0));
}

// A constant of the node's output type and static shape filled with `value`.
bool replace_by_filled_constant(const node_ptr& node, std::int64_t value) {
  // A static shape is needed because the constant is built with its final lengths. The single
  // value in the list stands for all elements, so only 0 and 1 style fills that every listed type
  // can hold are passed in.
  if (!single_output(node) || !core::partial_shape_is_static(node->output_partial_shape(0))) return false;
  const element_type type = node->output_element_type(0);
  if (!is_real(type) && !is_whole_number(type)) return false;
  auto constant = std::make_shared<graph::constant_node>(type, node->output_static_shape(0),
                                                         std::vector<std::int64_t>{value});
  return replace(node, constant->output_port(0));
}

// Every value of type `from` is a value of type `to`.
bool conversion_is_exact(element_type from, element_type to) {
  if (from == to) return true;
  // Counts the bits that carry magnitude, so signed types have one less than their width. A type
  // outside the list gives -1, which makes the comparisons below fail for it.
  auto integer_bits = [](element_type t) -> int {
    if (t == core::element_type_boolean) return 1;
    if (t == core::element_type_u8) return 8;
    if (t == core::element_type_u16) return 16;
    if (t == core::element_type_u32) return 32;
    if (t == core::element_type_u64) return 64;
    if (t == core::element_type_i8) return 7;
    if (t == core::element_type_i16) return 15;
    if (t == core::element_type_i32) return 31;
    if (t == core::element_type_i64) return 63;
    return -1;
  };
  // Significand bits including the implicit leading one: a real type with m such bits holds every
  // integer up to 2^m exactly.
  auto mantissa_bits = [](element_type t) -> int {
    if (t == core::element_type_bf16) return 8;
    if (t == core::element_type_f16) return 11;
    if (t == core::element_type_f32) return 24;
    if (t == core::element_type_f64) return 53;
    return -1;
  };
  const int from_bits = integer_bits(from);
  if (from_bits > 0) {
    const bool from_signed = core::element_type_is_signed(from);
    const int to_bits = integer_bits(to);
    if (to_bits > 0) {
      // Conversion to boolean folds all nonzero values into one, so it loses information for any
      // other integer type.
      if (to == core::element_type_boolean) return false;
      const bool to_signed = core::element_type_is_signed(to);
      // A signed source needs a signed target, since a negative value has no place in an unsigned
      // one. Comparing magnitude bits covers the rest: u8 to i16 passes with 8 against 15, u8 to
      // i8 fails with 8 against 7, and i8 to u8 fails on the sign.
      return from_signed ? (to_signed && to_bits >= from_bits) : to_bits >= from_bits;
    }
    // i8 to f16 passes with 7 bits against 11, i16 to f16 fails with 15 against 11, and i32 needs
    // f64 because f32 has 24 bits for its 31. The lowest signed value is a power of two and needs
    // one significand bit, so it is no exception.
    return mantissa_bits(to) >= from_bits;
  }
  // The two 16-bit float types do not contain each other: f16 has the longer significand and bf16
  // the wider exponent range. Each of them therefore widens exactly to f32 and f64 but not to the
  // other.
  if (from == core::element_type_f16) {
    return to == core::element_type_f32 || to == core::element_type_f64;
  }
  if (from == core::element_type_bf16) {
    return to == core::element_type_f32 || to == core::element_type_f64;
  }
  return from == core::element_type_f32 && to == core::element_type_f64;
}

std::shared_ptr<ops::element_type_conversion_op> conversion_of(const node_ptr& node) {
  // Gives null for anything but a one-input, one-output conversion, so that callers can chain it
  // on a producer without testing the producer's class first.
  auto conversion = dynamic_node_cast<ops::element_type_conversion_op>(node);
  if (conversion == nullptr || node->input_count() != 1 || !single_output(node)) return nullptr;
  return conversion;
}

// The constant order of a transpose, when it is a permutation of the data's static rank.
std::optional<std::vector<std::int64_t>> transpose_order(const node_ptr& node) {
  if (!node_is_kind<ops::transpose_op>(node) || node->input_count() != 2) return std::nullopt;
  const core::partial_shape& data = node->input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(data)) return std::nullopt;
  auto order = constant_integers(source(node, 1));
  const std::int64_t rank = static_cast<std::int64_t>(core::partial_shape_dimensions(data).size());
  // An order whose length differs from the rank is not interpreted, and that includes an empty
  // order on data of rank 1 or more. Callers can therefore index the data's dimensions with the
  // returned values directly.
  if (!order || static_cast<std::int64_t>(order->size()) != rank) return std::nullopt;
  std::vector<bool> seen(order->size(), false);
  for (std::int64_t v : *order) {
    // The range test comes first, as it protects the access to `seen`. A repeated axis such as
    // {0,0,2} is refused by the `seen` test, and together with the length test this proves a
    // permutation.
    if (v < 0 || v >= rank || seen[v]) return std::nullopt;
    seen[v] = true;
  }
  return order;
}

// The one constant axis of a squeeze or unsqueeze, normalised against `rank`.
std::optional<std::int64_t> single_axis(const node_ptr& node, std::int64_t rank) {
  // A squeeze or unsqueeze without an axes input, or with several axes, gives nothing. For rank 3
  // the axis -1 becomes 2 and -4 is refused. `rank` has to be the rank in which the axis counts,
  // which for an unsqueeze is that of its output.
  if (node->input_count() != 2) return std::nullopt;
  const auto axes = constant_integers(source(node, 1));
  if (!axes || axes->size() != 1) return std::nullopt;
  const std::int64_t axis = (*axes)[0] < 0 ? (*axes)[0] + rank : (*axes)[0];
  if (axis < 0 || axis >= rank) return std::nullopt;
  return axis;
}

std::optional<std::int64_t> static_rank(const core::partial_shape& shape) {
  if (!core::partial_shape_rank_is_static(shape)) return std::nullopt;
  return static_cast<std::int64_t>(core::partial_shape_dimensions(shape).size());
}

// The concatenation axis counted from 0, or nothing while the output rank is dynamic.
std::optional<std::int64_t> concat_axis(const node_ptr& node) {
  // May be asked about any node: one that is not a concatenation gives nothing. The nested
  // flattening of group_c_step_c8 uses this to test the class and the axis of a producer in one
  // comparison.
  auto concat = dynamic_node_cast<ops::concatenation_op>(node);
  const auto rank = concat ? static_rank(node->output_partial_shape(0)) : std::nullopt;
  if (!rank) return std::nullopt;
  const std::int64_t axis = concat->concat_axis() < 0 ? concat->concat_axis() + *rank : concat->concat_axis();
  if (axis < 0 || axis >= *rank) return std::nullopt;
  return axis;
}

bool is_squeeze(const node_ptr& node) {
  return node_is_kind<ops::length_one_axis_removal_op_v1>(node) ||
         node_is_kind<ops::length_one_axis_removal_op_v2>(node);
}

// The node folded from its constant inputs (host evaluation of the node), in its place.
bool replace_by_folded(const node_ptr& node, bool keep_name) {
  const node_ptr folded = transformations::try_fold_single_output(node);
  // Getting the node itself back is treated like getting null, as no fold. Without this test the
  // step would report a change for a replacement by the same output, and the sweep could go on
  // without end.
  if (folded == node || folded == nullptr) return false;
  // The name moves to the constant before the readers do, so the replacement already sees it on
  // the new producer.
  if (keep_name && !node->given_name().empty()) folded->set_given_name(node->given_name());
  return replace(node, folded->output_port(0));
}

bool all_inputs_constant(const node_ptr& node) {
  // A node without inputs gives false. It would otherwise count as a constant expression by having
  // no input that fails the test, although a graph input is no such thing.
  if (node->input_count() == 0) return false;
  for (std::uint64_t i = 0; i < node->input_count(); ++i) {
    if (!node_is_kind<graph::constant_node>(node->input_source_node(i))) return false;
  }
  return true;
}

// Element-type limits of the integral types as doubles.
std::optional<std::pair<double, double>> integral_range(element_type t) {
  // The limits of i64 and u64 are not doubles: the upper literals round up to 2^63 and 2^64. A
  // comparison against them is therefore coarser than one against the true limits, which users of
  // the 64-bit ranges have to keep in mind.
  if (t == core::element_type_boolean) return std::make_pair(0.0, 1.0);
  if (t == core::element_type_i8) return std::make_pair(-128.0, 127.0);
  if (t == core::element_type_i16) return std::make_pair(-32768.0, 32767.0);
  if (t == core::element_type_i32) return std::make_pair(-2147483648.0, 2147483647.0);
  if (t == core::element_type_i64) return std::make_pair(-9223372036854775808.0, 9223372036854775807.0);
  if (t == core::element_type_u8) return std::make_pair(0.0, 255.0);
  if (t == core::element_type_u16) return std::make_pair(0.0, 65535.0);
  if (t == core::element_type_u32) return std::make_pair(0.0, 4294967295.0);
  if (t == core::element_type_u64) return std::make_pair(0.0, 18446744073709551615.0);
  return std::nullopt;
}

// The constant axes of a reduction, normalised against its data rank, or nothing.
std::optional<std::vector<std::int64_t>> reduction_axes(const node_ptr& node, std::int64_t rank) {
  if (node->input_count() != 2) return std::nullopt;
  auto axes = constant_integers(source(node, 1));
  if (!axes) return std::nullopt;
  // Negative axes are rewritten in place: with rank 4, {-1, 1} becomes {3, 1}. One axis outside
  // the rank makes the whole list unusable. An empty list is a valid result and differs from
  // nothing, which means that the axes are not known.
  for (std::int64_t& a : *axes) {
    if (a < 0) a += rank;
    if (a < 0 || a >= rank) return std::nullopt;
  }
  return axes;
}

// Whether the reduction of one element gives that element back, bit for bit, under the engine's
// kernels: products (1 * x), logical reductions, and sums, means, maxima and minima of integers. A
// real sum starts from +0 (so -0 comes out +0), a real maximum or minimum from the type's limits
// (so NaNs and an infinity do not come out as they went in).
bool reduction_of_one_is_identity(const node_ptr& node) {
  if (node_is_kind<ops::product_reduction_op>(node) || node_is_kind<ops::logical_and_reduction_op>(node) ||
      node_is_kind<ops::reduce_logical_or_op>(node)) {
    return true;
  }
  // Reached by sums, means, maxima and minima. The element type of the data decides here, not that
  // of the output; callers compare the two themselves.
  return !is_real(node->input_element_type(0));
}

bool keeps_reduced_axes(const node_ptr& node) {
  // A node that is not derived from the reduction base gives false.
  const auto* base = dynamic_cast<const ops::reduction_op_base*>(node.get());
  return base != nullptr && base->get_keep_reduced_axes();
}

}  // namespace

// Classes that run an engine step.
#define INFERIUM_ENGINE_CLASS(kind, number, engine_class)          \
  template <>                                                      \
  catalogue_pattern_step<kind, number>::catalogue_pattern_step() { \
    delegate_to(engine<transformations::engine_class>());          \
  }

// Number 5 is absent from this list because its class also needs a veto in front of the engine; it
// is defined by hand below. An entry instantiates a constructor specialisation, so a second entry
// with the same letter and number would not compile.
INFERIUM_ENGINE_CLASS('S', 1, same_type_conversion_removal_step)
INFERIUM_ENGINE_CLASS('S', 2, equal_shape_broadcast_removal_step)
INFERIUM_ENGINE_CLASS('S', 3, unit_broadcast_removal_step)
INFERIUM_ENGINE_CLASS('S', 4, single_input_concatenate_removal_step)
INFERIUM_ENGINE_CLASS('S', 6, zero_pad_removal_step)
INFERIUM_ENGINE_CLASS('S', 7, empty_scatter_removal_step)
INFERIUM_ENGINE_CLASS('S', 8, full_range_slice_removal_step)
INFERIUM_ENGINE_CLASS('S', 9, single_part_split_removal_step)
INFERIUM_ENGINE_CLASS('S', 10, identity_transpose_removal_step)
INFERIUM_ENGINE_CLASS('S', 11, conversion_before_non_zero_bypass_step)
INFERIUM_ENGINE_CLASS('S', 12, full_range_strided_slice_removal_step)
INFERIUM_ENGINE_CLASS('S', 13, shape_preserving_slice_removal_step)
INFERIUM_ENGINE_CLASS('S', 14, split_concat_removal_step)
INFERIUM_ENGINE_CLASS('S', 15, identity_gather_removal_step)
INFERIUM_ENGINE_CLASS('S', 16, gather_unsqueeze_cancel_step)
INFERIUM_ENGINE_CLASS('S', 17, reshape_folding_step)
INFERIUM_ENGINE_CLASS('S', 18, squeeze_folding_step)
INFERIUM_ENGINE_CLASS('S', 19, unsqueeze_folding_step)
INFERIUM_ENGINE_CLASS('S', 20, gather_simplification_step)
INFERIUM_ENGINE_CLASS('S', 21, reshape_after_reduction_removal_step)
INFERIUM_ENGINE_CLASS('S', 22, adjacent_gather_merge_step)
INFERIUM_ENGINE_CLASS('S', 23, shape_of_gather_decomposition_step)
INFERIUM_ENGINE_CLASS('S', 24, absolute_value_concat_pushdown_step)
INFERIUM_ENGINE_CLASS('S', 25, squeeze_then_strided_slice_fusion_step)
INFERIUM_ENGINE_CLASS('S', 26, strided_slice_then_squeeze_fusion_step)
INFERIUM_ENGINE_CLASS('S', 27, transpose_into_matmul_step)
INFERIUM_ENGINE_CLASS('S', 28, scalar_gather_to_vector_step)
INFERIUM_ENGINE_CLASS('S', 29, nested_maximum_duplicate_step)
INFERIUM_ENGINE_CLASS('S', 30, redundant_broadcast_removal_step)
INFERIUM_ENGINE_CLASS('S', 31, reshape_shape_to_constant_step)
INFERIUM_ENGINE_CLASS('S', 32, matmul_reshape_pair_removal_step)
INFERIUM_ENGINE_CLASS('S', 33, matmul_batch_reshape_removal_step)
INFERIUM_ENGINE_CLASS('S', 34, reshape_copied_dims_step)
INFERIUM_ENGINE_CLASS('S', 35, masked_softmax_shape_step)
INFERIUM_ENGINE_CLASS('S', 36, matmul_reshape_pair_special_zero_step)
INFERIUM_ENGINE_CLASS('S', 37, scalar_binary_reshape_pushdown_step)

#undef INFERIUM_ENGINE_CLASS

// A real addition of +0 turns -0 into +0, and a real subtraction of -0 does the same: those stay.
// The other neutral operations keep every value.
template <>
catalogue_pattern_step<'S', 5>::catalogue_pattern_step() {
  // The engine removes operations with a neutral constant; the lambda names the nodes it must not
  // touch. Anything but a real two-input addition or subtraction goes to the engine without
  // further tests.
  delegate_to(engine<transformations::neutral_arithmetic_removal_step>(), [](const node_ptr& node) {
    const bool add = node_is_kind<ops::element_wise_add_op>(node);
    const bool subtract = node_is_kind<ops::subtraction_op>(node);
    if ((!add && !subtract) || node->input_count() != 2 || !is_real(node->output_element_type(0)))
      return false;
    // Keeps the node when a zero of the changing sign stands among its constant operands.
    for (std::uint64_t i = add ? 0 : 1; i < 2; ++i) {
      // With signbit compared to `subtract`, an addition is kept for a constant +0 and a
      // subtraction for a constant -0. Worked through for x = -0: x + (+0) is +0, and x - (-0) is
      // +0 too, so removing either would flip the sign. x + (-0) and x - (+0) both give -0 back
      // and may go.
      const bool keeps = constant_values_any(
          source(node, i), [subtract](double v) { return v == 0.0 && std::signbit(v) == subtract; });
      if (keeps) return true;
    }
    return false;
  });
}

// Classes with a rewrite of their own; the catalogue header says what each does.
#define INFERIUM_OWN_CLASS(kind, number) \
  template <>                            \
  catalogue_pattern_step<kind, number>::catalogue_pattern_step()

INFERIUM_OWN_CLASS('S', 38) {
  // A reshape, squeeze or unsqueeze keeps the order of the elements, so equal type and static
  // shape on both sides already prove that it does nothing.
  bind_node_rewrite<ops::shape_reinterpret_op, ops::length_one_axis_removal_op_v1,
                    ops::length_one_axis_removal_op_v2, ops::insert_unit_axes_op>(
      "same_shape_reshape_removal",
      [](const node_ptr& node) { return output_matches_input(node, 0) && bypass(node); });
}

INFERIUM_OWN_CLASS('S', 39) {
  bind_node_rewrite<ops::shape_reinterpret_op, ops::length_one_axis_removal_op_v1,
                    ops::length_one_axis_removal_op_v2, ops::insert_unit_axes_op>(
      "shape_round_trip_removal", [](const node_ptr& node) {
        if (!single_output(node) || node->input_count() < 1) return false;
        const node_ptr first = node->input_source_node(0);
        if (!is_reshape_like(first) || first->input_count() < 1) return false;
        // Compares the end of the pair with its beginning and ignores the shape between: [2,3] to
        // [6] to [2,3] ends where it began, so the readers can use the original data. The first
        // node stays in place for any other readers it has.
        if (node->output_element_type(0) != first->input_element_type(0) ||
            !same_static_shape(node->output_partial_shape(0), first->input_partial_shape(0))) {
          return false;
        }
        return replace(node, source(first, 0));
      });
}

INFERIUM_OWN_CLASS('S', 40) {
  bind_node_rewrite<ops::negative_op>("double_negation_removal", [](const node_ptr& node) {
    const node_ptr inner = node->input_source_node(0);
    // The type and shape test is made on the inner node. Negation keeps both, so what holds
    // between the inner input and output carries over to the outer output.
    return node_is_kind<ops::negative_op>(inner) && output_matches_input(inner, 0) &&
           replace(node, source(inner, 0));
  });
}

INFERIUM_OWN_CLASS('S', 41) {
  bind_node_rewrite<ops::logical_not_op>("double_logical_not_removal", [](const node_ptr& node) {
    const node_ptr inner = node->input_source_node(0);
    return node_is_kind<ops::logical_not_op>(inner) && output_matches_input(inner, 0) &&
           replace(node, source(inner, 0));
  });
}

INFERIUM_OWN_CLASS('S', 42) {
  bind_node_rewrite<ops::elementwise_maximum_op, ops::elementwise_minimum_op, ops::logical_and_op,
                    ops::logical_or_op>("self_operand_removal", [](const node_ptr& node) {
    // Compares ports, so two different outputs of one producer do not count as the same operand.
    // For these four operations f(x, x) is x, which would not hold for an exclusive or.
    if (node->input_count() != 2 || source(node, 0) != source(node, 1)) return false;
    return output_matches_input(node, 0) && bypass(node);
  });
}

INFERIUM_OWN_CLASS('S', 43) {
  bind_node_rewrite<ops::shape_reinterpret_op, ops::length_one_axis_removal_op_v1,
                    ops::length_one_axis_removal_op_v2, ops::insert_unit_axes_op, ops::transpose_op>(
      "constant_layout_folding", [](const node_ptr& node) {
        // The tests run before the folding so that the node is evaluated only when it may be
        // replaced. The constant takes over the node's name, if it has one.
        return single_output(node) && all_inputs_constant(node) &&
               !graph::is_constant_folding_disabled(node.get()) && replace_by_folded(node, true);
      });
}

INFERIUM_OWN_CLASS('S', 44) {
  bind_node_rewrite<ops::element_type_conversion_op>(
      "exact_conversion_chain_merge", [](const node_ptr& node) {
        auto outer = conversion_of(node);
        auto inner = outer ? conversion_of(node->input_source_node(0)) : nullptr;
        if (inner == nullptr) return false;
        const element_type a = inner->input_element_type(0);
        const element_type b = inner->output_element_type(0);
        const element_type c = outer->output_element_type(0);
        // Both hops must be exact before the middle type can be dropped. i8 to f16 to f32 becomes
        // i8 to f32. f32 to i32 to f32 stays, since the first hop cuts off fractions that a direct
        // conversion would keep.
        if (!conversion_is_exact(a, b) || !conversion_is_exact(b, c)) return false;
        auto merged = ops::make_element_type_conversion_op(source(inner, 0), c);
        return replace(node, merged->output_port(0));
      });
}

INFERIUM_OWN_CLASS('S', 45) {
  bind_node_rewrite<ops::transpose_op>("unit_axis_transpose_to_reshape", [](const node_ptr& node) {
    const auto order = transpose_order(node);
    if (!order || !core::partial_shape_is_static(node->input_partial_shape(0)) || !single_output(node))
      return false;
    const core::static_shape& data = node->input_static_shape(0);
    // Axes of length 1 do not affect the order in which elements lie in memory, so the transpose
    // moves nothing when the other axes keep their relative order. For data [2,1,3] the order
    // {1,0,2} visits the axes 0 and 2 and becomes a reshape to [1,2,3]; the order {2,1,0} visits 2
    // and then 0 and is left alone.
    std::int64_t last = -1;
    for (std::int64_t axis : *order) {
      if (data[axis] == 1) continue;
      if (axis < last) return false;
      last = axis;
    }
    return replace_by_reshape(node, source(node, 0));
  });
}

// rewrite_group_a.

INFERIUM_OWN_CLASS('A', 1) {
  bind_node_rewrite<ops::multiply_op>("doubling_to_addition", [](const node_ptr& node) {
    if (!single_output(node) || !is_real(node->output_element_type(0))) return false;
    // The factor may stand on either side since multiplication commutes. x + x equals 2 * x
    // exactly for real types, including overflow to infinity, because both round the same true
    // value.
    const auto data = operand_beside_constant(node, 2.0, true);
    if (!data) return false;
    const output_port x = source(node, *data);
    return replace(node, ops::make_element_wise_add_op(x, x)->output_port(0));
  });
}

INFERIUM_OWN_CLASS('A', 2) {
  // Dividing by a power of two and multiplying by its reciprocal round the same true quotient,
  // provided that the reciprocal is exact. Other divisors are refused: 1/3 is already rounded, and
  // the product would be rounded a second time.
  bind_node_rewrite<ops::division_op>("power_of_two_division_to_multiply", [](const node_ptr& node) {
    const element_type type = node->output_element_type(0);
    if (node->input_count() != 2 || !single_output(node) ||
        (type != core::element_type_f32 && type != core::element_type_f64)) {
      return false;
    }
    const auto divisor = graph::constant_from_source(graph::const_output_port(source(node, 1)));
    const std::optional<double> first = constant_first_value(source(node, 1));
    if (divisor == nullptr || !first) return false;
    const double c = *first;
    int exponent = 0;
    // frexp splits c into a fraction of magnitude 0.5 up to but not including 1 and an exponent,
    // and the fraction is exactly 0.5 for powers of two only. 8 gives 0.5 * 2^4 and passes, 6
    // gives 0.75 * 2^3 and does not. Negative powers such as -4 pass through fabs. Zero and
    // non-finite values are ruled out first, as their fraction says nothing.
    if (c == 0.0 || !std::isfinite(c) || std::fabs(std::frexp(c, &exponent)) != 0.5) return false;
    // The reciprocal must be a float exactly, so that the constant built from it holds it.
    const double reciprocal = 1.0 / c;
    // Matters for f64: a divisor of 2^200 has the reciprocal 2^-200, which becomes 0 as a float
    // and fails the comparison. A divisor of 8 gives 0.125, which a float holds.
    const float narrow = static_cast<float>(reciprocal);
    if (!std::isfinite(narrow) || static_cast<double>(narrow) != reciprocal) return false;
    // So far only the first divisor value is known. This test requires all of them to equal it and
    // the output to have the type and shape of the dividend. The dividend must be input 0, as
    // division does not commute.
    if (!operand_beside_constant(node, c, false)) return false;
    // The factor takes the shape of the divisor, and the product takes the broadcast rule of the
    // division, so that the new node combines its operands in the same way as the old one.
    auto factor = std::make_shared<graph::constant_node>(type, divisor->shape(), std::vector<float>{narrow});
    auto product = ops::make_multiply_op(source(node, 0), factor->output_port(0), broadcast_spec_of(node));
    return replace(node, product->output_port(0));
  });
}

INFERIUM_OWN_CLASS('A', 3) {
  bind_node_rewrite<ops::squared_difference_op>(
      "squared_difference_with_zero_to_square", [](const node_ptr& node) {
        if (!single_output(node) || !is_real(node->output_element_type(0))) return false;
        // (x - 0) squared is x * x, and the sign of either zero is lost in the square. The
        // constant is accepted at input 1 only, so that x is input 0 below.
        if (!operand_beside_constant(node, 0.0, false)) return false;
        const output_port x = source(node, 0);
        return replace(node, ops::make_multiply_op(x, x)->output_port(0));
      });
}

INFERIUM_OWN_CLASS('A', 4) {
  bind_node_rewrite<ops::rectify_op>("rectified_absolute_value_removal", [](const node_ptr& node) {
    // The absolute value of a real is non-negative or NaN, so rectifying it has nothing to cut.
    // Integers stay out: |-128| does not fit i8, hence an integer absolute value is not certain to
    // be non-negative.
    return is_real(node->input_element_type(0)) &&
           node_is_kind<ops::absolute_value_op>(node->input_source_node(0)) &&
           output_matches_input(node, 0) && bypass(node);
  });
}

INFERIUM_OWN_CLASS('A', 5) {
  bind_node_rewrite<ops::floor_op, ops::ceiling_op, ops::rounding_op>(
      "rounding_of_rounded_removal", [](const node_ptr& node) {
        const node_ptr inner = node->input_source_node(0);
        // The two roundings need not be of the same kind. Whatever the inner one did, its result
        // is a whole number, an infinity or a NaN, and another rounding has no fraction left to
        // remove: ceiling(floor(2.7)) is 2, as is floor(2.7).
        const bool rounded = node_is_kind<ops::floor_op>(inner) || node_is_kind<ops::ceiling_op>(inner) ||
                             node_is_kind<ops::rounding_op>(inner);
        return rounded && is_real(node->input_element_type(0)) && output_matches_input(node, 0) &&
               bypass(node);
      });
}

INFERIUM_OWN_CLASS('A', 6) {
  bind_node_rewrite<ops::absolute_value_op>("absolute_value_of_negation", [](const node_ptr& node) {
    const node_ptr negation = node->input_source_node(0);
    // Negation only flips the sign and the absolute value drops it, so the new node reads the
    // value from before the negation. The negation itself stays for its other readers.
    if (!node_is_kind<ops::negative_op>(negation) || !output_matches_input(negation, 0) ||
        !single_output(node))
      return false;
    return replace(node, ops::make_absolute_value_op(source(negation, 0))->output_port(0));
  });
}

INFERIUM_OWN_CLASS('A', 7) {
  bind_node_rewrite<ops::power_op>("power_of_zero_to_ones", [](const node_ptr& node) {
    if (node->input_count() != 2 || !single_output(node) || !is_real(node->output_element_type(0)))
      return false;
    // Raising to the power 0 gives 1 for every base, including 0, infinities and NaN, so the base
    // need not be looked at. The constant test runs first and the fill then insists on a static
    // output shape.
    return constant_all(source(node, 1), 0.0) && replace_by_filled_constant(node, 1);
  });
}

// rewrite_group_b.

INFERIUM_OWN_CLASS('B', 1) {
  bind_node_rewrite<ops::logical_and_op, ops::logical_or_op, ops::logical_xor_op>(
      "logical_neutral_removal", [](const node_ptr& node) {
        // True is neutral for "and"; false is neutral for "or" and "exclusive or". As all three
        // commute, the constant may be either operand. The opposite constants are left alone: x
        // xor true is the negation of x, not x.
        const double neutral = node_is_kind<ops::logical_and_op>(node) ? 1.0 : 0.0;
        const auto data = operand_beside_constant(node, neutral, true);
        return data && bypass(node, *data);
      });
}

INFERIUM_OWN_CLASS('B', 2) {
  bind_node_rewrite<ops::select_op>("select_simplification", [](const node_ptr& node) {
    if (node->input_count() != 3 || !single_output(node)) return false;
    // With the same port in both branches the condition has no influence, so it may be anything,
    // also a value known only at run time. The output must still match the branch, because a
    // larger condition could have broadcast it.
    if (source(node, 1) == source(node, 2)) return output_matches_input(node, 1) && bypass(node, 1);
    const std::optional<double> first = constant_first_value(source(node, 0));
    if (!first) return false;
    // The first condition value settles which branch is meant, and the following test requires the
    // others to agree with it. A mixed condition such as {1,0,1} is left alone. An empty condition
    // has no first value and has already returned.
    const bool all_true = *first != 0.0;
    if (!constant_values_all(source(node, 0), [all_true](double v) { return (v != 0.0) == all_true; }))
      return false;
    const std::uint64_t chosen = all_true ? 1 : 2;
    return output_matches_input(node, chosen) && bypass(node, chosen);
  });
}

// rewrite_group_c without arguments.

INFERIUM_OWN_CLASS('C', 1) {
  bind_node_rewrite<ops::concatenation_op>("empty_concat_input_removal", [](const node_ptr& node) {
    const auto resolved = concat_axis(node);
    if (!resolved || !single_output(node) || node->input_count() < 2) return false;
    const std::int64_t axis = *resolved;
    graph::output_port_list kept;
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      const core::partial_shape& shape = node->input_partial_shape(i);
      const auto rank = static_rank(shape);
      // Every input must have a static rank that contains the axis before its dimension is read,
      // and a single input that fails this stops the whole rewrite.
      if (!rank || axis < 0 || axis >= *rank) return false;
      const core::dimension& d = core::partial_shape_dimensions(shape)[axis];
      // Only a length known to be exactly 0 counts as empty. An interval such as 0 to 5 may hold
      // elements at run time, so that input is kept.
      const bool empty = core::interval_equal(d.interval, core::interval_from_value(0));
      if (!empty) kept.push_back(source(node, i));
    }
    // Nothing was dropped, or nothing would remain. In the second case the output is itself empty,
    // and a concatenation without inputs could not express its shape.
    if (kept.size() == node->input_count() || kept.empty()) return false;
    if (kept.size() == 1) {
      const node_ptr only = kept[0].node_shared();
      const std::uint64_t index = kept[0].index();
      // A lone remaining input can replace the node directly, but only when type and static shape
      // agree with the output. For example, [2,0] beside [2,3] on axis 1 leaves [2,3], which is
      // the output shape.
      if (only->output_element_type(index) != node->output_element_type(0) ||
          !same_static_shape(only->output_partial_shape(index), node->output_partial_shape(0))) {
        return false;
      }
      return replace(node, kept[0]);
    }
    return replace(node, ops::make_concatenation_op(kept, axis)->output_port(0));
  });
}

INFERIUM_OWN_CLASS('C', 2) {
  bind_node_rewrite<ops::split_by_lengths_op>("single_length_split_removal", [](const node_ptr& node) {
    // A split with a single output of its input's shape hands the data on unchanged.
    // output_matches_input also covers the output count, so a split into several parts is left
    // alone.
    return output_matches_input(node, 0) && bypass(node);
  });
}

INFERIUM_OWN_CLASS('C', 3) {
  bind_node_rewrite<ops::identity_shape_op>("identity_shape_removal", [](const node_ptr& node) {
    // No shapes are compared here, unlike in most of the other removals, so the node also goes
    // while its shape is dynamic. The input count test makes sure there is just one input that
    // could be passed on.
    return node->input_count() == 1 && single_output(node) && bypass(node);
  });
}

INFERIUM_OWN_CLASS('C', 4) {
  bind_node_rewrite<ops::clamp_op>("nested_clamp_removal", [](const node_ptr& node) {
    auto outer = dynamic_node_cast<ops::clamp_op>(node);
    auto inner = dynamic_node_cast<ops::clamp_op>(node->input_source_node(0));
    if (inner == nullptr || !single_output(node) || !output_matches_input(node, 0)) return false;
    // The outer range must contain the inner one. An inner clamp to [0,1] under an outer one to
    // [-1,6] leaves the outer nothing to cut. With the ranges swapped the outer clamp does cut
    // values and has to stay.
    if (!(outer->min() <= inner->min() && inner->max() <= outer->max())) return false;
    return bypass(node);
  });
}

INFERIUM_OWN_CLASS('C', 5) {
  bind_node_rewrite<ops::floor_op, ops::ceiling_op, ops::rounding_op>(
      "integral_rounding_removal", [](const node_ptr& node) {
        // Whole numbers have no fraction, so floor, ceiling and rounding return them as they are,
        // whatever produced them.
        return is_whole_number(node->input_element_type(0)) && output_matches_input(node, 0) && bypass(node);
      });
}

INFERIUM_OWN_CLASS('C', 6) {
  bind_node_rewrite<ops::element_type_conversion_op>(
      "conversion_round_trip_removal", [](const node_ptr& node) {
        auto outer = conversion_of(node);
        auto inner = outer ? conversion_of(node->input_source_node(0)) : nullptr;
        if (inner == nullptr) return false;
        const element_type a = inner->input_element_type(0);
        // Only the way out has to be exact: every value of `a` then exists in the middle type, and
        // converting it back yields the same value. u8 to f16 to u8 is removed, while f32 to f16
        // to f32 stays because the first hop rounds.
        if (outer->output_element_type(0) != a || !conversion_is_exact(a, inner->output_element_type(0)))
          return false;
        if (!same_static_shape(node->output_partial_shape(0), inner->input_partial_shape(0))) return false;
        return replace(node, source(inner, 0));
      });
}

// rewrite_group_d.

INFERIUM_OWN_CLASS('D', 1) {
  bind_node_rewrite<ops::absolute_value_op, ops::rectify_op>(
      "unsigned_absolute_value_removal", [](const node_ptr& node) {
        // Unsigned values and booleans are at least 0, so both operations return their input.
        return is_unsigned_whole_number(node->input_element_type(0)) && output_matches_input(node, 0) &&
               bypass(node);
      });
}

INFERIUM_OWN_CLASS('D', 2) {
  bind_node_rewrite<ops::clamp_op>("full_range_integer_clamp_removal", [](const node_ptr& node) {
    auto clamp = dynamic_node_cast<ops::clamp_op>(node);
    const auto range = integral_range(node->input_element_type(0));
    if (!range || !output_matches_input(node, 0)) return false;
    // The clamp has to cover the whole range of the type on both sides. For u8 a clamp to [0,255]
    // or [-1,300] goes, and one to [0,254] stays, since it changes 255. Real types have no range
    // here and return earlier.
    return clamp->min() <= range->first && clamp->max() >= range->second && bypass(node);
  });
}

INFERIUM_OWN_CLASS('D', 3) {
  bind_node_rewrite<ops::elementwise_maximum_op, ops::elementwise_minimum_op>(
      "integer_bound_removal", [](const node_ptr& node) {
        const auto range = integral_range(node->output_element_type(0));
        if (!range || node->output_element_type(0) == core::element_type_boolean) return false;
        // 64-bit limits do not read back exactly as doubles (constant_values refuses them).
        const double bound = node_is_kind<ops::elementwise_maximum_op>(node) ? range->first : range->second;
        const auto data = operand_beside_constant(node, bound, true);
        return data && bypass(node, *data);
      });
}

INFERIUM_OWN_CLASS('D', 4) {
  bind_node_rewrite<ops::sum_reduction_op, ops::product_reduction_op, ops::reduce_max_op, ops::reduce_min_op,
                    ops::logical_and_reduction_op, ops::reduce_logical_or_op>(
      "empty_axes_reduction_removal", [](const node_ptr& node) {
        const auto rank = static_rank(node->input_partial_shape(0));
        if (!rank) return false;
        const auto axes = reduction_axes(node, *rank);
        // An empty axes list means that every element is reduced on its own, so the result is the
        // input exactly where a reduction of one element is an identity. Unknown axes are not the
        // same as empty ones and end the rewrite at the first test.
        return axes && axes->empty() && reduction_of_one_is_identity(node) && output_matches_input(node, 0) &&
               bypass(node);
      });
}

INFERIUM_OWN_CLASS('D', 5) {
  bind_node_rewrite<ops::floor_modulo_op, ops::elementwise_remainder_op>(
      "integer_modulo_one_to_zeros", [](const node_ptr& node) {
        const element_type type = node->output_element_type(0);
        if (node->input_count() != 2 || !is_whole_number(type) || type == core::element_type_boolean)
          return false;
        // Any integer leaves the remainder 0 when divided by 1, whatever its sign, so the first
        // operand does not matter. Real types are excluded, as 2.5 modulo 1 is 0.5.
        return constant_all(source(node, 1), 1.0) && replace_by_filled_constant(node, 0);
      });
}

#undef INFERIUM_OWN_CLASS

// Classes with arguments.

catalogue_step_s46::catalogue_step_s46(std::uint64_t element_limit, bool keep_name)
    : value(element_limit), flag(keep_name) {
  // Any class may fold, so there is no class pattern: every node the sweep offers is looked at.
  set_name("small_constant_expression_folding");
  // Constants and results are passed over: a constant is already what folding would produce, and a
  // result ends the model and has no value to replace.
  set_handler([this](const node_ptr& node) {
    if (!single_output(node) || node_is_kind<graph::constant_node>(node) ||
        node_is_kind<graph::result_node>(node) || !all_inputs_constant(node)) {
      return false;
    }
    if (graph::is_constant_folding_disabled(node.get())) return false;
    const core::partial_shape& shape = node->output_partial_shape(0);
    if (!core::partial_shape_is_static(shape)) return false;
    const core::static_shape lengths = core::partial_shape_to_lengths(shape);
    std::uint64_t count = 1;
    for (std::uint64_t d : lengths) {
      // Dividing the limit keeps the product from overflowing: the multiplication happens only
      // when its result is within the limit. With a limit of 100 and the shape [10,20], the count
      // is 10 after the first length, and 10 > 100 / 20 stops the fold. The d != 0 test guards the
      // division.
      if (d != 0 && count > value / d) return false;
      count *= d;
    }
    return count <= value && replace_by_folded(node, flag);
  });
}

// Only the shape of the data is read, not its values, so the result is known as soon as that shape
// is static, even when the data itself arrives at run time.
catalogue_step_s47::catalogue_step_s47(std::uint64_t rank_limit) : value(rank_limit) {
  bind_node_rewrite<ops::shape_of_op, ops::shape_of_typed_op>(
      "static_shape_of_to_constant", [this](const node_ptr& node) {
        if (node->input_count() != 1 || !single_output(node)) return false;
        const core::partial_shape& data = node->input_partial_shape(0);
        if (!core::partial_shape_is_static(data)) return false;
        const core::static_shape lengths = core::partial_shape_to_lengths(data);
        const element_type type = node->output_element_type(0);
        // The constant has one element per dimension, so the limit on the rank is also a limit on
        // its size.
        if (lengths.size() > value || !core::element_type_is_integral_number(type)) return false;
        std::vector<std::int64_t> values = as_signed(lengths);
        if (const auto range = integral_range(type)) {
          for (std::int64_t v : values) {
            // A length that the output type cannot hold keeps the node: 3000000000 is above the
            // i32 limit of 2147483647. Lengths are not negative, so the lower limit needs no test.
            if (static_cast<double>(v) > range->second) return false;
          }
        }
        auto constant =
            std::make_shared<graph::constant_node>(type, core::static_shape{lengths.size()}, values);
        return replace(node, constant->output_port(0));
      });
}

catalogue_step_s48::catalogue_step_s48(float floor) : value(floor) {
  bind_node_rewrite<ops::elementwise_maximum_op>(
      "maximum_below_known_floor_removal", [this](const node_ptr& node) {
        if (node->input_count() != 2 || !single_output(node)) return false;
        // Only with the known producer first: the maximum keeps its first operand on ties and NaNs, so
        // x comes out unchanged (a zero of either sign, a NaN) only from there.
        const node_ptr producer = node->input_source_node(0);
        bool at_least_floor = false;
        // A rectified value is at least 0, which meets the known floor only when that floor is 0
        // or below. For a clamp its lower limit plays the same part.
        if (node_is_kind<ops::rectify_op>(producer)) at_least_floor = value <= 0.0f;
        if (auto clamp = dynamic_node_cast<ops::clamp_op>(producer))
          at_least_floor = clamp->min() >= static_cast<double>(value);
        if (!at_least_floor || !output_matches_input(node, 0)) return false;
        const double floor_value = value;
        // Chains two bounds: each constant value is at most the floor, and the floor is at most x.
        // With a clamp to [1,6] and a floor of 1, max(x, 0.5) is x. A NaN in the constant fails
        // the comparison and keeps the node.
        if (!constant_values_all(source(node, 1), [floor_value](double v) { return v <= floor_value; }))
          return false;
        return bypass(node, 0);
      });
}

catalogue_step_s49::catalogue_step_s49(bool shared_first) : flag(shared_first) {
  bind_node_rewrite<ops::shape_reinterpret_op, ops::length_one_axis_removal_op_v1,
                    ops::length_one_axis_removal_op_v2, ops::insert_unit_axes_op>(
      "reshape_chain_merge", [this](const node_ptr& node) {
        if (!single_output(node) || !core::partial_shape_is_static(node->output_partial_shape(0)))
          return false;
        const node_ptr first = node->input_source_node(0);
        if (!is_reshape_like(first) || first->input_count() < 1) return false;
        // With the flag off, the first node must have this node as its one reader, so that the
        // merge leaves it unread. With the flag on, a shared first node is allowed and stays for
        // its other readers, next to the new reshape.
        if (!flag && !has_one_reader(first)) return false;
        // The new reshape goes straight from the first node's data to the final shape: [2,3,4] to
        // [6,4] to [24] becomes [2,3,4] to [24]. For longer chains each application skips one
        // link.
        return replace_by_reshape(node, source(first, 0));
      });
}

catalogue_step_s50::catalogue_step_s50(std::initializer_list<core::type_info_record> classes)
    : classes(classes) {
  // Handler for operations with f(f(x)) = f(x). Only type records and element types are compared,
  // not attributes, so the caller must list classes for which a repeat changes nothing even if the
  // two nodes are configured differently.
  const op_handler idempotent = [](const std::shared_ptr<graph::node_base>& node) {
    if (node->input_count() != 1 || !single_output(node)) return false;
    const node_ptr inner = node->input_source_node(0);
    if (!core::type_info_record_equal(inner->node_type_info(), node->node_type_info())) return false;
    if (inner->input_count() != 1 || !single_output(inner) ||
        node->output_element_type(0) != inner->output_element_type(0)) {
      return false;
    }
    return replace(node, inner->output_port(0));
  };
  // `this->classes` is the member; the plain name would be the constructor's argument.
  // Registration has to come before bind_handler_table, which builds its pattern from the filled
  // table.
  register_op_handler(handlers, this->classes, idempotent);
  bind_handler_table("idempotent_repeat_removal");
}

// The wanted destination type is parsed once, here, and captured by the handler, so a later change
// of the member `value` has no effect on it. An empty text accepts conversions to every type. A
// non-null `pointer` is written through during rewrites and must stay valid as long as the step
// runs.
catalogue_step_s51::catalogue_step_s51(const core::any_value& value, bool flag, std::uint64_t* pointer)
    : value(value), flag(flag), pointer(pointer) {
  const std::string destination = value.as_string();
  const std::optional<element_type> wanted =
      destination.empty() ? std::nullopt
                          : std::optional<element_type>(core::element_type_from_text(destination));
  bind_node_rewrite<ops::element_type_conversion_op>(
      "constant_conversion_folding", [this, wanted](const node_ptr& node) {
        auto conversion = conversion_of(node);
        if (conversion == nullptr || (wanted && conversion->output_element_type(0) != *wanted)) return false;
        const node_ptr constant = graph::cast_to_constant(node->input_source_node(0));
        if (constant == nullptr || graph::is_constant_folding_disabled(node.get())) return false;
        // Unless the flag allows it, a constant with several readers is left alone: it would stay
        // in the model next to its converted copy and the data would be held twice.
        if (!this->flag && constant->output_target_inputs(0).size() != 1) return false;
        if (!replace_by_folded(node, true)) return false;
        // Counted after the replacement has succeeded, so refused folds do not show up in the
        // total.
        if (this->pointer != nullptr) ++*this->pointer;
        return true;
      });
}

catalogue_step_s52::catalogue_step_s52(const std::int64_t& first, const std::int64_t& second,
                                       step_config_record config)
    : first(first), second(second), config(std::move(config)) {
  bind_node_rewrite<ops::sum_reduction_op, ops::mean_reduction_op, ops::product_reduction_op,
                    ops::reduce_max_op, ops::reduce_min_op, ops::logical_and_reduction_op,
                    ops::reduce_logical_or_op>("unit_axes_reduction_removal", [this](const node_ptr& node) {
    const core::partial_shape& data = node->input_partial_shape(0);
    const auto rank = static_rank(data);
    // Both rank limits are inclusive. `this->` is needed for them, as the constructor's arguments
    // have the same names as the members.
    if (!rank || *rank < this->first || *rank > this->second || !single_output(node)) return false;
    const element_type type = node->input_element_type(0);
    const auto& codes = this->config.values;
    // An empty list of type codes admits every type; otherwise the data's type must be in it.
    if (!codes.empty() && std::find(codes.begin(), codes.end(), type.code()) == codes.end()) return false;
    if (node->output_element_type(0) != type || !reduction_of_one_is_identity(node)) return false;
    const auto axes = reduction_axes(node, *rank);
    // Empty axes are not handled by this step. `number` is the largest count of axes it may
    // remove, and a value below 1 turns the rewrite off.
    if (!axes || axes->empty() || static_cast<std::int64_t>(axes->size()) > this->config.number) return false;
    for (std::int64_t a : *axes) {
      const core::dimension& d = core::partial_shape_dimensions(data)[a];
      // Each reduced axis must be known to have length 1, so that each result comes from one
      // element. A dynamic length does not qualify.
      if (!core::interval_equal(d.interval, core::interval_from_value(1))) return false;
    }
    // The two outcomes are enabled separately. For data [2,1,3] reduced over axis 1, kept axes
    // leave [2,1,3] and the node is bypassed if `config.first` allows it; dropped axes give [2,3],
    // which takes a reshape and needs `config.last`.
    if (keeps_reduced_axes(node)) return this->config.first && output_matches_input(node, 0) && bypass(node);
    if (!this->config.last || !core::partial_shape_is_static(node->output_partial_shape(0))) return false;
    return replace_by_reshape(node, source(node, 0));
  });
}

// rewrite_group_c with arguments.

group_c_step_c7::group_c_step_c7(std::int32_t value, bool flag) : value(value), flag(flag) {
  bind_node_rewrite<ops::length_one_axis_removal_op_v1, ops::length_one_axis_removal_op_v2,
                    ops::insert_unit_axes_op>("unit_axis_pair_cancel", [this](const node_ptr& node) {
    // Two orders cancel: a squeeze after an unsqueeze, which is handled whatever the flag says,
    // and an unsqueeze after a squeeze, which needs the flag.
    const node_ptr first = node->input_source_node(0);
    const bool squeeze_last = is_squeeze(node) && node_is_kind<ops::insert_unit_axes_op>(first);
    const bool unsqueeze_last = node_is_kind<ops::insert_unit_axes_op>(node) && is_squeeze(first);
    if (!squeeze_last && !(this->flag && unsqueeze_last)) return false;
    // Both axes count in the rank that has the unit axis: the unsqueeze's output, the squeeze's input.
    const auto rank =
        static_rank(squeeze_last ? node->input_partial_shape(0) : first->input_partial_shape(0));
    if (!rank) return false;
    const auto a = single_axis(first, *rank);
    const auto b = single_axis(node, *rank);
    // For [3,4] unsqueezed at axis 1 to [3,1,4], a squeeze at axis -2 counts in rank 3 and becomes
    // 1, so the pair cancels if `value` is 1. Both axes are normalised to 0 or more, so a negative
    // `value` matches nothing.
    if (!a || !b || *a != *b || *a != this->value) return false;
    if (!same_static_shape(node->output_partial_shape(0), first->input_partial_shape(0)) ||
        node->output_element_type(0) != first->input_element_type(0)) {
      return false;
    }
    return replace(node, source(first, 0));
  });
}

group_c_step_c8::group_c_step_c8(std::int32_t value) : value(value) {
  bind_node_rewrite<ops::concatenation_op>("nested_concat_flattening", [this](const node_ptr& node) {
    // concat_axis counts from 0, so `value` must do so as well; a negative one matches no node. A
    // node whose axis is unknown compares unequal and is left alone.
    if (!single_output(node) || concat_axis(node) != std::optional<std::int64_t>(this->value)) return false;
    graph::output_port_list inputs;
    bool spliced = false;
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      const node_ptr producer = node->input_source_node(i);
      // The inner concatenation must join along the same axis, or the pieces would not line up. It
      // must also have no other reader; one that feeds two inputs of this node has two readers and
      // stays whole.
      if (concat_axis(producer) == std::optional<std::int64_t>(this->value) && has_one_reader(producer)) {
        // The inner inputs take the place of the inner node, which keeps the order of the pieces:
        // concat(a, concat(b, c), d) becomes concat(a, b, c, d). One level is opened per
        // application.
        for (std::uint64_t j = 0; j < producer->input_count(); ++j) inputs.push_back(source(producer, j));
        spliced = true;
      } else {
        inputs.push_back(source(node, i));
      }
    }
    if (!spliced) return false;
    return replace(node, ops::make_concatenation_op(inputs, this->value)->output_port(0));
  });
}

group_c_step_c9::group_c_step_c9() {
  bind_node_rewrite<ops::transpose_op>("transpose_pair_composition", [this](const node_ptr& node) {
    const node_ptr first = node->input_source_node(0);
    const auto q = transpose_order(node);
    const auto p = q ? transpose_order(first) : std::nullopt;
    if (!p || !single_output(node) || !single_output(first)) return false;
    std::vector<std::int64_t> composed(q->size());
    bool identity = true;
    for (std::size_t i = 0; i < q->size(); ++i) {
      // Output axis i of the second transpose is axis q[i] of the first one's output, which is
      // axis p[q[i]] of the data. For p = {1,2,0} and q = {1,2,0} this gives {2,0,1}; for q =
      // {2,0,1} it gives {0,1,2}, and the pair cancels.
      composed[i] = (*p)[(*q)[i]];
      identity = identity && composed[i] == static_cast<std::int64_t>(i);
    }
    if (identity) {
      // An identity order already implies an equal shape, so no shape test is needed before the
      // readers are moved to the original data.
      if (!replace(node, source(first, 0))) return false;
    } else {
      auto transpose = ops::make_transpose_op(source(first, 0), index_constant(composed));
      if (!replace(node, transpose->output_port(0))) return false;
      seen_nodes.push_back(transpose);
      // The merged transpose is offered to the sweep again, so that it can combine with a further
      // transpose in front of it. It is recorded, like the count below, only after the replacement
      // went through.
      revisit_nodes.push_back(transpose);
    }
    ++rewrites;
    return true;
  });
}

}  // namespace inferium::plugin
