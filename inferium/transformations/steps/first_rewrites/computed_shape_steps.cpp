/*
 * Rewrites matched broadcasts and matrix products in place, by re-pointing one input of an
 * existing node to a small subgraph that reads a shape at run time. Each constructor binds a
 * callback to a pattern; the callback finishes its checks before it builds anything, so a false
 * return leaves the model as it was. The new nodes take over the runtime attributes of the
 * constant or target they stand in for. The two matmul steps share one pattern builder and one
 * callback, told apart by the product input that the reshape feeds.
 */
#include "inferium/transformations/steps/first_rewrites/computed_shape_steps.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/ops/shape/broadcast_to_shape_op_v3.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/first_rewrites/first_rewrite_support.hpp"

namespace inferium::transformations {

namespace {

// A constant of the type, scalar or of the shape, holding the values.
graph::node_ptr constant_of(core::element_type type, const core::static_shape& shape,
                            const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values);
}

}  // namespace

arange_broadcast_to_range_step::arange_broadcast_to_range_step() {
  auto c = make_op_kind_pattern<graph::constant_node>({});
  auto t = make_free_input_pattern();
  auto root = make_broadcast_op_pattern_default({c->output_port(0), t->output_port(0)});
  bind_first_rewrite(*this, root, arange_broadcast_to_range_name, [](match_context& context) {
    auto broadcast =
        std::dynamic_pointer_cast<ops::broadcast_to_shape_op_v3>(as_broadcast_op(context.root_value()));
    // In the two-way mode the target's dimension may be 1 while the constant's is n, the case the
    // select below handles; other modes are refused.
    if (broadcast == nullptr || broadcast->mode_spec().kind != ops::broadcast_mode_two_way) return false;
    const graph::output_port target = source_port(broadcast, 1);
    auto k = constant_input(broadcast, 0);
    if (k == nullptr || !core::element_type_is_integral_number(k->element_type())) return false;
    const core::static_shape& d = k->shape();
    const auto r = static_cast<std::int64_t>(d.size());
    // Shape {1, 1, 8, 1} gives n = 8 and not_one = 1. A scalar ends with not_one = 0 and a zero
    // dimension with n = 0, so both are refused below.
    std::int64_t n = 1;
    std::int64_t not_one = 0;
    for (std::uint64_t v : d) {
      n *= static_cast<std::int64_t>(v);
      if (v != 1) ++not_one;
    }
    if (not_one != 1 || n < 6 || n > 499) return false;
    std::vector<std::int64_t> values;
    if (!read_int64_values(*k, values) || static_cast<std::int64_t>(values.size()) != n) return false;
    for (std::int64_t i = 0; i < n; ++i) {
      if (values[static_cast<std::size_t>(i)] != i) return false;
    }
    const core::element_type m = k->element_type();
    // One dimension differs from 1 and the product is n, so that dimension equals n and the search
    // ends inside the shape.
    std::int64_t a = 0;
    while (static_cast<std::int64_t>(d[static_cast<std::size_t>(a)]) != n) ++a;
    // Counted from the end, since broadcasting aligns shapes on the right and the target may have
    // more dimensions than the constant: for {1, 1, 8, 1}, a = 2 and r = 4 give axis -2.
    const std::int64_t axis = a - r;

    // Gathers the new nodes so that one call at the end can copy the constant's runtime attributes
    // to them.
    graph::node_list built;
    auto keep = [&built](graph::node_ptr node) {
      built.push_back(node);
      return node->output_port(0);
    };
    auto kept = [&built](graph::node_ptr node) {
      built.push_back(node);
      return node;
    };
    const graph::node_ptr zero_axis = kept(constant_of(first_rewrite_index_type, {}, {0}));
    const graph::node_ptr index = kept(constant_of(first_rewrite_index_type, {}, {axis}));
    const graph::output_port dim = keep(make_gather_b_node(target, index, zero_axis));
    // Takes the target's element type, which the gathered dimension also has, so the equality
    // compares values of one type.
    const graph::output_port one =
        keep(constant_of(target.node()->output_element_type(target.index()), {}, {1}));
    const core::broadcast_spec numpy{core::broadcast_kind::right_aligned, 0};
    const graph::output_port is_one = keep(ops::make_equality_op_with_spec(dim, one, numpy));
    const graph::node_ptr start = kept(constant_of(m, {}, {0}));
    const graph::output_port whole = keep(constant_of(m, {}, {n}));
    const graph::output_port converted = keep(ops::make_element_type_conversion_op(dim, m));
    // With n = 8, a target dimension of 1 selects 8, because the broadcast then keeps the
    // constant's own length; any other dimension is used itself, converted to the constant's type
    // m.
    const graph::node_ptr stop = kept(ops::make_select_op(is_one, whole, converted, numpy));
    const graph::node_ptr step = kept(constant_of(m, {}, {1}));
    graph::output_port sequence = make_range_node(built, start, stop, step, m)->output_port(0);
    // The range has one dimension, so unit axes restore the constant's rank: r = 4 and a = 2 give
    // axes {0, 1, 3}, and a sequence of length 8 becomes {1, 1, 8, 1}.
    if (r > 1) {
      std::vector<std::int64_t> axes;
      for (std::int64_t i = 0; i < r; ++i) {
        if (i != a) axes.push_back(i);
      }
      const graph::node_ptr unit_axes =
          kept(constant_of(first_rewrite_index_type, {static_cast<std::uint64_t>(r - 1)}, axes));
      sequence = keep(make_unsqueeze_node(sequence, unit_axes));
    }
    graph::copy_runtime_attributes_to_node_list(k, built);
    broadcast->input_port(0).set_source(sequence);
    // The input was rewritten: report it, so that what runs after a change sees the new node.
    return true;
  });
}

namespace {

bool rank_two_single_consumer(const graph::output_port& port) {
  return output_predicate_with_object(core::dimension_from_length(2))(port) &&
         output_predicate_with_value(1)(port);
}

bool matmul_operand_reshape(match_context& context, const graph::node_ptr& root,
                            const graph::node_ptr& reshape_pattern, const graph::node_ptr& other_pattern,
                            const graph::node_ptr& target_pattern, bool reshape_is_first) {
  const pattern_value_map& map = context.pattern_map();
  auto product =
      std::dynamic_pointer_cast<ops::matrix_multiply_op>(as_matrix_multiply_op(map.at(root).node_shared()));
  if (product == nullptr) return false;
  const graph::output_port other = map.at(other_pattern);
  const graph::node_ptr other_node = other.node_shared();
  // When the other operand itself comes from a transpose or a reshape, the match ends here with
  // nothing built.
  if (node_is_transpose_op(other_node) ||
      other_node->node_type_info().is_castable(ops::shape_reinterpret_op_type_info())) {
    return false;
  }
  std::int64_t k;
  // A one-dimensional operand has a single axis, which is the contracted one whatever the
  // transpose flags say.
  if (output_predicate_with_object(core::dimension_from_length(1))(other)) {
    k = -1;
  } else if (reshape_is_first) {
    // The other operand is the second input here, contracted on its row axis, or on its last when
    // transposed: untransposed {5, 64, 32} gives K = 64.
    k = product->transpose_second() ? -1 : -2;
  } else {
    k = product->transpose_first() ? -2 : -1;
  }
  auto shape = make_shape_of_typed_node(other);
  // One element rather than a scalar, so that the gathered K is a vector that can be joined with
  // the one-element -1.
  auto k_index = constant_of(first_rewrite_index_type, {1}, {k});
  auto zero = constant_of(first_rewrite_index_type, {}, {0});
  auto contracted = make_gather_b_node(shape, k_index, zero);
  auto free = constant_of(first_rewrite_index_type, {1}, {-1});
  // K goes on the axis the product contracts in the reshaped operand: last for an untransposed
  // first input, first for an untransposed second one. With K = 64 the targets are [-1, 64] and
  // [64, -1].
  const bool k_first = reshape_is_first ? product->transpose_first() : !product->transpose_second();
  graph::output_port_list parts =
      k_first ? graph::output_port_list{contracted->output_port(0), free->output_port(0)}
              : graph::output_port_list{free->output_port(0), contracted->output_port(0)};
  auto target = make_concatenate_node(parts, 0);
  graph::copy_runtime_attributes_to_node_list(map.at(target_pattern).node_shared(),
                                              {target, contracted, free, shape, k_index, zero});
  // Re-points the reshape's target input alone; its data input and the product stay as they are.
  map.at(reshape_pattern).node_shared()->input_port(1).set_source(target->output_port(0));
  return true;
}

// Builds the common pattern with the reshape on input 0 (first) or 1 of the product.
void bind_operand_step(pattern_rewrite_step& step, bool reshape_is_first, const char* name) {
  auto other = make_free_input_pattern_with_predicate(wrap_output_predicate(output_predicate_fixed_a()));
  auto data = make_free_input_pattern();
  auto target = make_free_input_pattern();
  auto reshape =
      make_op_kind_pattern_node(make_type_list<ops::shape_reinterpret_op>(), &rank_two_single_consumer,
                                {data->output_port(0), target->output_port(0)});
  auto root = reshape_is_first
                  ? make_matrix_multiply_pattern_default({reshape->output_port(0), other->output_port(0)})
                  : make_matrix_multiply_pattern_default({other->output_port(0), reshape->output_port(0)});
  // The callback copies these handles, as it runs after this function has returned, and uses them
  // as keys into the match's value map.
  graph::node_ptr root_handle = root, reshape_handle = reshape, other_handle = other, target_handle = target;
  bind_first_rewrite(step, root, name, [=](match_context& context) {
    return matmul_operand_reshape(context, root_handle, reshape_handle, other_handle, target_handle,
                                  reshape_is_first);
  });
}

}  // namespace

matmul_first_operand_reshape_step::matmul_first_operand_reshape_step() {
  bind_operand_step(*this, true, matmul_first_operand_reshape_name);
}

matmul_second_operand_reshape_step::matmul_second_operand_reshape_step() {
  bind_operand_step(*this, false, matmul_second_operand_reshape_name);
}

}  // namespace inferium::transformations
