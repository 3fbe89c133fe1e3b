/*
 * Rewrites a reshape whose target shape is a concatenation, turning pieces that merely copy a
 * dimension of the data to its own position into zeros and rebuilding the reshape so that zeros
 * copy input dimensions. The pattern finds a reshape fed by a one-dimensional concatenation, and
 * zero_copied_reshape_dims walks the pieces while counting the output position each one starts at.
 * New pieces are gathered in a separate list, and the graph is edited only after all of them have
 * been accepted and at least one has changed. The small helpers decide whether a piece reads the
 * data's shape and whether a quantization in front of the reshape can be looked through.
 */
#include "inferium/transformations/steps/simplification/reshape_copied_dims_step.hpp"

#include <cstdint>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"
#include "inferium/ops/quantization/range_quantize_op.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_gather_steps.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* target_axis_text = "the reshape target concatenation joins along axis 0 or -1";
constexpr const char* piece_rank_text = "a piece of the reshape target is one-dimensional";

bool static_rank_one_output(const graph::output_port& port) {
  const core::partial_shape& shape = port.partial_shape();
  return core::partial_shape_is_static(shape) && core::partial_shape_static_rank(shape) == 1;
}

// The range quantization hands on its data's shape unchanged when every bound input has at most
// the data's rank and each of its dimensions is 1 or the same static length as the data's
// dimension it lines up with (right-aligned); otherwise its output can be larger than its data.
bool quantization_keeps_data_shape(const graph::node_base& node) {
  const core::partial_shape& data = node.input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(data)) return false;
  const std::size_t rank = core::partial_shape_static_rank(data);
  for (std::uint64_t i = 1; i < node.input_count(); ++i) {
    const core::partial_shape& bound = node.input_partial_shape(i);
    if (!core::partial_shape_rank_is_static(bound) || core::partial_shape_static_rank(bound) > rank)
      return false;
    // For data [2,3,4] and a bound [3,1] the offset is 1: 3 meets 3 and 1 is skipped, so the shape
    // is kept. Data [1,3,4] with a bound [5,1,1] fails, because 5 would widen the first dimension.
    const std::size_t offset = rank - core::partial_shape_static_rank(bound);
    for (std::size_t k = 0; k < core::partial_shape_static_rank(bound); ++k) {
      const core::dimension& b = core::partial_shape_at(bound, static_cast<std::int64_t>(k));
      const core::dimension& d = core::partial_shape_at(data, static_cast<std::int64_t>(offset + k));
      // An unknown bound length could exceed the data's, so it counts as changing the shape.
      if (!core::dimension_is_static(b)) return false;
      if (core::dimension_length(b) == 1) continue;
      if (!core::dimension_is_static(d) || core::dimension_length(d) != core::dimension_length(b))
        return false;
    }
  }
  return true;
}

// The constant index values of a gather over the shape of `data` along axis 0; false for any other
// piece.
bool shape_gather_indices(const graph::output_port& data, const graph::node_ptr& piece,
                          std::vector<std::int64_t>& indices) {
  if (!is_gather_family_op(piece) || piece->input_count() < 3) return false;
  const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(piece->input_source_node(1));
  if (constant == nullptr || !gather_reads_shape_of(data, piece)) return false;
  auto gather = std::dynamic_pointer_cast<ops::gather_op_base>(piece);
  // Only with no batch dimensions and axis 0 do the index values name dimensions of the data
  // directly.
  if (gather == nullptr || gather->batch_dimension_count() != 0 || gather->gather_axis_if_constant() != 0) {
    return false;
  }
  indices = constant_int64_values(*constant);
  // Accepts the piece only when there is one index per element, since the caller counts output
  // positions by the number of indices.
  return indices.size() == constant->element_count();
}

}  // namespace

std::shared_ptr<ops::shape_reinterpret_op> cast_to_reshape_op(const graph::node_ptr& node) {
  if (node == nullptr || !node->node_type_info().is_castable(ops::shape_reinterpret_op_type_info()))
    return nullptr;
  return std::static_pointer_cast<ops::shape_reinterpret_op>(node);
}

bool gather_reads_shape_of(const graph::output_port& data, const graph::node_ptr& piece) {
  if (piece == nullptr || piece->input_count() < 1) return false;
  const graph::node_ptr shape_of = cast_to_shape_of_family(piece->input_source_node(0));
  if (shape_of == nullptr || shape_of->input_count() < 1) return false;
  // Compares ports, not just nodes: the shape of another output of the same producer does not
  // count.
  return input_source_port(shape_of, 0) == data;
}

// Example: data [N,8,16] with target concat(shape[0], [128]). The first piece reads index 0 at
// position 0 and becomes the constant [0]; the second moves from position 1 to 2 unchanged. The
// new reshape target is [0,128], which gives [N,128] with N copied from the input.
bool zero_copied_reshape_dims(const graph::node_ptr& node, graph::output_port data) {
  const std::shared_ptr<ops::shape_reinterpret_op> reshape = cast_to_reshape_op(node);
  if (reshape == nullptr || reshape->input_count() < 2) return false;
  const std::shared_ptr<ops::concatenation_op> target = cast_to_concatenate_op(reshape->input_source_node(1));
  if (target == nullptr) return false;
  const std::int64_t axis = target->concat_axis();
  INFERIUM_CHECK(axis == 0 || axis == -1, target_axis_text, ", not ", axis);

  const graph::node_ptr producer = data.node_shared();
  if (producer != nullptr && producer->node_type_info().is_castable(ops::range_quantize_op_type_info()) &&
      producer->input_count() >= 1 && quantization_keeps_data_shape(*producer)) {
    // Only the port used to recognise shape reads moves up; the rebuilt reshape still reads its
    // original input. The two ports have the same shape, so the dimension numbers stay valid.
    data = input_source_port(producer, 0);
  }

  const bool zero_copies = reshape->zero_copies_input_dim();
  graph::output_port_list pieces;
  std::int64_t position = 0;
  bool changed = false;
  for (std::uint64_t i = 0; i < target->input_count(); ++i) {
    const graph::node_ptr piece = target->input_source_node(i);
    graph::output_port source = input_source_port(target, i);
    std::vector<std::int64_t> indices;
    if (shape_gather_indices(data, piece, indices)) {
      // A gather of no indices adds no dimension, so it is kept without moving the position or
      // counting as a change.
      if (indices.empty()) {
        pieces.push_back(source);
        continue;
      }
      bool copies = true;
      for (std::size_t j = 0; j < indices.size(); ++j) {
        // The indices must run on from the current position: at position 1, [1,2] copies but [2,1]
        // does not. One mismatch keeps the whole piece as it is.
        if (indices[j] != position + static_cast<std::int64_t>(j)) copies = false;
      }
      // The position advances for copied and kept pieces alike, because later pieces are compared
      // with it.
      position += static_cast<std::int64_t>(indices.size());
      if (copies) {
        // The zeros take the element type of the shape tensor the gather reads, so the
        // concatenation's inputs still agree in type.
        source = std::make_shared<graph::constant_node>(piece->input_element_type(0),
                                                        core::static_shape{indices.size()},
                                                        std::vector<std::int64_t>(indices.size(), 0))
                     ->output_port(0);
        changed = true;
      } else if (!zero_copies) {
        // A dimension read at another position can be 0; once zeros copy input dimensions that 0
        // would take the input's dimension at its own position instead.
        return false;
      }
      pieces.push_back(source);
      continue;
    }
    // The rebuilt reshape has zero copying switched on. If the old one did not, a literal 0 would
    // change its meaning, and a value that is not constant cannot be shown to differ from 0.
    if (!zero_copies) {
      const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(piece);
      if (constant == nullptr) return false;
      for (std::int64_t v : constant_int64_values(*constant)) {
        if (v == 0) return false;
      }
    }
    const core::partial_shape& shape = source.partial_shape();
    INFERIUM_CHECK(core::partial_shape_rank_is_static(shape) && core::partial_shape_static_rank(shape) == 1,
                   piece_rank_text, ", not ", core::partial_shape_to_text(shape));
    const core::dimension& length = core::partial_shape_at(shape, 0);
    // Without a known length the positions of all later pieces would be unknown.
    if (!core::dimension_is_static(length)) return false;
    position += core::dimension_length(length);
    pieces.push_back(source);
  }
  // Stops before any edit, so a reshape with nothing to replace is not rebuilt again and again.
  if (!changed) return false;

  const graph::output_port joined = make_concatenate_folded(pieces, axis);
  const graph::node_ptr joined_node = joined.node_shared();
  // The replacements take over the names and runtime attributes of the nodes they stand in for,
  // first for the target, then for the reshape.
  joined_node->set_given_name(target->given_name());
  graph::copy_runtime_attributes_node_to_node(target, joined_node);
  auto rebuilt = ops::make_shape_reinterpret_op(input_source_port(reshape, 0), joined, true);
  rebuilt->set_given_name(reshape->given_name());
  graph::copy_runtime_attributes_node_to_node(reshape, rebuilt);
  graph::replace_node(reshape, rebuilt);
  return true;
}

reshape_copied_dims_step::reshape_copied_dims_step() {
  const auto data = make_free_input_pattern();
  // The target needs a static length as well as rank one, so the number of output dimensions is
  // known.
  const pattern_ptr target = make_concatenate_pattern({}, wrap_output_predicate(static_rank_one_output));
  const pattern_ptr root =
      make_reshape_pattern({data->output_port(0), target->output_port(0)}, always_true_predicate());
  const graph::node_ptr data_pattern = data;
  bind_step(*this, root, reshape_copied_dims_name, [data_pattern](match_context& context) {
    return zero_copied_reshape_dims(context.root_value(), context.pattern_map().at(data_pattern));
  });
}

}  // namespace inferium::transformations
