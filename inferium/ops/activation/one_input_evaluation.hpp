#pragma once
// The first steps shared by the host evaluation of the one-input activation operations.

#include <cstdint>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// Exactly one output tensor and exactly one set input tensor (check failures naming what is
// wrong otherwise); the output takes the input's shape. Returns the element count.
INFERIUM_API std::uint64_t prepare_one_input_evaluation(graph::tensor_list& outputs,
                                                        const graph::tensor_list& inputs);

// Input 0 of the node must have a dynamic or a floating-point element type: a check failure
// naming the node, the operation and the type otherwise.
INFERIUM_API void check_real_input(const graph::node_base& node, const char* operation);

}  // namespace inferium::ops
