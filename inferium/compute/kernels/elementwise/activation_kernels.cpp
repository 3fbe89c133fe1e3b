// One-input activations of f32 tensors of static shape through oneDNN's element-wise primitive:
// sigmoid, tanh, elu, gelu (both versions and both forms) and the one-input swish (beta 1); tanh
// on AVX2 (see tanh_avx2), relu and clamp, which keep a NaN, the two ramps, hsigmoid and hswish,
// and softplus and mish (exp_avx2.hpp), computed by the kernel itself over the run's threads. The
// data is seen as one flat row. Other element types, shapes known only at run time and the
// two-input swish keep their earlier kernels (the host evaluation, or the general element-wise
// kernels of elementwise_support.hpp).

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/dnnl_other_support.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/elementwise/vector_function_kernel.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/activation/clamp_op.hpp"
#include "inferium/ops/activation/clamped_ramp_ops.hpp"
#include "inferium/ops/activation/gaussian_error_linear_op_v7.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"

namespace inferium::compute::dnnl_other {
namespace {

class eltwise_kernel final : public source_to_destination_kernel {
 public:
  eltwise_kernel(dnnl::algorithm algorithm, float alpha, float beta, const core::static_shape& shape)
      : source_to_destination_kernel(shape) {
    std::int64_t n = 1;
    for (std::uint64_t d : shape) n *= static_cast<std::int64_t>(d);
    desc_ = plain_f32({n});
    const dnnl::eltwise_forward::desc d(dnnl::prop_kind::forward_inference, algorithm, desc_, alpha, beta);
    primitive_ = dnnl::eltwise_forward(dnnl::eltwise_forward::primitive_desc(d, cpu_engine()));
  }
};

// The ramps t = min(max(x + 3, 0), 6): hsigmoid t / 6 and hswish (t x) / 6, the host evaluation's
// arithmetic (a NaN stays NaN), eight elements at a time on AVX2, in parts of 16 Ki elements at
// least over the run's threads.
class clamped_ramp_kernel final : public kernel {
 public:
  clamped_ramp_kernel(const core::static_shape& shape, bool gated) : shape_(shape), gated_(gated) {
    for (std::uint64_t d : shape) count_ *= d;
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    in_vector_parts(count_, [&](std::uint64_t from, std::uint64_t n) {
      if (has_avx2()) {
        ramp_avx2(x + from, y + from, n, gated_);
      } else {
        ramp(x + from, y + from, n, gated_);
      }
    });
  }

 private:
  static void ramp(const float* x, float* y, std::uint64_t n, bool gated) {
    for (std::uint64_t i = 0; i < n; ++i) {
      float t = x[i] + 3.0f;
      t = t < 0.0f ? 0.0f : t;
      t = 6.0f < t ? 6.0f : t;
      y[i] = gated ? (t * x[i]) / 6.0f : t / 6.0f;
    }
  }

  [[gnu::target("avx2")]] static void ramp_avx2(const float* x, float* y, std::uint64_t n, bool gated) {
    std::uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m256 v = _mm256_loadu_ps(x + i);
      _mm256_storeu_ps(
          y + i, gated ? hard_swish_avx2(v) : _mm256_div_ps(clamped_ramp_avx2(v), _mm256_set1_ps(6.0f)));
    }
    ramp(x + i, y + i, n - i, gated);
  }

  core::static_shape shape_;
  bool gated_;
  std::uint64_t count_ = 1;
};

// Relu and clamp, min(max(x, low), high), computed here so that a NaN stays NaN
// (bounds_avx2.hpp; oneDNN's relu and clip give it the lower end), in parts of 16 Ki elements at
// least over the run's threads.
class bounds_kernel final : public kernel {
 public:
  bounds_kernel(float low, float high) : low_(low), high_(high) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    const core::static_shape shape = core::tensor_handle_shape(inputs.at(0));
    std::int64_t count = 1;
    for (std::uint64_t d : shape) count *= static_cast<std::int64_t>(d);
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    parallel_parts((count + 7) / 8, 2048, [&](std::int64_t begin, std::int64_t end) {
      const std::int64_t from = begin * 8, to = std::min(count, end * 8);
      bound(x + from, y + from, to - from, low_, high_);
    });
  }

 private:
  float low_, high_;
};

// Whether the node has one f32 input of static, non-empty shape, which these kernels take.
bool takes(const graph::node_base& node) {
  if (node.input_count() != 1 || node.input_element_type(0) != core::element_type_f32) return false;
  const core::partial_shape& shape = node.input_partial_shape(0);
  if (!core::partial_shape_is_static(shape)) return false;
  const core::static_shape lengths = core::partial_shape_to_lengths(shape);
  return std::find(lengths.begin(), lengths.end(), std::uint64_t{0}) == lengths.end();
}

// The kernel when the node is one these kernels take; null otherwise.
kernel_ptr make_eltwise(const graph::node_base& node, dnnl::algorithm algorithm, float alpha = 0.0f,
                        float beta = 0.0f) {
  if (!takes(node)) return nullptr;
  return std::make_unique<eltwise_kernel>(algorithm, alpha, beta, node.input_static_shape(0));
}

kernel_ptr or_else(kernel_ptr k, const graph::node_base& node, kernel_factory fallback) {
  return k != nullptr ? std::move(k) : fallback(node);
}

// The bounds kernel of the range [low, high], for the nodes the element-wise primitive takes.
// They take the input's shape when the model runs too (the regions a detector keeps).
kernel_ptr make_bounds(const graph::node_base& node, float low, float high) {
  if (!one_f32_input_of_any_shape(node)) return nullptr;
  return std::make_unique<bounds_kernel>(low, high);
}

kernel_ptr make_relu(const graph::node_base& node) {
  return or_else(make_bounds(node, 0.0f, std::numeric_limits<float>::infinity()), node,
                 elementwise::make_relu);
}
kernel_ptr make_sigmoid(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_logistic), node, elementwise::make_sigmoid);
}
kernel_ptr make_tanh(const graph::node_base& node) {
  kernel_ptr k = make_eltwise(node, dnnl::algorithm::eltwise_tanh);
  // The same node as the oneDNN kernel takes (one f32 input, static non-empty shape).
  if (k != nullptr && has_avx2_fma()) return std::make_unique<vector_function_kernel<tanh_avx2>>();
  return or_else(std::move(k), node, elementwise::make_tanh);
}
kernel_ptr make_swish(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_swish, 1.0f), node, make_host_evaluation_kernel);
}
kernel_ptr make_elu(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::unary_real_parameter_op*>(&node);
  kernel_ptr k = op != nullptr
                     ? make_eltwise(node, dnnl::algorithm::eltwise_elu, static_cast<float>(op->parameter()))
                     : nullptr;
  return or_else(std::move(k), node, elementwise::make_elu);
}
template <bool gated>
kernel_ptr make_clamped_ramp(const graph::node_base& node) {
  // The same nodes as the oneDNN kernels take: one f32 input of static, non-empty shape.
  if (node.input_count() != 1 || node.input_element_type(0) != core::element_type_f32 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)))
    return make_host_evaluation_kernel(node);
  const core::static_shape shape = node.input_static_shape(0);
  if (std::find(shape.begin(), shape.end(), std::uint64_t{0}) != shape.end())
    return make_host_evaluation_kernel(node);
  return std::make_unique<clamped_ramp_kernel>(shape, gated);
}

// Softplus and mish of f32 data of static, non-empty shape on AVX2 with FMA; the host evaluation
// else.
template <__m256 (*F)(__m256)>
kernel_ptr make_vector_function(const graph::node_base& node) {
  return vector_function_or<F>(node, make_host_evaluation_kernel);
}

kernel_ptr make_gelu_v2(const graph::node_base& node) {
  return or_else(make_eltwise(node, dnnl::algorithm::eltwise_gelu_erf), node, elementwise::make_gelu_v2);
}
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
  kernel_ptr k = op != nullptr
                     ? make_bounds(node, static_cast<float>(op->min()), static_cast<float>(op->max()))
                     : nullptr;
  return or_else(std::move(k), node, elementwise::make_clamp);
}

}  // namespace

}  // namespace inferium::compute::dnnl_other

namespace inferium::compute {

kernel_ptr make_gelu_tanh_kernel(const core::static_shape& /*shape*/) {
  if (!has_avx2_fma()) return nullptr;
  return std::make_unique<dnnl_other::vector_function_kernel<dnnl_other::gelu_tanh_avx2>>();
}

kernel_ptr make_gelu_erf_kernel(const core::static_shape& shape) {
  return std::make_unique<dnnl_other::eltwise_kernel>(dnnl::algorithm::eltwise_gelu_erf, 0.0f, 0.0f, shape);
}

kernel_ptr make_mish_kernel(const core::static_shape& /*shape*/) {
  if (!has_avx2_fma()) return nullptr;
  return std::make_unique<dnnl_other::vector_function_kernel<dnnl_other::mish_avx2>>();
}

}  // namespace inferium::compute

namespace e = inferium::compute::dnnl_other;
void inferium::compute::elementwise::add_activation_kernels(inferium::compute::kernel_table& table) {
  table.add("relu", "opset1", e::make_relu);
  table.add("sigmoid", "opset1", e::make_sigmoid);
  table.add("tanh", "opset1", e::make_tanh);
  table.add("swish", "opset4", e::make_swish);
  table.add("hsigmoid", "opset5", e::make_clamped_ramp<false>);
  table.add("hswish", "opset4", e::make_clamped_ramp<true>);
  table.add("elu", "opset1", e::make_elu);
  table.add("gelu", "opset2", e::make_gelu_v2);
  table.add("gelu", "opset7", e::make_gelu_v7);
  table.add("clamp", "opset1", e::make_clamp);
  table.add("softplus", "opset4", e::make_vector_function<e::softplus_avx2>);
  table.add("mish", "opset4", e::make_vector_function<e::mish_avx2>);
}
