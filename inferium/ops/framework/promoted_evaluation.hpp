#pragma once
// Host evaluation over promoted element types: operations whose kernels exist only for 32-bit
// floats and integers evaluate 16-bit float tensors (half and brain float) on 32-bit float copies
// and convert the results back.

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// The element type that promoted evaluation computes in.
inline constexpr core::element_type promotion_target_element_type = core::element_type_f32;

// True for the half-precision and the brain float types.
INFERIUM_API bool promotion_element_types_contains(core::element_type type);

// Converts the source's values into the destination's element type and shape; a pair the element
// conversion does not handle is a check failure naming both types.
INFERIUM_API void convert_tensor_element_type(const core::tensor_handle& source,
                                              const core::tensor_handle& destination);

// Nodes that promoted evaluation never runs: the element-type conversions.
INFERIUM_API bool is_excluded_from_promotion(const graph::node_base& node);

// When some input (or, failing that, some output) tensor has a promoted type: evaluates the node
// on 32-bit float copies of those inputs into 32-bit float temporaries for those outputs, then
// converts each temporary into its output. False, with the promoted outputs untouched, when no
// tensor has a promoted type, the node is excluded, or the evaluation fails.
INFERIUM_API bool evaluate_with_promoted_types(const graph::node_base& node, graph::tensor_list& outputs,
                                               const graph::tensor_list& inputs);

}  // namespace inferium::ops
