// Operations whose host evaluation is right but that do not report it (their classes have no
// has_evaluate of their own): the host devices run that evaluation as it is.

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/copy_kernels.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/data/pad_kernel.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute::data {
namespace {

kernel_ptr make_movable_host_evaluation(const graph::node_base& node) {
  if (!movable_type(node.input_element_type(0))) return nullptr;
  return make_unchecked_host_evaluation_kernel(node);
}

// A concatenation of channels that the convolutions around it may keep blocked has a kernel of
// its own (channel_kernels.hpp); any other copies rows over the threads (copy_kernels.hpp), its
// shapes known when the plan is built or worked out at each run.
kernel_ptr make_concat_kernel(const graph::node_base& node) {
  if (kernel_ptr k = dnnl_other::make_channel_concat_kernel_of(node)) return k;
  if (kernel_ptr k = make_threaded_concat_kernel(node)) return k;
  if (kernel_ptr k = make_run_time_concat_kernel(node)) return k;
  return make_movable_host_evaluation(node);
}

// So does a padding by a constant of f32 data; every other padding runs the threaded kernel of
// pad_kernel.hpp.
kernel_ptr make_pad_kernel(const graph::node_base& node) {
  if (kernel_ptr k = dnnl_other::make_constant_pad_kernel_of(node)) return k;
  if (kernel_ptr k = make_threaded_pad_kernel(node)) return k;
  return make_movable_host_evaluation(node);
}

kernel_ptr make_range_host_evaluation(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < 3; ++i) {
    if (!core::element_type_is_static(node.input_element_type(i))) return nullptr;
  }
  return make_unchecked_host_evaluation_kernel(node);
}

}  // namespace

void add_host_evaluated_kernels(kernel_table& table) {
  table.add("concat", "opset1", make_concat_kernel);
  table.add("scatter_update", "opset3", make_movable_host_evaluation);
  table.add("shuffle_channels", "opset1", make_movable_host_evaluation);
  table.add("pad", "opset1", make_pad_kernel);
  table.add("pad", "opset12", make_pad_kernel);
  table.add("range", "opset4", make_range_host_evaluation);
}

}  // namespace inferium::compute::data
