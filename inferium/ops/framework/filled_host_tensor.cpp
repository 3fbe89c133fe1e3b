/*
 * Builds a temporary constant node of the wanted type and shape, lets the graph's fill write the
 * value into it, then copies the bytes into a newly allocated tensor that outlives the node.
 */
#include "inferium/ops/framework/filled_host_tensor.hpp"

#include <cstring>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"

namespace inferium::ops {

core::tensor_handle make_filled_host_tensor(core::element_type type, std::int32_t value,
                                            const core::static_shape& shape) {
  graph::constant_node constant(false, type, shape);
  graph::constant_fill_with_scalar(constant, value);
  core::tensor_handle tensor = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  const std::uint64_t bytes = core::tensor_handle_byte_size(tensor);
  // A shape with a zero dimension has no bytes, so nothing is copied.
  if (bytes != 0) std::memcpy(core::tensor_handle_data(tensor), constant.data(), bytes);
  return tensor;
}

}  // namespace inferium::ops
