#pragma once
// A pattern step that repairs dimension symbols inside a masked softmax chain,
// reshape(softmax(select(.., reshape(arithmetic(..), ..), ..)), ..): the reshapes lose the
// symbols that tie the arithmetic result to the final output. When the final output's symbols are
// those of the arithmetic node's input, the arithmetic node gets that input's shape, the select
// the inner reshape's shape, and the softmax is validated again. No graph structure changes.
// Also the op-kind pattern makers of the chain.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* masked_softmax_shape_name = "masked_softmax_shape_repair";  // 27 characters

// The base of the element-wise arithmetic classes, without or with input patterns.
pattern_ptr make_binary_arithmetic_pattern_default();
pattern_ptr make_binary_arithmetic_pattern(const graph::output_port_list& inputs, value_predicate predicate);
pattern_ptr make_reshape_pattern_default(const graph::output_port_list& inputs);
pattern_ptr make_select_pattern_default(const graph::output_port_list& inputs);
// The first softmax version only.
pattern_ptr make_softmax_pattern(const graph::output_port_list& inputs, value_predicate predicate);
pattern_ptr make_softmax_pattern_default(const graph::output_port_list& inputs);

class masked_softmax_shape_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("masked_softmax_shape_step")
  masked_softmax_shape_step();
};

// The pattern nodes the callback reads: the root R, the arithmetic node P1, the two select forms
// P3 and P4, the inner reshape P2 and the softmax P6.
struct masked_softmax_pattern_nodes {
  graph::node_ptr root;
  graph::node_ptr arithmetic;
  graph::node_ptr select_second;
  graph::node_ptr select_third;
  graph::node_ptr inner_reshape;
  graph::node_ptr softmax;
};

// True when the shapes were relabelled. A new shape is stored only where it is compatible with
// what inference gave the node (a shape that contradicts the inputs is never claimed).
bool masked_softmax_shape_callback(const masked_softmax_pattern_nodes& nodes, match_context& context);

}  // namespace inferium::transformations
