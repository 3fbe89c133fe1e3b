#pragma once
// Tracking which symbol of each graph input stands for the batch: the declared input shapes are
// recorded, and after the inputs have been relaxed to fresh symbols and the model validated, a
// forward walk from each input to its first anchor operation (convolutions, matrix
// multiplication: input 0, dimension 0 is the batch) keeps on the input only that symbol. A walk
// that meets an output without symbols strips the input's symbols; one that reaches only model
// outputs keeps the first input symbol an output shares. Symbols count as the same when they are
// in one equality class, so two inputs whose dimensions validation proved equal both keep them.

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"

namespace inferium::transformations {

using saved_input_shape_map = std::map<std::shared_ptr<graph::graph_input_node>, core::partial_shape>;

struct node_address_hash {
  std::size_t operator()(const graph::node_base* node) const noexcept;
};
using symbol_set = std::unordered_set<core::symbol_ref>;
// The symbols each graph input keeps, by input.
using input_symbol_record = std::unordered_map<const graph::node_base*, symbol_set, node_address_hash>;

// Every graph input with a copy of its declared shape; empty when some declared shape has a
// dynamic rank.
saved_input_shape_map collect_input_shapes(graph::model& model);

// The walk of every graph input, in the model's input order.
input_symbol_record track_batch_symbols(graph::model& model);
// The input keeps the symbols that are in `allowed` (and in its record entry, when it has one).
void restrict_input_symbols(const std::shared_ptr<graph::graph_input_node>& input,
                            input_symbol_record& record, const symbol_set& allowed);
// The input keeps the first of its symbols that labels a dimension of the output node's input.
void keep_first_shared_symbol(const std::shared_ptr<graph::graph_input_node>& input,
                              const graph::node_ptr& output, input_symbol_record& record);
void strip_input_symbols(const std::shared_ptr<graph::graph_input_node>& input, input_symbol_record& record);

// True when validation dropped symbols somewhere: a node reads a shape that has symbols on every
// dynamic dimension (and at least one) while some output of it has none (shape reading nodes
// excepted; such nodes are validated again), or a model output's shape has no symbol.
bool has_lost_symbols(graph::model& model);

}  // namespace inferium::transformations
