#include "inferium/transformations/steps/simplification/split_source_finders.hpp"

#include <cstdint>
#include <functional>
#include <vector>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/transformations/pattern/node_kind_tests.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"

namespace inferium::transformations {

namespace {

using splitting_test = std::function<bool(const graph::node_ptr&)>;

// The recurrent sequence classes whose final state may stand for the last piece, in the order they
// are tried.
bool is_recurrent_sequence(const graph::node_ptr& node) {
  return cast_to_recurrent_sequence_a(node) != nullptr || cast_to_recurrent_sequence_b(node) != nullptr ||
         cast_to_recurrent_sequence_c(node) != nullptr;
}

graph::node_ptr find_split_source(const graph::node_ptr& concatenation, const splitting_test& is_splitting) {
  if (cast_to_concatenate_op(concatenation) == nullptr) return nullptr;
  const std::uint64_t count = concatenation->input_count();
  graph::node_ptr split;
  std::uint64_t k = 0;
  for (; k < count; ++k) {
    const graph::node_ptr source = concatenation->input_source_node(k);
    if (!is_splitting(source)) break;
    if (split == nullptr) {
      split = source;
    } else if (source != split) {
      return nullptr;
    }
    if (concatenation->input_source(k).index() != k) return nullptr;
  }
  if (k == count) {
    if (count == 0 || k != split->output_count()) return nullptr;
    return input_axis_matches_node_axis(concatenation, split, false) ? split : nullptr;
  }
  // The last input may be the final state of a recurrent sequence in place of the last piece.
  if (k + 1 != count || split == nullptr || k + 1 != split->output_count()) return nullptr;
  if (split->input_count() < 1) return nullptr;
  const graph::node_ptr y = split->input_source_node(0);
  if (y == nullptr || y->input_count() < 1) return nullptr;
  const graph::node_ptr x = y->input_source_node(0);
  if (x == nullptr || y->input_source(0).index() != 0 || !is_recurrent_sequence(x)) return nullptr;
  if (!squeeze_of_axis_one(y) && !reshape_removes_axis_one(y)) return nullptr;
  if (concatenation->input_source_node(k) != x || concatenation->input_source(k).index() != 1) return nullptr;
  if (!recurrent_final_state_is_last_step(x)) return nullptr;
  return input_axis_matches_node_axis(concatenation, split, true) ? split : nullptr;
}

}  // namespace

bool recurrent_final_state_is_last_step(const graph::node_ptr& node) {
  // The position of the sequence-lengths input: after the data and the states.
  std::uint64_t lengths_input = 0;
  ops::sweep_direction direction = ops::sweep_direction::forward;
  if (auto lstm = cast_to_recurrent_sequence_a(node)) {
    direction = lstm->direction();
    lengths_input = 3;
  } else if (auto gru = cast_to_recurrent_sequence_b(node)) {
    direction = gru->direction();
    lengths_input = 2;
  } else if (auto rnn = cast_to_recurrent_sequence_c(node)) {
    direction = rnn->direction();
    lengths_input = 2;
  } else {
    return false;
  }
  if (direction != ops::sweep_direction::forward) return false;
  if (node->input_count() <= lengths_input || node->output_count() < 2) return false;
  // Output 0 is [batch, directions, steps, hidden]; the steps dimension must be static.
  const core::partial_shape& steps_shape = node->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(steps_shape) || core::partial_shape_static_rank(steps_shape) != 4) {
    return false;
  }
  const core::dimension& steps = core::partial_shape_at(steps_shape, 2);
  if (!core::dimension_is_static(steps)) return false;
  auto lengths = graph::cast_to_constant(node->input_source_node(lengths_input));
  if (lengths == nullptr) return false;
  for (std::int64_t v : constant_int64_values(*lengths)) {
    if (v != core::dimension_length(steps)) return false;
  }
  return lengths->element_count() > 0;
}

graph::node_ptr split_source_of_outputs(const graph::node_ptr& concatenation) {
  return find_split_source(concatenation, [](const graph::node_ptr& node) {
    return std::dynamic_pointer_cast<ops::equal_split_op>(node) != nullptr;
  });
}

graph::node_ptr split_source_of_outputs_by_lengths(const graph::node_ptr& concatenation) {
  return find_split_source(concatenation, [](const graph::node_ptr& node) {
    return node != nullptr && node->node_type_info().is_castable(ops::split_by_lengths_op_type_info());
  });
}

}  // namespace inferium::transformations
