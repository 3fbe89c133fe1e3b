#include <optional>
#include <set>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/kernels_ahead.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/activation/prelu_op.hpp"
#include "inferium/ops/activation/rectify_op.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"

namespace inferium::compute {

namespace {

// The sum `add` as the next operation of `group`'s chain, which reads the chain's value `current`
// at input `chained`: a bias of one value per channel as the first operation after the node (where
// the primitive adds its own), or another value of the chain's shape. False when it is neither.
bool add_operation(const ops::element_wise_add_op& add, std::uint64_t chained,
                   const graph::node_base* current, const core::static_shape& shape, std::size_t channel_axis,
                   fusion_group& group, fused_operation& op) {
  const std::uint64_t other = 1 - chained;
  const graph::node_base* source = add.input_source_node_ptr(other);
  if (source == current || add.input_element_type(other) != core::element_type_f32) return false;
  if (auto* constant = dynamic_cast<const graph::constant_node*>(source)) {
    if (!group.tail.empty() || add.get_broadcast_spec().kind != core::broadcast_kind::right_aligned ||
        !core::partial_shape_is_static(add.input_partial_shape(other)) ||
        !per_channel(add.input_static_shape(other), shape, channel_axis))
      return false;
    op.what = fused_operation::kind::channel_bias;
    op.bias = constant->as_tensor();
    return core::handle_is_set(op.bias);
  }
  if (!core::partial_shape_is_static(add.input_partial_shape(other)) ||
      add.input_static_shape(other) != shape)
    return false;
  op.what = fused_operation::kind::add_tensor;
  group.extra_inputs.push_back(other);
  return true;
}

// The operation `next`, the one reader of the chain's value `current` (at input `chained`), as
// the next operation of the chain: a rectifier, a clamp of ends exact in f32, a hard swish, a tanh,
// a parametric rectifier of one slope, or a sum (add_operation). False when the chain ends before it.
bool single_reader_operation(const graph::node_base* next, std::uint64_t chained,
                             const graph::node_base* current, const core::static_shape& shape,
                             std::size_t channel_axis, fusion_group& group, fused_operation& op) {
  op.node = next;
  if (is_a<ops::rectify_op>(next) && next->input_count() == 1) {
    op.what = fused_operation::kind::relu;
    return true;
  }
  if (auto* clamp = dynamic_cast<const ops::clamp_op*>(next); clamp != nullptr && clamp->input_count() == 1 &&
                                                              exact_in_float(clamp->min()) &&
                                                              exact_in_float(clamp->max())) {
    op.what = fused_operation::kind::clamp;
    op.low = static_cast<float>(clamp->min());
    op.high = static_cast<float>(clamp->max());
    return true;
  }
  if (is_a<ops::gated_clamped_ramp_op>(next) && next->input_count() == 1) {
    op.what = fused_operation::kind::hard_swish;
    return true;
  }
  if (is_a<ops::hyperbolic_tangent_op>(next) && next->input_count() == 1) {
    op.what = fused_operation::kind::tanh;
    return true;
  }
  if (is_a<ops::prelu_op>(next) && next->input_count() == 2 && chained == 0) {
    // One slope for every element: a leaky rectifier (of slope 0, a rectifier).
    const std::optional<double> slope = scalar_input(*next, 1);
    if (!slope || !exact_in_float(*slope)) return false;
    op.what = *slope == 0.0 ? fused_operation::kind::relu : fused_operation::kind::leaky_relu;
    op.low = static_cast<float>(*slope);
    return true;
  }
  if (auto* add = dynamic_cast<const ops::element_wise_add_op*>(next);
      add != nullptr && add->input_count() == 2)
    return add_operation(*add, chained, current, shape, channel_axis, group, op);
  return false;
}

// The longest chain after `head` that a fused kernel may take: each value of the chain but the
// last has exactly one reader, the next operation of the chain, and no model output reads it. An
// operation that an earlier chain took ends the chain: two branches that meet in one add (a
// residual add of two convolutions) would otherwise both take it, and the branch whose chain was
// dropped would leave its value unmade.
fusion_group chain_after(const graph::node_base& head, const taken_map& taken) {
  fusion_group group;
  group.head = &head;
  const graph::node_base* current = &head;
  const core::static_shape shape = head.output_static_shape(0);
  // The channels of a matrix product are its result's columns; of the other kernels', axis 1.
  const std::size_t channel_axis =
      is_a<ops::matrix_multiply_op>(&head) && !shape.empty() ? shape.size() - 1 : 1;
  for (;;) {
    const std::set<graph::input_port> readers = current->output_target_inputs(0);
    if (readers.size() >= 2) {
      // x * sigmoid(x) (or hsigmoid(x)), as exported networks write swish and hard swish, of a value
      // that no other operation reads, or the operations of GELU (whose patterns count the readers
      // themselves).
      fused_operation op;
      if (!(readers.size() == 2 && swish_after(*current, readers, taken, shape, op)) &&
          !gelu_after(*current, readers, taken, shape, op))
        break;
      group.tail.push_back(op);
      current = op.node;
      continue;
    }
    if (readers.size() != 1) break;
    const graph::node_base* next = readers.begin()->node();
    const std::uint64_t chained = readers.begin()->index();
    if (next == nullptr || is_a<graph::result_node>(next)) break;
    if (taken.count(next) != 0) break;
    if (!is_f32_static(*next) || next->output_static_shape(0) != shape) break;
    fused_operation op;
    if (!single_reader_operation(next, chained, current, shape, channel_axis, group, op)) break;
    group.tail.push_back(std::move(op));
    current = next;
  }
  return group;
}

// The fused kernel of the node with the longest part of the chain `group` that the factory takes;
// no kernel when it takes none of it.
fusion_group longest_taken(const graph::node_base& node, fused_kernel_factory factory, fusion_group group) {
  while (!group.tail.empty()) {
    try {
      group.kernel = factory(node, group.tail);
    } catch (const std::exception&) {
      group.kernel = nullptr;
    }
    if (group.kernel != nullptr) return group;
    if (group.tail.back().what == fused_operation::kind::add_tensor) group.extra_inputs.pop_back();
    group.tail.pop_back();
  }
  return group;
}

bool takes_fused_tail(const graph::node_base& node, const taken_map& taken) {
  return taken.count(&node) == 0 && is_f32_static(node) && find_fused_kernel_factory(node) != nullptr;
}

}  // namespace

fusion_group match_fused_tail(const graph::node_base& node, const taken_map& taken) {
  if (!takes_fused_tail(node, taken)) return {};
  fusion_group group = chain_after(node, taken);
  if (kernels_ahead* ahead = kernels_ahead::current()) {
    if (std::optional<fusion_group> made = ahead->take_fused(node, group.tail)) return std::move(*made);
  }
  return longest_taken(node, find_fused_kernel_factory(node), std::move(group));
}

void make_fused_tails_ahead(const graph::node_list& order, const taken_map& taken, kernels_ahead& ahead) {
  std::vector<const graph::node_base*> nodes;
  for (const auto& node : order) {
    if (takes_fused_tail(*node, taken)) nodes.push_back(node.get());
  }
  ahead.make_fused(nodes, [&taken](const graph::node_base& node) {
    kernels_ahead::fused_made made;
    fusion_group group = chain_after(node, taken);
    made.chain = group.tail;
    made.group = longest_taken(node, find_fused_kernel_factory(node), std::move(group));
    return made;
  });
}

}  // namespace inferium::compute
