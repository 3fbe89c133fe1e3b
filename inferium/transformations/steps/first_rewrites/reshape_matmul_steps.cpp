/*
 * Registers four pattern steps that simplify reshapes, shape-of nodes and matrix products. Two of
 * them build a replacement node, hand it the old name and runtime attributes, and then swap it in;
 * the other two keep the matched reshapes and re-point their target inputs to new constants.
 * Callbacks that need further conditions test them before changing the graph and return false when
 * one fails, so a refused match leaves the graph as it was.
 */
#include "inferium/transformations/steps/first_rewrites/reshape_matmul_steps.hpp"

#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

namespace inferium::transformations {

namespace {

bool output_rank_is_one(const graph::output_port& port) {
  const core::partial_shape& shape = port.node()->output_partial_shape(port.index());
  return core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 1;
}

}  // namespace

reshape_target_to_minus_one_step::reshape_target_to_minus_one_step() {
  auto x = make_free_input_pattern();
  auto k = make_op_kind_pattern<graph::constant_node>({});
  // Only a rank-1 output is unchanged by a [-1] target.
  auto root = make_reshape_pattern({x->output_port(0), k->output_port(0)}, &output_rank_is_one);
  bind_first_rewrite(*this, root, std::string(), [](match_context& context) {
    const graph::node_ptr reshape = context.root_value();
    const std::int32_t minus_one = -1;
    // A reshape to [12] gets the target [-1], which again yields 12 from the element count. The
    // target is a new constant, so other readers of the old one are unaffected.
    auto target = make_rewrite_index_constant({minus_one});
    reshape->input_port(1).set_source(target->output_port(0));
    return true;
  });
}

shape_of_constant_folding_step::shape_of_constant_folding_step() {
  auto k = make_op_kind_pattern<graph::constant_node>({});
  auto root = make_shape_of_pattern({k->output_port(0)}, always_true_predicate());
  bind_first_rewrite(*this, root, shape_of_constant_folding_name, [](match_context& context) {
    const graph::node_ptr shape_of = context.root_value();
    std::shared_ptr<graph::constant_node> value =
        graph::constant_from_source(shape_of->default_output_port_read_only());
    // No constant could be obtained for the value, so the shape-of stays in place.
    if (value == nullptr) return false;
    // Name and attributes are copied before the replacement, while the shape-of is still in the
    // graph.
    value->set_given_name(shape_of->given_name());
    graph::copy_runtime_attributes_node_to_node(shape_of, value);
    graph::replace_node(shape_of, value);
    return true;
  });
}

bool is_last_two_axes_transpose(const graph::node_ptr& node) {
  if (node == nullptr || node->output_count() == 0) return false;
  const core::partial_shape& shape = node->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(shape)) return false;
  const auto rank = static_cast<std::int64_t>(core::partial_shape_static_rank(shape));
  // A rank below 2 is refused here, which keeps the index rank - 2 used below from going negative.
  if (rank < 2 || !node_is_transpose_op(node)) return false;
  auto order = constant_input(node, 1);
  std::vector<std::int64_t> values;
  if (order == nullptr || !read_int64_values(*order, values)) return false;
  // The length must equal the rank before the entries are indexed.
  if (static_cast<std::int64_t>(values.size()) != rank) return false;
  // For rank 4 the order [0, 1, 3, 2] passes, while [0, 2, 1, 3] fails at position 1. Axes are
  // compared as stored, so an order written with negative axes is refused.
  for (std::int64_t i = 0; i < rank - 2; ++i) {
    if (values[static_cast<std::size_t>(i)] != i) return false;
  }
  return values[static_cast<std::size_t>(rank - 2)] == rank - 1 &&
         values[static_cast<std::size_t>(rank - 1)] == rank - 2;
}

transpose_into_matmul_step::transpose_into_matmul_step() {
  auto root = make_matrix_multiply_pattern_default({});
  graph::node_ptr root_handle = root;
  bind_first_rewrite(*this, root, transpose_into_matmul_name, [root_handle](match_context& context) {
    auto product = std::dynamic_pointer_cast<ops::matrix_multiply_op>(
        as_matrix_multiply_op(context.pattern_map().at(root_handle).node_shared()));
    if (product == nullptr) return false;
    graph::node_list replaced;
    graph::output_port inputs[2] = {source_port(product, 0), source_port(product, 1)};
    // Work is done on local copies of the sources and flags, so the old product stays unchanged if
    // nothing can be folded.
    bool flags[2] = {product->transpose_first(), product->transpose_second()};
    for (int i = 0; i < 2; ++i) {
      const graph::node_ptr source = inputs[i].node_shared();
      if (!is_last_two_axes_transpose(source)) continue;
      replaced.push_back(source);
      inputs[i] = source_port(source, 0);
      // Toggled rather than set: a transpose in front of an input already flagged as transposed
      // cancels out and the flag becomes false. One transpose per input is folded in a run.
      flags[i] = !flags[i];
    }
    if (replaced.empty()) return false;
    auto folded = ops::make_matrix_multiply_op(inputs[0], inputs[1], flags[0], flags[1]);
    // The product joins the folded transposes so that its attributes are carried over along with
    // theirs.
    replaced.push_back(product);
    graph::copy_runtime_attributes_from_node_list(replaced, folded);
    folded->set_given_name(product->given_name());
    graph::replace_node(product, folded);
    return true;
  });
}

namespace {

// True when the bias shape is [1, ..., 1, n] or all ones (the empty shape included).
bool bias_shape_fits(const core::static_shape& shape, std::int64_t n) {
  // Written as i + 1 < size because size - 1 would wrap around for an empty shape. With n = 8, [1,
  // 1, 8] and [1] fit, while [2, 8] does not, since its leading 2 would add a dimension that
  // varies.
  for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
    if (shape[i] != 1) return false;
  }
  return shape.empty() || shape.back() == 1 || static_cast<std::int64_t>(shape.back()) == n;
}

}  // namespace

matmul_reshape_pair_special_zero_step::matmul_reshape_pair_special_zero_step() {
  auto x = make_free_input_pattern();
  auto k1 = make_op_kind_pattern<graph::constant_node>({});
  auto k2 = make_op_kind_pattern<graph::constant_node>({});
  auto k3 = make_op_kind_pattern<graph::constant_node>({});
  auto k4 = make_op_kind_pattern<graph::constant_node>({});
  const core::dimension two = core::dimension_from_length(2);
  auto r1 = make_reshape_pattern({x->output_port(0), k1->output_port(0)}, output_predicate_with_object(two));
  auto m = make_matrix_multiply_pattern({r1->output_port(0), k2->output_port(0)},
                                        output_predicate_with_object(two));
  auto a =
      make_op_kind_pattern_node(make_type_list<ops::element_wise_add_op>(), output_predicate_with_object(two),
                                {m->output_port(0), k3->output_port(0)});
  // The second reshape may read the add or the product itself. The callback tells the two apart by
  // whether the map holds an entry for the add.
  auto g = make_plain_pattern_node({a->output_port(0), m->output_port(0)});
  auto root = make_reshape_pattern({g->output_port(0), k4->output_port(0)}, output_predicate_fixed_a());
  graph::node_ptr r1_handle = r1;
  graph::node_ptr m_handle = m;
  graph::node_ptr a_handle = a;
  bind_first_rewrite(
      *this, root, matmul_reshape_pair_name, [r1_handle, m_handle, a_handle](match_context& context) {
        const pattern_node_map map = context.pattern_map_copy();
        auto first = std::dynamic_pointer_cast<ops::shape_reinterpret_op>(map.at(r1_handle));
        auto second = std::dynamic_pointer_cast<ops::shape_reinterpret_op>(context.root_value());
        if (first == nullptr || second == nullptr) return false;

        // First reshape: a constant [-1, K].
        auto first_target = constant_input(first, 1);
        std::vector<std::int64_t> flat;
        if (first_target == nullptr || !read_int64_values(*first_target, flat)) return false;
        // The second value must be an explicit length, since it is compared with the input's last
        // dimension and with the weights.
        if (flat.size() != 2 || flat[0] != -1 || flat[1] == -1) return false;
        const std::int64_t k = flat[1];

        // Input rank P > 2 whose last dimension is K.
        const core::partial_shape data = first->input_partial_shape(0);
        if (!core::partial_shape_rank_is_static(data)) return false;
        const auto p = static_cast<std::int64_t>(core::partial_shape_static_rank(data));
        // Take an input of [?, 10, 512] with K = 512 as the running example: P is 3, and the first
        // reshape flattens it to [?, 512].
        if (p <= 2 || !dimension_is_length(core::partial_shape_at(data, p - 1), k)) return false;

        // Constant rank-2 weights [K, N] (or [N, K] when stored transposed).
        auto product = std::dynamic_pointer_cast<ops::matrix_multiply_op>(map.at(m_handle));
        if (product == nullptr || product->transpose_first()) return false;
        auto weights = constant_input(product, 1);
        if (weights == nullptr) return false;
        const core::static_shape& w = weights->shape();
        if (w.size() != 2) return false;
        const bool t = product->transpose_second();
        // The dimension that meets K is 0 for plain weights and 1 for transposed ones; the other
        // one is N. Weights of [512, 8] without the flag give N = 8.
        if (static_cast<std::int64_t>(w[t ? 1 : 0]) != k) return false;
        const auto n = static_cast<std::int64_t>(w[t ? 0 : 1]);

        // Optional bias broadcast from the right: [1, ..., 1, N] or all ones.
        const auto bias_entry = map.find(a_handle);
        if (bias_entry != map.end()) {
          auto add = std::dynamic_pointer_cast<ops::element_wise_add_op>(bias_entry->second);
          if (add == nullptr) return false;
          const core::broadcast_spec spec = add->get_broadcast_spec();
          if (spec.kind != core::broadcast_kind::right_aligned || spec.axis != 0) return false;
          auto bias = constant_input(add, 1);
          // A bias that varied along another dimension could not be applied the same way once the
          // product has rank P instead of 2.
          if (bias == nullptr || !bias_shape_fits(bias->shape(), n)) return false;
        }

        // Second reshape: a constant of P values, the middle ones restating the input's dimensions.
        auto second_target = constant_input(second, 1);
        std::vector<std::int64_t> target;
        if (second_target == nullptr || !read_int64_values(*second_target, target)) return false;
        if (static_cast<std::int64_t>(target.size()) != p) return false;
        for (std::int64_t v : target) {
          // Rules out -1 and 0, so the values compared below are explicit lengths.
          if (v < 1) return false;
        }
        if (target[static_cast<std::size_t>(p - 1)] != n) return false;
        // Dimension 0 is not compared, because its target value is replaced by a copied dimension.
        // In the example the target [4, 10, 8] passes: 10 equals the input's dimension 1 and 8
        // equals N.
        for (std::int64_t i = 1; i < p - 1; ++i) {
          if (!dimension_is_length(core::partial_shape_at(data, i), target[static_cast<std::size_t>(i)]))
            return false;
        }

        // The checks are finished and the graph changes from here on. Without this flag a 0 in the
        // new targets would mean a length of zero instead of a copied dimension.
        first->set_zero_copies_input_dim(true);
        second->set_zero_copies_input_dim(true);
        // P - 1 zeros followed by K: the example gives [0, 0, 512], so the first reshape keeps [?,
        // 10, 512] and the product yields [?, 10, 8].
        std::vector<std::int64_t> kept(static_cast<std::size_t>(p - 1), 0);
        kept.push_back(k);
        first->input_port(1).set_source(make_rewrite_index_constant(kept)->output_port(0));
        // The target becomes [0, 10, 8]. Its 0 copies the right length only because the first
        // reshape now keeps the leading dimensions; after the flatten it would copy the product of
        // the batch and 10. The new first target has P values instead of 2, so the pair is refused
        // on a later run.
        target[0] = 0;
        second->input_port(1).set_source(make_rewrite_index_constant(target)->output_port(0));
        return true;
      });
}

}  // namespace inferium::transformations
