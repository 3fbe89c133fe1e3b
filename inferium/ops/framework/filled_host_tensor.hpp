#pragma once
// A host tensor of one element type and shape with every element set to one value.

#include <cstdint>

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// Every element holds `value` as the constant fill writes it for `type` (a value outside the
// type's range is the fill's check failure); the tensor owns its memory (default allocator).
core::tensor_handle make_filled_host_tensor(core::element_type type, std::int32_t value,
                                            const core::static_shape& shape);

}  // namespace inferium::ops
