#pragma once
// The unsigned remainder over two broadcast tensors, shared by the floor modulo operation and the
// kernels of other operations that need an unsigned remainder.

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// For u32 and u64 writes first mod second into the output (which already has the broadcast shape)
// under the broadcast specification and returns true; false, with nothing written, for any other element
// type or a broadcast kind the kernels do not know. A divisor of 0 is the integer division error.
bool unsigned_modulo_kernel(core::element_type type, const core::tensor_handle& first,
                            const core::tensor_handle& second, const core::tensor_handle& output,
                            const core::broadcast_spec& spec);

}  // namespace inferium::ops
