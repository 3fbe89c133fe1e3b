// identity: the output is a copy of the input.

#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::compute::data {
namespace {

class identity_kernel final : public kernel {
 public:
  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const std::uint64_t bytes = element_count_of(shape) * byte_width(inputs[0]);
    // An output that already shares the input's buffer needs no copy, and memmove keeps the result
    // right even if the two buffers overlap in part. An empty tensor skips the call, so its
    // pointers are never used.
    if (bytes != 0 && core::tensor_handle_data(out) != core::tensor_handle_data(inputs[0]))
      std::memmove(mutable_bytes_of(out), bytes_of(inputs[0]), bytes);
  }
};

kernel_ptr make_identity_kernel(const graph::node_base& node) {
  // Null declines an element type without a whole-byte width, as run sizes its copy in elements
  // times bytes.
  if (!movable_type(node.input_element_type(0))) return nullptr;
  return std::make_unique<identity_kernel>();
}

}  // namespace

void add_identity_kernels(kernel_table& table) { table.add("identity", "opset16", make_identity_kernel); }

}  // namespace inferium::compute::data
