// The steps that a gather of one row is taken ahead of (gathered_rows.hpp). The gather picks index
// i of the axis `from_end` places from the end of its data. A step before it works row by row when
// each of its values along that axis depends only on its inputs' values at the same place:
//  - a one-input element-wise step (but the one limited to ranks 2 to 4);
//  - a two-input arithmetic step whose inputs line up from the right (or agree): an input without
//    the axis is read as it is, one of length 1 along it gives its only row, a full one row i;
//  - a reduction over other axes that keeps them (a layer normalization's means), its axes
//    renumbered where they follow the axis;
//  - a matrix product of rows (the axis second from the end of its first operand, not transposed)
//    by a matrix of two axes (a transformer's weights), whose result rows are its rows' products.
// The steps taken are those whose every reader is the gather or another taken step, through an
// input that carries the axis; their other inputs are gathered instead, with the gather's own
// index (0 for an input of length 1 along the axis). In ViT-B/16 the gather of the class token
// after the last block thus goes ahead of that block's last normalization and feed-forward layer
// and of the normalization after it: 196 of their 197 rows, and two thirds of the last block's
// products, are no longer computed.

#include "inferium/compute/plan/gathered_rows.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/activation/rank_limited_unary_op.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/reduction/reduction_op_bases.hpp"

namespace inferium::compute {
namespace {

// The row a gather picks: index `index` of the axis `from_end` places from the end of its data,
// of length `length`.
struct row_pick {
  std::uint64_t from_end = 0;
  std::uint64_t index = 0;
  std::uint64_t length = 0;
};

// The one integer of a constant input of i64 or i32, when it is one.
std::optional<std::int64_t> single_integer(const graph::node_base& node, std::uint64_t index) {
  const std::optional<std::vector<std::int64_t>> values = integer_input(node, index);
  if (!values || values->size() != 1) return std::nullopt;
  return values->front();
}

// The gather's pick: one scalar constant index into an axis of the static data, no batch axes.
std::optional<row_pick> pick_of(const graph::node_base& node) {
  const auto* gather = dynamic_cast<const ops::gather_op_base*>(&node);
  if (gather == nullptr || gather->input_count() != 3 || gather->batch_dimension_count() != 0 ||
      !core::partial_shape_is_static(gather->input_partial_shape(0)) ||
      !core::partial_shape_is_static(gather->input_partial_shape(1)) ||
      !core::partial_shape_is_static(gather->output_partial_shape(0)))
    return std::nullopt;
  const core::static_shape& data = gather->input_static_shape(0);
  const std::optional<std::int64_t> picked = single_integer(node, 1), axis_given = single_integer(node, 2);
  if (!gather->input_static_shape(1).empty() || !picked || !axis_given) return std::nullopt;
  std::int64_t index = *picked, axis = *axis_given;
  const auto rank = static_cast<std::int64_t>(data.size());
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return std::nullopt;
  const auto length = static_cast<std::int64_t>(data[static_cast<std::size_t>(axis)]);
  if (index < 0) index += length;
  if (index < 0 || index >= length || length < 2) return std::nullopt;
  return row_pick{static_cast<std::uint64_t>(rank - axis), static_cast<std::uint64_t>(index),
                  static_cast<std::uint64_t>(length)};
}

// The length of the picked axis in `shape`, 0 where the shape has no such axis.
std::uint64_t axis_length(const core::static_shape& shape, const row_pick& p) {
  return shape.size() >= p.from_end ? shape[shape.size() - p.from_end] : 0;
}

// The node's inputs that carry the axis row by row (the gather reads them at the picked row, or
// at row 0 of a length 1), when the node works row by row along it; nullopt else. A reduction's
// renumbered axes come back in `axes`.
std::optional<std::vector<std::uint64_t>> row_inputs(const graph::node_base& node, const row_pick& p,
                                                     std::vector<std::int64_t>& axes) {
  if (!is_f32_static(node) || axis_length(node.output_static_shape(0), p) != p.length) return std::nullopt;
  for (std::uint64_t i = 0; i < node.input_count(); ++i)
    if (!core::partial_shape_is_static(node.input_partial_shape(i))) return std::nullopt;
  const core::static_shape& out = node.output_static_shape(0);
  if (dynamic_cast<const ops::unary_op_base*>(&node) != nullptr) {
    // The rank-limited one (ranks 2 to 4) might refuse the gathered rank.
    if (dynamic_cast<const ops::rank_limited_unary_op*>(&node) != nullptr || node.input_count() != 1 ||
        node.input_static_shape(0) != out)
      return std::nullopt;
    return std::vector<std::uint64_t>{0};
  }
  if (const auto* binary = dynamic_cast<const ops::arithmetic_binary_op_base*>(&node)) {
    const core::broadcast_kind kind = binary->get_broadcast_spec().kind;
    if (node.input_count() != 2 ||
        (kind != core::broadcast_kind::right_aligned && kind != core::broadcast_kind::none))
      return std::nullopt;
    std::vector<std::uint64_t> taken;
    for (std::uint64_t i = 0; i < 2; ++i) {
      const std::uint64_t length = axis_length(node.input_static_shape(i), p);
      if (length == p.length || length == 1) {
        taken.push_back(i);
      } else if (length != 0) {
        return std::nullopt;
      }
    }
    return taken;
  }
  if (const auto* reduction = dynamic_cast<const ops::reduction_op_base*>(&node)) {
    std::set<std::uint64_t> reduced;
    if (!reduction->get_keep_reduced_axes() || !reduction->constant_reduction_axes(reduced))
      return std::nullopt;
    const std::uint64_t rank = node.input_static_shape(0).size();
    if (rank < p.from_end || axis_length(node.input_static_shape(0), p) != p.length) return std::nullopt;
    const std::uint64_t picked = rank - p.from_end;
    axes.clear();
    for (std::uint64_t a : reduced) {
      if (a == picked) return std::nullopt;
      axes.push_back(static_cast<std::int64_t>(a > picked ? a - 1 : a));
    }
    return std::vector<std::uint64_t>{0};
  }
  if (const auto* product = dynamic_cast<const ops::matrix_multiply_op*>(&node)) {
    if (p.from_end != 2 || product->transpose_first() || node.input_static_shape(1).size() != 2 ||
        node.input_static_shape(0).size() < 2 || axis_length(node.input_static_shape(0), p) != p.length)
      return std::nullopt;
    return std::vector<std::uint64_t>{0};
  }
  return std::nullopt;
}

graph::output_port integer_constant(std::int64_t value) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                std::vector<std::int64_t>{value})
      ->output_port(0);
}

// Takes the gather ahead of the row-wise steps before it; false where it reads none.
bool move_gather(const graph::node_ptr& gather, const row_pick& p, const graph::node_list& order,
                 std::size_t at) {
  if (read_by_model_output(*gather)) return false;
  struct taken_step {
    std::vector<std::uint64_t> inputs;
    std::vector<std::int64_t> axes;
  };
  std::unordered_map<const graph::node_base*, taken_step> taken;
  // Whether every reader of the node reads it through an input that carries the axis.
  const auto read_by_rows = [&](const graph::node_base& node) {
    const std::set<graph::input_port> readers = node.output_target_inputs(0);
    if (readers.empty()) return false;
    for (const graph::input_port& reader : readers) {
      const graph::node_base* reading = reader.node();
      if (reading == gather.get()) {
        if (reader.index() != 0) return false;
        continue;
      }
      const auto found = taken.find(reading);
      if (found == taken.end()) return false;
      bool carried = false;
      for (std::uint64_t i : found->second.inputs) carried = carried || i == reader.index();
      if (!carried) return false;
    }
    return true;
  };
  std::vector<graph::node_ptr> steps;  // in reverse order
  for (std::size_t k = at; k-- > 0;) {
    const graph::node_ptr& node = order[k];
    taken_step step;
    std::optional<std::vector<std::uint64_t>> inputs = row_inputs(*node, p, step.axes);
    if (!inputs || !read_by_rows(*node)) continue;
    step.inputs = std::move(*inputs);
    taken.emplace(node.get(), std::move(step));
    steps.push_back(node);
  }
  if (steps.empty() || taken.count(gather->input_source_node_ptr(0)) == 0) return false;
  // The index and axis of a gathered input of `rank` axes, made once each.
  std::unordered_map<std::uint64_t, graph::output_port> axes_of_rank;
  std::unordered_map<std::uint64_t, graph::output_port> indices;
  const auto gathered = [&](const graph::output_port& value, std::uint64_t length) {
    const std::uint64_t rank = value.static_shape().size();
    const std::uint64_t index = length == 1 ? 0 : p.index;
    if (indices.count(index) == 0) indices.emplace(index, integer_constant(static_cast<std::int64_t>(index)));
    if (axes_of_rank.count(rank) == 0)
      axes_of_rank.emplace(rank, integer_constant(static_cast<std::int64_t>(rank - p.from_end)));
    return gather->clone_on_inputs({value, indices.at(index), axes_of_rank.at(rank)})->output_port(0);
  };
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const graph::node_ptr& node = *it;
    const taken_step& step = taken.at(node.get());
    for (std::uint64_t i : step.inputs) {
      if (taken.count(node->input_source_node_ptr(i)) != 0) continue;
      node->set_input_source(i, gathered(source_port(*node, i), axis_length(node->input_static_shape(i), p)));
    }
    if (dynamic_cast<const ops::reduction_op_base*>(node.get()) != nullptr) {
      const auto count = static_cast<std::uint64_t>(step.axes.size());
      node->set_input_source(1, std::make_shared<graph::constant_node>(core::element_type_i64,
                                                                       core::static_shape{count}, step.axes)
                                    ->output_port(0));
    }
    node->revalidate();
  }
  gather->output_port(0).replace_uses(source_port(*gather, 0));
  return true;
}

}  // namespace

std::size_t gather_rows_early(graph::model& model) {
  std::size_t moved = 0;
  const graph::node_list order = model.ordered_nodes();
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::optional<row_pick> p = pick_of(*order[k]);
    if (p && move_gather(order[k], *p, order, k)) ++moved;
  }
  return moved;
}

}  // namespace inferium::compute
