/*
 * Exposes the element-wise and as a plain function on bytes and gives the node class its default
 * factory.
 */
#include "inferium/ops/logical/logical_and_op.hpp"

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

std::uint8_t logical_and_function(std::uint32_t a, std::uint32_t b) {
  return logical_and_elements{}(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(logical_and_op, inferium::ops::logical_and_op)
