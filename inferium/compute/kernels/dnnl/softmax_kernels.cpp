// Softmax (both versions) of f32 tensors of static shape through oneDNN's softmax primitive, on
// the data seen as [outer, axis, inner]. Other element types and shapes known only at run time go
// through the host evaluation. Log-softmax keeps the loop kernel of the normalisation folder: the
// primitive's logarithmic form is off by more than the op table's default tolerance near 0.

#include <cstdint>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/dnnl/dnnl_other_support.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"

namespace inferium::compute::dnnl_other {
namespace {

class softmax_kernel final : public source_to_destination_kernel {
 public:
  softmax_kernel(const core::static_shape& shape, std::uint64_t axis) : source_to_destination_kernel(shape) {
    std::int64_t outer = 1, inner = 1;
    for (std::uint64_t a = 0; a < axis; ++a) outer *= static_cast<std::int64_t>(shape[a]);
    for (std::uint64_t a = axis + 1; a < shape.size(); ++a) inner *= static_cast<std::int64_t>(shape[a]);
    desc_ = plain_f32({outer, static_cast<std::int64_t>(shape[axis]), inner});
    const dnnl::softmax_v2_forward::desc d(dnnl::prop_kind::forward_inference,
                                           dnnl::algorithm::softmax_accurate, desc_, desc_, 1);
    primitive_ = dnnl::softmax_v2_forward(dnnl::softmax_v2_forward::primitive_desc(d, cpu_engine()));
  }
};

// The kernel when the input is f32 of static shape with a non-empty axis; null otherwise.
kernel_ptr make_softmax(const graph::node_base& node, std::int64_t axis) {
  if (node.input_element_type(0) != core::element_type_f32) return nullptr;
  const core::partial_shape& shape = node.input_partial_shape(0);
  if (!core::partial_shape_is_static(shape)) return nullptr;
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  const auto rank = static_cast<std::int64_t>(lengths.size());
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) return nullptr;
  for (std::uint64_t n : lengths) {
    if (n == 0) return nullptr;
  }
  return std::make_unique<softmax_kernel>(lengths, static_cast<std::uint64_t>(axis));
}

kernel_ptr make_softmax_v1(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::normalized_exponential_op_v1*>(&node);
  kernel_ptr k = op != nullptr ? make_softmax(node, static_cast<std::int64_t>(op->axis())) : nullptr;
  return k != nullptr ? std::move(k) : make_host_evaluation_kernel(node);
}

kernel_ptr make_softmax_v8(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::normalized_exponential_op_v2*>(&node);
  kernel_ptr k = op != nullptr ? make_softmax(node, op->axis()) : nullptr;
  return k != nullptr ? std::move(k) : make_host_evaluation_kernel(node);
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

INFERIUM_COMPUTE_KERNEL(dnnl_softmax_v1, "softmax", "opset1", inferium::compute::dnnl_other::make_softmax_v1);
INFERIUM_COMPUTE_KERNEL(dnnl_softmax_v8, "softmax", "opset8", inferium::compute::dnnl_other::make_softmax_v8);
