#pragma once
// Data movement over the run's threads for values of element types of whole bytes: the
// concatenation on any axis (each input's rows copied to their place in the output's), of static
// shapes or of shapes known only at run time, and the reshapes (reshape, squeeze, unsqueeze) whose
// output is their input's bytes as they are. Tensors that are not dense run through the node's
// host evaluation.

#include "inferium/compute/kernel.hpp"

namespace inferium::compute::data {

// Null for a node that is no concatenation of static shapes or of an element type the kernel lacks.
kernel_ptr make_threaded_concat_kernel(const graph::node_base& node);

// The same concatenation of shapes known only at run time (worked out from each run's inputs); null
// for a node that is no concatenation or of an element type the kernel lacks.
kernel_ptr make_run_time_concat_kernel(const graph::node_base& node);

}  // namespace inferium::compute::data
