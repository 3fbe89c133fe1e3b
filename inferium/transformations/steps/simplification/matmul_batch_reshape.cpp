#include "inferium/transformations/steps/simplification/matmul_batch_reshape.hpp"

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/framework/constant_shape_tests.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"
#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* shape_source_rank_text =
    "a shape source of the target shape has a static rank of at least 2";
constexpr const char* matched_concat_text = "the concatenation of a multiply operand is a concatenation node";

graph::node_ptr minus_one_piece() {
  return std::make_shared<graph::constant_node>(shape_tensor_element_type, core::static_shape{1},
                                                std::vector<std::int64_t>{-1});
}

std::int64_t checked_rank(const graph::output_port& value) {
  const core::partial_shape& shape = value.partial_shape();
  INFERIUM_CHECK(core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) >= 2,
                 shape_source_rank_text, ", not ", core::partial_shape_to_text(shape));
  return static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
}

bool is_constant(const graph::node_ptr& node) { return graph::cast_to_constant(node) != nullptr; }

}  // namespace

graph::node_ptr make_folded_concat(const graph::node_list& pieces, std::int64_t axis) {
  graph::output_port_list inputs;
  for (const graph::node_ptr& piece : pieces) inputs.push_back(piece->default_output_port());
  return try_fold_single_output(ops::make_concatenation_op(inputs, axis));
}

void shape_dimension_pieces(const graph::output_port& value, std::int64_t first, std::int64_t end,
                            const graph::node_list& attribute_sources, graph::node_list& pieces) {
  for (std::int64_t d = first; d < end; ++d) {
    pieces.push_back(take_shape_dimensions_folded(value, {d}, attribute_sources, shape_tensor_element_type));
  }
}

graph::output_port target_shape_tensor(const graph::output_port& leading, const graph::output_port& trailing,
                                       const graph::node_list& attribute_sources) {
  const std::int64_t r = checked_rank(leading);
  const std::int64_t s = checked_rank(trailing);
  graph::node_list pieces;
  shape_dimension_pieces(leading, 0, r - 2, attribute_sources, pieces);
  shape_dimension_pieces(trailing, s - 2, s, attribute_sources, pieces);
  bool minus_placed = false;
  for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
    const bool t = is_constant(pieces[j]);
    const bool u = is_constant(pieces[j + 1]);
    if (minus_placed || (!t && !u)) {
      if (!(t && u)) continue;
    } else if (u && !t) {
      pieces[j] = minus_one_piece();
      minus_placed = true;
    } else if (t && !u) {
      pieces[j + 1] = minus_one_piece();
      minus_placed = true;
    }
    pieces[j + 1] = make_folded_concat({pieces[j], pieces[j + 1]}, 0);
    pieces[j] = nullptr;
  }
  graph::node_list kept;
  for (const graph::node_ptr& piece : pieces) {
    if (piece != nullptr) kept.push_back(piece);
  }
  const graph::node_ptr result = make_folded_concat(kept, 0);
  graph::copy_runtime_attributes_from_node_list(attribute_sources, result);
  return result->output_port(0);
}

void rewire_matmul_input_side(const pattern_value_map& map, const graph::node_ptr& concat_pattern,
                              const graph::node_ptr& elementwise_pattern, graph::output_port reshape_output,
                              graph::input_port multiply_input, graph::node_list& touched) {
  const graph::node_ptr reshape = reshape_output.node_shared();
  const graph::output_port higher = input_source_port(reshape, 0);
  const auto concat_entry = map.find(concat_pattern);
  if (concat_entry == map.end()) {
    graph::replace_output_port(reshape_output, higher);
    // An element-wise op that now reads the higher-rank value is validated again before the
    // multiply, so that the multiply sees its new shape.
    const auto elementwise_entry = map.find(elementwise_pattern);
    if (elementwise_entry != map.end())
      touched.insert(touched.begin(), elementwise_entry->second.node_shared());
    return;
  }
  const std::shared_ptr<ops::concatenation_op> old_concat =
      cast_to_concatenate_op(concat_entry->second.node_shared());
  INFERIUM_CHECK(old_concat != nullptr, matched_concat_text);
  const auto rank = core::dimension_length(core::partial_shape_rank(old_concat->output_partial_shape(0)));
  const std::int64_t new_axis =
      graph::normalize_axis_value(old_concat->concat_axis(), rank) == rank - 1 ? -1 : -2;
  const std::uint64_t k = input_source_port(old_concat, 0) == reshape_output ? 0 : 1;
  const std::uint64_t o = 1 - k;
  const graph::output_port other = input_source_port(old_concat, o);
  const graph::output_port lifted_target = target_shape_tensor(higher, other, {reshape});
  const graph::node_ptr lifted = reshape->copy_with_new_inputs({other, lifted_target});
  graph::copy_runtime_attributes_node_to_node(reshape, lifted);
  graph::replace_output_port(reshape_output, higher);
  graph::output_port_list inputs(2);
  inputs[k] = input_source_port(old_concat, k);
  inputs[o] = lifted->output_port(0);
  auto rebuilt = ops::make_concatenation_op(inputs, new_axis);
  graph::copy_runtime_attributes_from_node_list({old_concat, reshape}, rebuilt);
  const graph::output_port back_target = target_shape_tensor(other, rebuilt->output_port(0), {reshape});
  const graph::node_ptr back = reshape->copy_with_new_inputs({rebuilt->output_port(0), back_target});
  graph::copy_runtime_attributes_node_to_node(reshape, back);
  const auto elementwise_entry = map.find(elementwise_pattern);
  if (elementwise_entry != map.end()) {
    const graph::node_ptr x = elementwise_entry->second.node_shared();
    const std::uint64_t j = input_source_port(x, 0) == concat_entry->second ? 0 : 1;
    x->input_port(j).set_source(rebuilt->output_port(0));
    touched.insert(touched.begin(), x);
  } else {
    multiply_input.set_source(rebuilt->output_port(0));
  }
  graph::replace_output_port(old_concat->output_port(0), back->output_port(0));
}

bool last_two_dimensions_known_equal(const core::partial_shape& a, const core::partial_shape& b) {
  if (!core::partial_shape_rank_is_static(a) || core::partial_shape_static_rank(a) < 2) return false;
  if (!core::partial_shape_rank_is_static(b) || core::partial_shape_static_rank(b) < 2) return false;
  const auto ra = static_cast<std::int64_t>(core::partial_shape_static_rank(a));
  const auto rb = static_cast<std::int64_t>(core::partial_shape_static_rank(b));
  return dimensions_known_equal(core::partial_shape_at(a, ra - 1), core::partial_shape_at(b, rb - 1)) &&
         dimensions_known_equal(core::partial_shape_at(a, ra - 2), core::partial_shape_at(b, rb - 2));
}

bool leading_dimensions_match(const core::partial_shape& a, const core::partial_shape& b,
                              std::int64_t allowed) {
  if (!core::partial_shape_rank_is_static(a) || !core::partial_shape_rank_is_static(b)) return false;
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(a));
  if (rank != static_cast<std::int64_t>(core::partial_shape_static_rank(b))) return false;
  std::int64_t differing = 0;
  for (std::int64_t j = 0; j < rank - 2; ++j) {
    if (!dimensions_known_equal(core::partial_shape_at(a, j), core::partial_shape_at(b, j))) ++differing;
  }
  return differing <= allowed;
}

namespace {

bool folding_reshape(const graph::node_ptr& node) {
  return output_predicate_with_value(1)(node->output_port(0)) &&
         last_two_dimensions_known_equal(node->input_partial_shape(0), node->output_partial_shape(0));
}

bool unfolding_reshape(const graph::node_ptr& node) {
  return last_two_dimensions_known_equal(node->input_partial_shape(0), node->output_partial_shape(0));
}

bool one_element_operand(const graph::output_port& port) {
  const core::partial_shape& shape = port.partial_shape();
  if (!core::partial_shape_is_static(shape)) return false;
  std::uint64_t n = 1;
  for (std::uint64_t d : core::partial_shape_to_lengths(shape)) n *= d;
  return n == 1;
}

bool concat_axis_in_last_two(const graph::output_port& port) {
  const core::partial_shape& shape = port.partial_shape();
  if (!core::partial_shape_rank_is_static(shape)) return false;
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
  if (r <= 2) return false;
  const std::shared_ptr<ops::concatenation_op> concat = cast_to_concatenate_op(port.node_shared());
  return concat != nullptr && graph::normalize_axis_value(concat->concat_axis(), r) >= r - 2;
}

bool static_rank_three(const core::partial_shape& shape) {
  return core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 3;
}

// The element-wise op after the multiply: one reader, rank 3 everywhere, and one operand known to
// have the output's shape.
bool elementwise_after_multiply(const graph::output_port& port) {
  const graph::node_base* node = port.node();
  if (node == nullptr || node->input_count() < 2 || !output_predicate_with_value(1)(port)) return false;
  if (!static_rank_three(node->input_partial_shape(0)) || !static_rank_three(node->input_partial_shape(1)) ||
      !static_rank_three(port.partial_shape())) {
    return false;
  }
  std::vector<core::symbol_ref> out;
  std::vector<core::symbol_ref> first;
  std::vector<core::symbol_ref> second;
  partial_shape_dimension_symbols(port.partial_shape(), out);
  partial_shape_dimension_symbols(node->input_partial_shape(0), first);
  partial_shape_dimension_symbols(node->input_partial_shape(1), second);
  return value_symbols_equal(first, out) || value_symbols_equal(second, out);
}

pattern_ptr concat_pattern(const graph::output_port_list& inputs) {
  type_list types;
  append_concatenate_type(types);
  return make_op_kind_pattern_node(types, wrap_output_predicate(concat_axis_in_last_two), inputs);
}

pattern_ptr elementwise_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  type_list types;
  types.push_back(ops::arithmetic_binary_op_base_type_info());
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

// One operand side: the folding reshape, the concatenation forms, the element-wise form.
struct operand_side {
  pattern_ptr reshape;
  graph::node_ptr concat;
  pattern_ptr elementwise;
  graph::node_ptr value;
};

operand_side make_operand_side() {
  operand_side side;
  side.reshape = make_reshape_pattern({}, wrap_output_predicate(predicate_or_always_true(folding_reshape)));
  const auto any_a = make_free_input_pattern();
  const pattern_ptr second = concat_pattern({any_a->output_port(0), side.reshape->output_port(0)});
  const auto any_b = make_free_input_pattern();
  const pattern_ptr first = concat_pattern({side.reshape->output_port(0), any_b->output_port(0)});
  side.concat = make_plain_pattern_node({second->output_port(0), first->output_port(0)});
  const auto plain = make_plain_pattern_node({side.reshape->output_port(0), side.concat->output_port(0)});
  const auto scalar = make_free_input_pattern_with_predicate(wrap_output_predicate(one_element_operand));
  side.elementwise = elementwise_pattern({plain->output_port(0), scalar->output_port(0)},
                                         wrap_output_predicate(output_predicate_with_value(1)));
  side.value = make_plain_pattern_node({plain->output_port(0), side.elementwise->output_port(0)});
  return side;
}

struct batch_pattern_nodes {
  graph::node_ptr multiply;
  graph::node_ptr reshape_a;
  graph::node_ptr reshape_b;
  graph::node_ptr root;
  graph::node_ptr after;
  graph::node_ptr concat_a;
  graph::node_ptr concat_b;
  graph::node_ptr elementwise_a;
  graph::node_ptr elementwise_b;
};

graph::node_ptr matched_or_null(const pattern_value_map& map, const graph::node_ptr& pattern) {
  const auto it = map.find(pattern);
  return it == map.end() ? nullptr : it->second.node_shared();
}

bool remove_batch_reshapes(const batch_pattern_nodes& p, const pattern_value_map& map) {
  const graph::node_ptr multiply = map.at(p.multiply).node_shared();
  const graph::node_ptr a = map.at(p.reshape_a).node_shared();
  const graph::node_ptr b = map.at(p.reshape_b).node_shared();
  const graph::node_ptr t = map.at(p.root).node_shared();
  const graph::node_ptr after = matched_or_null(map, p.after);
  if (!leading_dimensions_match(a->input_partial_shape(0), b->input_partial_shape(0), 1) ||
      !leading_dimensions_match(a->output_partial_shape(0), b->output_partial_shape(0), 0) ||
      !leading_dimensions_match(a->output_partial_shape(0), t->input_partial_shape(0), 0) ||
      !leading_dimensions_match(a->input_partial_shape(0), t->output_partial_shape(0), 1)) {
    return false;
  }
  if (after != nullptr) {
    const core::partial_shape& a_in = a->input_partial_shape(0);
    if (!core::partial_shape_rank_is_static(a_in) || core::partial_shape_static_rank(a_in) != 4) return false;
  }
  for (const graph::node_ptr& pattern : {p.concat_a, p.concat_b}) {
    const auto it = map.find(pattern);
    if (it != map.end() && cast_to_concatenate_op(it->second.node_shared()) == nullptr) return false;
  }
  graph::node_list touched{multiply};
  rewire_matmul_input_side(map, p.concat_a, p.elementwise_a, a->output_port(0), multiply->input_port(0),
                           touched);
  rewire_matmul_input_side(map, p.concat_b, p.elementwise_b, b->output_port(0), multiply->input_port(1),
                           touched);
  for (const graph::node_ptr& node : touched) node->run_validation();
  if (after != nullptr) {
    const std::uint64_t k = input_source_port(after, 0) == multiply->output_port(0) ? 1 : 0;
    const graph::output_port v = input_source_port(after, k);
    const graph::node_list sources{a, b};
    const graph::node_ptr d0 = take_shape_dimensions_folded(v, {0}, sources, shape_tensor_element_type);
    const graph::node_ptr d1 =
        take_shape_dimensions_folded(input_source_port(a, 0), {1}, sources, shape_tensor_element_type);
    auto q = ops::make_division_op(d0->output_port(0), d1->output_port(0), true,
                                   core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
    const graph::node_ptr minus = minus_one_piece();
    const graph::node_ptr d12 = take_shape_dimensions_folded(v, {1, 2}, sources, shape_tensor_element_type);
    auto c = ops::make_concatenation_op({q->output_port(0), minus->output_port(0), d12->output_port(0)}, 0);
    const graph::node_ptr r =
        try_fold_single_output(ops::make_shape_reinterpret_op(v, c->output_port(0), true));
    after->input_port(k).set_source(r->output_port(0));
    graph::copy_runtime_attributes({a, b}, {q, minus, r});
    after->run_validation();
  }
  graph::replace_output_port(t->output_port(0), input_source_port(t, 0));
  return true;
}

}  // namespace

matmul_batch_reshape_removal_step::matmul_batch_reshape_removal_step() {
  const operand_side side_a = make_operand_side();
  const operand_side side_b = make_operand_side();
  const auto multiply = make_op_kind_pattern_with_predicate<ops::matrix_multiply_op>(
      {side_a.value->output_port(0), side_b.value->output_port(0)},
      wrap_output_predicate(output_predicate_with_value(1)));
  const auto any = make_free_input_pattern();
  const pattern_ptr after = elementwise_pattern({multiply->output_port(0), any->output_port(0)},
                                                wrap_output_predicate(elementwise_after_multiply));
  const auto product = make_plain_pattern_node({multiply->output_port(0), after->output_port(0)});
  const auto target = make_free_input_pattern();
  const pattern_ptr root =
      make_reshape_pattern({product->output_port(0), target->output_port(0)},
                           wrap_output_predicate(predicate_or_always_true(unfolding_reshape)));
  const batch_pattern_nodes nodes{
      multiply,      side_a.reshape,     side_b.reshape,    root, after, side_a.concat,
      side_b.concat, side_a.elementwise, side_b.elementwise};
  bind_step(*this, root, matmul_batch_reshape_removal_name,
            [nodes](match_context& context) { return remove_batch_reshapes(nodes, context.pattern_map()); });
}

}  // namespace inferium::transformations
