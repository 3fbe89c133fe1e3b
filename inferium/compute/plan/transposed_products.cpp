// A transpose of the last two axes of a product's second operand (the keys of an attention block,
// transposed by the model before its scores: Swin's "q @ k.transpose(-2, -1)") becomes the
// product's own flag: the product reads the transpose's data, transposed as it lies, and the
// transpose, then read by none, is left out of the plan. The products are the same; the
// transpose's copy of the data is saved, and a step (a product of two computed operands whose
// second is transposed runs on the project's batched product on several threads): Swin-T took
// 11.3-11.5 ms a run on eight threads so, 11.5-12.0 with the copies. A transpose of other axes too
// (ViT's keys, [tokens, heads, 64] into [heads, 64, tokens]) stays a step of its own.

#include "inferium/compute/plan/transposed_products.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "inferium/compute/plan/node_queries.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"

namespace inferium::compute {
namespace {

// Whether the node is a transpose of a constant order that swaps the last two of its data's static
// rank of axes, of 2 or more, and no other.
bool swaps_last_two(const graph::node_base& node) {
  if (dynamic_cast<const ops::transpose_op*>(&node) == nullptr || node.input_count() != 2) return false;
  const core::partial_shape& data = node.input_partial_shape(0);
  if (!core::partial_shape_rank_is_static(data)) return false;
  const std::size_t rank = core::partial_shape_static_rank(data);
  const std::optional<std::vector<std::int64_t>> order = integer_input(node, 1);
  if (rank < 2 || !order || order->size() != rank) return false;
  for (std::size_t a = 0; a + 2 < rank; ++a)
    if ((*order)[a] != static_cast<std::int64_t>(a)) return false;
  return (*order)[rank - 2] == static_cast<std::int64_t>(rank - 1) &&
         (*order)[rank - 1] == static_cast<std::int64_t>(rank - 2);
}

}  // namespace

std::size_t fold_transposes_into_products(graph::model& model) {
  std::size_t folded = 0;
  for (const graph::node_ptr& node : model.ordered_nodes()) {
    const auto* product = dynamic_cast<const ops::matrix_multiply_op*>(node.get());
    if (product == nullptr || node->input_count() != 2 || node->output_count() != 1) continue;
    const graph::node_base* transpose = node->input_source_node_ptr(1);
    if (transpose == nullptr || !swaps_last_two(*transpose)) continue;
    if (read_by_model_output(*node)) continue;
    graph::node_ptr made =
        ops::make_matrix_multiply_op(source_port(*node, 0), source_port(*transpose, 0),
                                     product->transpose_first(), !product->transpose_second());
    if (!gives_same_output(*made, *node)) continue;
    node->output_port(0).replace_uses(made->output_port(0));
    ++folded;
  }
  return folded;
}

}  // namespace inferium::compute
