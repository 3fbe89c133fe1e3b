// One-input activations of f32 tensors of static shape through oneDNN's element-wise primitive:
// relu, sigmoid, tanh, elu, gelu (both versions and both forms), clamp and the one-input swish
// (beta 1). The data is seen as one flat row. Other element types, shapes known only at run time
// and the two-input swish keep their earlier kernels (the host evaluation, or the element-wise
// kernels of the elementwise folder).

#include <cstdint>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/dnnl/dnnl_other_support.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"

namespace inferium::compute::dnnl_other {
namespace {

// Builds kernels that run one-input f32 activations through oneDNN, and falls back to another
// kernel factory where that path does not apply. The registrations at the end bind an operator
// name and opset to a factory; the factory picks the oneDNN algorithm with its alpha and beta, and
// make_eltwise checks the node. A null result is the signal for "not handled here", which or_else
// turns into a call of the fallback. The algorithm and the element count are fixed when the kernel
// is constructed, so a kernel fits only the shape it was made for.
class eltwise_kernel final : public source_to_destination_kernel {
 public:
  eltwise_kernel(dnnl::algorithm algorithm, float alpha, float beta, const core::static_shape& shape)
      : source_to_destination_kernel(shape) {
    // Each element is computed independently, so the axes can be merged: [2,3,4] becomes one row
    // of 24. The product starts at 1, so a scalar with no axes gives a row of one element.
    std::int64_t n = 1;
    for (std::uint64_t d : shape) n *= static_cast<std::int64_t>(d);
    desc_ = plain_f32({n});
    // The one descriptor describes both source and destination, which share layout and length.
    const dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, algorithm, desc_, alpha, beta);
    // oneDNN reports a failure here by throwing dnnl::error, not by a null kernel, so it does not
    // lead to the fallback.
    primitive_ = dnnl::eltwise_forward(dnnl::eltwise_forward::primitive_desc(d, cpu_engine()));
  }

};

// The kernel when the node has one f32 input of static, non-empty shape; null otherwise.
kernel_ptr make_eltwise(const graph::node_base& node, dnnl::algorithm algorithm, float alpha = 0.0f,
                        float beta = 0.0f) {
  // The count is tested first, so input 0 is queried only when it exists; a two-input swish leaves
  // here.
  if (node.input_count() != 1 || node.input_element_type(0) != core::element_type_f32) return nullptr;
  const core::partial_shape& shape = node.input_partial_shape(0);
  // Must precede the conversion to lengths, which needs every dimension to be known.
  if (!core::partial_shape_is_static(shape)) return nullptr;
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  for (std::uint64_t n : lengths) {
    if (n == 0) return nullptr;
  }
  return std::make_unique<eltwise_kernel>(algorithm, alpha, beta, lengths);
}

// The fallback runs only when k is null, so no second kernel is built when the first is accepted.
kernel_ptr or_else(kernel_ptr k, const graph::node_base& node, kernel_factory fallback) {
  return k != nullptr ? std::move(k) : fallback(node);
}

kernel_ptr make_relu(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_relu), node, make_host_evaluation_kernel);
}
kernel_ptr make_sigmoid(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_logistic), node, make_host_evaluation_kernel);
}
kernel_ptr make_tanh(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_tanh), node, make_host_evaluation_kernel);
}
kernel_ptr make_swish(const graph::node_base& node) {
  // Alpha is the factor inside the sigmoid, x * sigmoid(alpha * x); the default of 0 would give x
  // / 2.
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_swish, 1.0f), node, make_host_evaluation_kernel);
}
// Alpha comes from the node's own parameter, so a node that fails the cast goes straight to the
// fallback.
kernel_ptr make_elu(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::unary_real_parameter_op*>(&node);
  kernel_ptr k = op != nullptr ? make_eltwise(node, dnnl::algorithm::eltwise_elu, static_cast<float>(op->parameter()))
                               : nullptr;
  return or_else(std::move(k), node, elementwise::make_elu);
}
kernel_ptr make_gelu_v2(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_gelu_erf), node, elementwise::make_gelu_v2);
}
// The mode selects between the exact erf form and the tanh approximation, whose results differ
// slightly; any mode other than error_function takes tanh.
kernel_ptr make_gelu_v7(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::gaussian_error_linear_op_v7*>(&node);
  kernel_ptr k;
  if (op != nullptr) {
    k = make_eltwise(node, op->mode() == ops::gaussian_error_linear_mode::error_function
                               ? dnnl::algorithm::eltwise_gelu_erf
                               : dnnl::algorithm::eltwise_gelu_tanh);
  }
  return or_else(std::move(k), node, make_host_evaluation_kernel);
}
kernel_ptr make_clamp(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::clamp_op*>(&node);
  // For clipping, alpha is the lower bound and beta the upper: with min 0 and max 6, -2 gives 0
  // and 7 gives 6.
  kernel_ptr k = op != nullptr ? make_eltwise(node, dnnl::algorithm::eltwise_clip_v2, static_cast<float>(op->min()),
                                              static_cast<float>(op->max()))
                               : nullptr;
  return or_else(std::move(k), node, elementwise::make_clamp);
}

}  // namespace
}  // namespace inferium::compute::dnnl_other

namespace e = inferium::compute::dnnl_other;
INFERIUM_COMPUTE_KERNEL(dnnl_relu_v1, "relu", "opset1", e::make_relu);
INFERIUM_COMPUTE_KERNEL(dnnl_sigmoid_v1, "sigmoid", "opset1", e::make_sigmoid);
INFERIUM_COMPUTE_KERNEL(dnnl_tanh_v1, "tanh", "opset1", e::make_tanh);
INFERIUM_COMPUTE_KERNEL(dnnl_swish_v4, "swish", "opset4", e::make_swish);
INFERIUM_COMPUTE_KERNEL(dnnl_elu_v1, "elu", "opset1", e::make_elu);
INFERIUM_COMPUTE_KERNEL(dnnl_gelu_v2, "gelu", "opset2", e::make_gelu_v2);
// Gelu has a factory per opset because only the opset7 one reads a mode from the node.
INFERIUM_COMPUTE_KERNEL(dnnl_gelu_v7, "gelu", "opset7", e::make_gelu_v7);
INFERIUM_COMPUTE_KERNEL(dnnl_clamp_v1, "clamp", "opset1", e::make_clamp);
