#pragma once
// Padding in every fill mode (constant, edge, reflect, symmetric) over the run's threads, for data
// of any element type of whole bytes: each output row (all axes but the last) reads one source row
// or is the fill value, and within a row the input's span is one copy with the padded ends mapped
// element by element. Begins and ends come from the run's tensors (negative ones crop); widths the
// mode cannot serve run through the host evaluation, which reports them.

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::data {

// Null for a node that is no padding or of an element type the kernel lacks.
kernel_ptr make_threaded_pad_kernel(const graph::node_base& node);

}  // namespace inferium::compute::data
