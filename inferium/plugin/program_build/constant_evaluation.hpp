#pragma once
// Evaluation of constant expressions into host tensors: a view of a constant's buffer, a
// concatenation, a decompression of quantized weights, a 3-D transposition or a conversion to
// half floats. New tensors come from the default allocator.

#include <memory>

#include "inferium/core/tensor.hpp"
#include "inferium/plugin/program_build/constant_expression.hpp"

namespace inferium::plugin {

// An empty pointer gives an empty handle; a present expression that yields no tensor is an error.
core::tensor_handle evaluate_constant_expression(const constant_expression_ptr& expression);
// A tensor over the constant's own buffer (no copy) that keeps the node alive.
core::tensor_handle tensor_view_of_constant(const std::shared_ptr<graph::node_base>& node);

}  // namespace inferium::plugin
