/*
 * Lets a matrix multiply read a higher-rank value directly when one reshape folds its first
 * operand and another restores the leading dimensions of the product. The step's constructor
 * describes the nodes to find, with predicates that look at one port at a time. Its callback hands
 * the matched nodes to remove_matmul_reshape_pair, which compares the two outer shapes, something
 * no single predicate sees. All its tests come before the first edit, so a false result leaves the
 * graph as it was.
 */
#include "inferium/transformations/steps/simplification/matmul_reshape_steps.hpp"

#include "inferium/graph/graph_editing.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"
#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

namespace inferium::transformations {

namespace {

// Gives 0 both for an unknown rank and for a scalar; neither has a last dimension to compare.
std::size_t static_rank_or_zero(const core::partial_shape& shape) {
  return core::partial_shape_rank_is_static(shape) ? core::partial_shape_static_rank(shape) : 0;
}

// The reshape's input has at least `input_rank` dimensions, its output at least `output_rank`, and
// their last dimensions are known to be equal.
bool keeps_last_dimension(const graph::output_port& port, std::size_t input_rank, std::size_t output_rank) {
  const graph::node_base* node = port.node();
  if (node == nullptr || node->input_count() < 1) return false;
  const core::partial_shape& in = node->input_partial_shape(0);
  const core::partial_shape& out = port.partial_shape();
  const std::size_t ri = static_rank_or_zero(in);
  const std::size_t ro = static_rank_or_zero(out);
  // The tests against 0 hold whatever minimum the caller asks for: ri - 1 is unsigned and would
  // wrap.
  if (ri < input_rank || ro < output_rank || ri == 0 || ro == 0) return false;
  return dimensions_known_equal(core::partial_shape_at(in, static_cast<std::int64_t>(ri - 1)),
                                core::partial_shape_at(out, static_cast<std::int64_t>(ro - 1)));
}

// With the first operand transposed the multiply would sum over the folded dimension: [2,3,4]
// folded to [6,4] sums over 6, the unfolded value over 3.
bool multiply_without_first_transpose(const graph::output_port& port) {
  auto multiply = std::dynamic_pointer_cast<ops::matrix_multiply_op>(port.node_shared());
  return multiply != nullptr && !multiply->transpose_first() && output_predicate_with_value(1)(port);
}

}  // namespace

bool remove_matmul_reshape_pair(const graph::node_ptr& folding, const graph::node_ptr& restoring,
                                const graph::node_ptr& multiply, const graph::node_ptr& conversion) {
  if (folding == nullptr || restoring == nullptr || multiply == nullptr) return false;
  const core::partial_shape& in = folding->input_partial_shape(0);
  const core::partial_shape& out = restoring->output_partial_shape(0);
  if (!core::partial_shape_rank_is_static(in) || !core::partial_shape_rank_is_static(out)) return false;
  const std::size_t rank = core::partial_shape_static_rank(in);
  if (rank != core::partial_shape_static_rank(out) || rank == 0) return false;
  // X of [2,3,4] folded to [6,4], times [4,5], gives [6,5], restored to [2,3,5]: 2 and 3 must
  // agree, while the last dimension is left out because the weights turn 4 into 5.
  for (std::size_t i = 0; i + 1 < rank; ++i) {
    if (!dimensions_known_equal(core::partial_shape_at(in, static_cast<std::int64_t>(i)),
                                core::partial_shape_at(out, static_cast<std::int64_t>(i)))) {
      return false;
    }
  }
  const graph::output_port source = input_source_port(folding, 0);
  // The conversion is validated here so that it shows the higher rank before the multiply derives
  // its own output shape below.
  if (conversion != nullptr) {
    conversion->input_port(0).set_source(source);
    conversion->run_validation();
  } else {
    multiply->input_port(0).set_source(source);
  }
  graph::replace_output_port(restoring->output_port(0), multiply->output_port(0));
  multiply->run_validation();
  return true;
}

matmul_reshape_pair_removal_step::matmul_reshape_pair_removal_step() {
  const pattern_ptr folding = make_reshape_pattern(
      {},
      wrap_output_predicate([](const graph::output_port& port) { return keeps_last_dimension(port, 3, 2); }));
  // The conversion is rewired in place, so it may have no other reader, which would otherwise see
  // the unfolded shape.
  const auto conversion = make_op_kind_pattern_with_predicate<ops::element_type_conversion_op>(
      {folding->output_port(0)}, wrap_output_predicate(output_predicate_with_value(1)));
  const auto either = make_plain_pattern_node({folding->output_port(0), conversion->output_port(0)});
  // A rank-2 operand has no batch dimensions that could clash with the leading ones the multiply
  // sees after the rewrite.
  const auto weights = make_free_input_pattern_with_predicate(
      wrap_output_predicate(output_predicate_with_object(core::dimension_from_length(2))));
  const auto multiply = make_op_kind_pattern_with_predicate<ops::matrix_multiply_op>(
      {either->output_port(0), weights->output_port(0)},
      wrap_output_predicate(multiply_without_first_transpose));
  const auto any = make_free_input_pattern();
  const pattern_ptr root = make_reshape_pattern(
      {multiply->output_port(0), any->output_port(0)},
      wrap_output_predicate([](const graph::output_port& port) { return keeps_last_dimension(port, 2, 3); }));
  const graph::node_ptr p_folding = folding;
  const graph::node_ptr p_multiply = multiply;
  const graph::node_ptr p_conversion = conversion;
  bind_step(*this, root, matmul_reshape_pair_removal_name,
            [p_folding, p_multiply, p_conversion](match_context& context) {
              const pattern_value_map& map = context.pattern_map();
              // The conversion is optional in the pattern, so its entry can be absent; the empty
              // pointer then selects direct rewiring of the multiply.
              const auto found = map.find(p_conversion);
              const graph::node_ptr conversion = found == map.end() ? nullptr : found->second.node_shared();
              return remove_matmul_reshape_pair(map.at(p_folding).node_shared(), context.root_value(),
                                                map.at(p_multiply).node_shared(), conversion);
            });
}

}  // namespace inferium::transformations
