#pragma once
// Pattern steps around gathers of single positions: a gather of index 0 along an axis that an
// unsqueeze just inserted hands back the unsqueeze's data, and a scalar gather (optionally through
// one scalar element-wise op) that is only turned into a one-element vector gathers a one-element
// index list instead.

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/match_context.hpp"
#include "inferium/transformations/pattern/op_kind_pattern_makers.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

inline constexpr const char* gather_unsqueeze_cancel_name = "gather_of_unsqueeze_drop";  // 24 characters
inline constexpr const char* scalar_gather_to_vector_name = "scalar_gather_vectorized";  // 24 characters

// Element type of the scalar index pattern and of the [1] shape constant.
inline constexpr core::element_type scalar_gather_index_type = core::element_type_i64;

// A gather-family pattern (any version) over `inputs`.
pattern_ptr make_gather_pattern(const graph::output_port_list& inputs, value_predicate predicate);
pattern_ptr make_gather_pattern(const graph::output_port_list& inputs);
// Unsqueeze, then reshape.
pattern_ptr make_unsqueeze_or_reshape_pattern(const graph::output_port_list& inputs,
                                              value_predicate predicate);

// gather(unsqueeze(x, [a]), 0, a) (the unsqueeze read only by the gather): the readers read x.
class gather_unsqueeze_cancel_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("gather_unsqueeze_cancel_step")
  gather_unsqueeze_cancel_step();
};

// Checks the axes, the gather's indices (a scalar constant 0) and its batch count before the
// readers of the gather are re-pointed to the unsqueeze's data.
bool cancel_unsqueeze_gather(const graph::node_ptr& gather, const graph::output_port& axes,
                             const graph::output_port& axis, const graph::output_port& data);

// unsqueeze/reshape to [1] of gather(data, scalar index)[ op scalar]: the gather reads the index
// reshaped to [1] and the chain's readers read it.
class scalar_gather_to_vector_step final : public pattern_rewrite_step {
 public:
  INFERIUM_STEP_RECORD("scalar_gather_to_vector_step")
  scalar_gather_to_vector_step();
};

// `elementwise` may be empty.
bool make_gather_vector_valued(pattern_rewrite_step& step, const graph::node_ptr& gather,
                               const graph::node_ptr& root, const graph::node_ptr& elementwise);

}  // namespace inferium::transformations
