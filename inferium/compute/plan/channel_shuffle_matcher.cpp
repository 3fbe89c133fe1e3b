#include <utility>

#include "inferium/compute/plan/fusion_group.hpp"
#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"

namespace inferium::compute {

namespace {

// The shape that the concatenation's g inputs of one static shape [N, K, ...] share; nullopt when
// they differ or one is not static.
std::optional<core::static_shape> common_part(const graph::node_base& concat) {
  if (!core::partial_shape_is_static(concat.input_partial_shape(0))) return std::nullopt;
  const core::static_shape part = concat.input_static_shape(0);
  for (std::uint64_t i = 1; i < concat.input_count(); ++i) {
    if (!core::partial_shape_is_static(concat.input_partial_shape(i)) || concat.input_static_shape(i) != part)
      return std::nullopt;
  }
  return part;
}

// Whether the reshape, transpose and reshape after the concatenation shuffle its g groups of K
// channels: [N, g, K, ...], axes 1 and 2 swapped, [N, g K, ...], each of its element type and the
// only reader of the one before. The last reshape, or null.
const graph::node_base* shuffle_after(const graph::node_base& concat, const core::static_shape& part,
                                      const taken_map& taken) {
  const core::element_type type = concat.output_element_type(0);
  const std::uint64_t groups = concat.input_count();
  core::static_shape split = part;  // [N, g, K, ...]
  split.insert(split.begin() + 1, groups);
  core::static_shape swapped = part;  // [N, K, g, ...]
  swapped.insert(swapped.begin() + 2, groups);
  std::vector<std::int64_t> order(part.size() + 1);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
  std::swap(order[1], order[2]);
  const auto static_output = [&](const graph::node_base* n, const core::static_shape& shape) {
    return n != nullptr && taken.count(n) == 0 && n->output_count() == 1 &&
           n->output_element_type(0) == type && core::partial_shape_is_static(n->output_partial_shape(0)) &&
           n->output_static_shape(0) == shape;
  };
  const graph::node_base* unfold = only_reader(concat);
  if (!is_a<ops::shape_reinterpret_op>(unfold) || !static_output(unfold, split) ||
      unfold->input_source_node_ptr(0) != &concat)
    return nullptr;
  const graph::node_base* swap = only_reader(*unfold);
  if (!is_a<ops::transpose_op>(swap) || !static_output(swap, swapped) || swap->input_count() != 2 ||
      swap->input_source_node_ptr(0) != unfold || integer_input(*swap, 1) != order)
    return nullptr;
  const graph::node_base* fold = only_reader(*swap);
  if (!is_a<ops::shape_reinterpret_op>(fold) || !static_output(fold, concat.output_static_shape(0)) ||
      fold->input_source_node_ptr(0) != swap)
    return nullptr;
  return fold;
}

}  // namespace

// The channel shuffle of a concatenation, as exported networks spell it (ShuffleNet's): the
// concatenation of g inputs of one shape [N, K, ...] on axis 1, a reshape to [N, g, K, ...], a
// transpose of axes 1 and 2 and a reshape back to [N, g K, ...]. One step from the concatenation's
// inputs; the group's kernel is null when the node starts no such pattern.
fusion_group match_channel_shuffle(const graph::node_base& concat, const taken_map& taken) {
  fusion_group group;
  const auto* op = dynamic_cast<const ops::concatenation_op*>(&concat);
  if (op == nullptr || concat.input_count() < 2 || concat.output_count() != 1 || taken.count(&concat) != 0)
    return group;
  if (!core::partial_shape_is_static(concat.output_partial_shape(0))) return group;
  const core::element_type type = concat.output_element_type(0);
  if (!core::element_type_is_static(type) || type == core::element_type_string ||
      core::element_type_bit_width(type) % 8 != 0)
    return group;
  const auto rank = static_cast<std::int64_t>(concat.output_static_shape(0).size());
  const std::int64_t axis = op->concat_axis() < 0 ? op->concat_axis() + rank : op->concat_axis();
  if (rank < 2 || axis != 1) return group;
  const std::optional<core::static_shape> part = common_part(concat);
  if (!part) return group;
  const graph::node_base* fold = shuffle_after(concat, *part, taken);
  if (fold == nullptr) return group;
  const graph::node_base* unfold = only_reader(concat);
  const graph::node_base* swap = only_reader(*unfold);
  group.kernel =
      make_channel_shuffle_kernel(*part, concat.input_count(), core::element_type_bit_width(type) / 8);
  if (group.kernel == nullptr) return group;
  group.head = &concat;
  group.last = fold;
  group.inner = {unfold, swap, fold};
  return group;
}

}  // namespace inferium::compute
