// The exponential of every real type, on the shapes of each run (f32 eight values at a time on
// AVX2, the 16-bit floats through f32, f64 in its own precision). One-input real functions whose
// operations have no host evaluation for the element type: the exponential linear unit, the
// Gaussian error linear unit of op set 2 (the error-function form), the hard sigmoid with its
// parameters as inputs, the float predicates (finite, NaN, infinite), the rectifier of 64-bit
// floats and narrow integers, and the logistic function and tanh of 64-bit floats. Their
// single-precision and 16-bit values are computed in double precision and rounded once, but for
// the hard sigmoid of f32, computed in single precision. Besides them, the host evaluations of
// one-input functions of each element alone, run in parts over the threads; of f32, the square
// root, the magnitude, the negation, the sign, floor, ceiling, rounding and softsign in vector code,
// with those evaluations' bits; the logarithm, the error function, the sine and the cosine in vector
// code within two units in the last place.

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "inferium/compute/kernels/clamped_ramp_avx2.hpp"
#include "inferium/compute/kernels/exp_avx2.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/elementwise/transcendental_avx2.hpp"
#include "inferium/compute/kernels/elementwise/vector_function_kernel.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/compute/node_text.hpp"
#include "inferium/ops/activation/unary_real_parameter_op.hpp"
#include "inferium/ops/math/float_predicate_flags_op.hpp"
#include "inferium/ops/math/rounding_op.hpp"

namespace inferium::compute::elementwise {

namespace {

using f64_only = core::element_code_list<code::f64>;

struct exp_element {
  template <code C>
  double operator()(compute_t<C> x) const {
    return std::exp(static_cast<double>(x));
  }
};
// e^x of f32 as the operation's evaluation computes it one element at a time (the single-precision
// exponential of the mathematical library), of the 16-bit floats through f32. On AVX2 with FMA
// the values within [-87, 87] eight at a time (exp_avx2.hpp: within two units in the last place
// of e^x), the last few through masked loads and stores, and each value outside (a NaN, an
// infinity, a result that overflows or is subnormal) alone: so every element is computed the
// same way wherever a part starts, on any thread count.
template <code C>
struct float_exp_element {
  float operator()(float x) const { return std::exp(x); }
  [[gnu::target("avx2,fma")]] static void groups_avx2(const float* x, float* y, std::int64_t count) {
    const __m256 limit = _mm256_set1_ps(87.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    for (std::int64_t i = 0; i < count; i += 8) {
      const std::int64_t n = std::min<std::int64_t>(8, count - i);
      const __m256i lanes = dnnl_other::first_lanes_avx2(n);
      const __m256 v = _mm256_maskload_ps(x + i, lanes);
      // |v| <= 87 is false for a NaN; the lanes outside get e^v alone below.
      const __m256 inside = _mm256_cmp_ps(_mm256_andnot_ps(sign, v), limit, _CMP_LE_OQ);
      const __m256 e = dnnl_other::exp_of(dnnl_other::exp_factors(_mm256_and_ps(v, inside)));
      _mm256_maskstore_ps(y + i, lanes, e);
      const int outside = ~_mm256_movemask_ps(inside) & ((1 << n) - 1);
      if (outside == 0) continue;
      for (std::int64_t k = 0; k < n; ++k) {
        if ((outside >> k) & 1) y[i + k] = std::exp(x[i + k]);
      }
    }
  }
  [[gnu::target("avx2")]] void avx2(const core::element_type_t<C>* x, core::element_type_t<C>* y,
                                    std::int64_t count) const {
    if constexpr (C == code::f32) {
      if (has_avx2_fma()) {
        groups_avx2(x, y, count);
        return;
      }
    }
    for (std::int64_t i = 0; i < count; ++i) y[i] = store<C>((*this)(load<C>(x[i])));
  }
};
struct float_exp_function {
  template <code C>
  float_exp_element<C> bind(const tensor_list&) const {
    return {};
  }
};

kernel_ptr make_parted_evaluation(const graph::node_base& node);
// Of the floats the kernel's own loops (the host evaluation leaves f64 out), of the integers the
// evaluation in parts over the threads.
kernel_ptr make_exp(const graph::node_base& node) {
  if (node.input_count() == 1 && real_types::contains(node.input_element_type(0))) {
    if (node.input_element_type(0) == core::element_type_f64)
      return make_own_unary_kernel<f64_only>(node, fixed(exp_element{}));
    return make_own_unary_kernel<core::element_code_list<code::f16, code::bf16, code::f32>>(
        node, float_exp_function{});
  }
  return make_parted_evaluation(node);
}

// x for x > 0, else alpha (e^x - 1).
struct elu_element {
  double alpha;
  template <code C>
  double operator()(compute_t<C> x) const {
    const double v = static_cast<double>(x);
    return v > 0 ? v : alpha * std::expm1(v);
  }
};

// The same of f64 four elements at a time on AVX2: a vector of positive values is copied as it
// is, and only the lanes of the others call the mathematical library, one at a time: the loop of
// one compare, branch and store an element around the call took 129-158 us for 1x64x56x56
// positive values on one thread, this 49-55.
struct elu_f64_element {
  double alpha;
  double operator()(double x) const { return elu_element{alpha}.operator()<code::f64>(x); }
  [[gnu::target("avx2")]] void avx2(const double* x, double* y, std::int64_t count) const {
    const __m256d zero = _mm256_setzero_pd();
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
      const __m256d v = _mm256_loadu_pd(x + i);
      const int positive = _mm256_movemask_pd(_mm256_cmp_pd(v, zero, _CMP_GT_OQ));
      if (positive == 0xf) {
        _mm256_storeu_pd(y + i, v);
        continue;
      }
      for (std::int64_t k = i; k < i + 4; ++k) y[k] = (*this)(x[k]);
    }
    for (; i < count; ++i) y[i] = (*this)(x[i]);
  }
};

// The element function of elu_f64_element for the unary kernel: f64 runs take it, the 16-bit
// floats the plain one.
struct elu_function {
  double alpha;
  template <code C>
  auto bind(const tensor_list&) const {
    if constexpr (C == code::f64) {
      return elu_f64_element{alpha};
    } else {
      return fixed_function<elu_element>::bound<C>{elu_element{alpha}, false};
    }
  }
};

// x Phi(x) = x (1 + erf(x / sqrt 2)) / 2.
struct gelu_element {
  template <code C>
  double operator()(compute_t<C> x) const {
    const double v = static_cast<double>(x);
    return 0.5 * v * (1.0 + std::erf(v * 0.70710678118654752440));
  }
};

// max(0, min(1, alpha x + beta)): of f32 in single precision, eight elements at a time on AVX2
// (clamped_ramp_avx2.hpp), of the other types in double precision, four f64 at a time on AVX2.
template <code C>
struct hard_sigmoid_element {
  static constexpr bool vector_loop = true;
  double alpha;
  double beta;
  double operator()(compute_t<C> x) const {
    if constexpr (C == code::f32) {
      return dnnl_other::hard_sigmoid_of(x, static_cast<float>(alpha), static_cast<float>(beta));
    } else {
      const double v = alpha * static_cast<double>(x) + beta;
      return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
    }
  }
  [[gnu::target("avx2")]] void avx2(const core::element_type_t<C>* x, core::element_type_t<C>* y,
                                    std::int64_t count) const requires(C == code::f32 || C == code::f64) {
    std::int64_t i = 0;
    if constexpr (C == code::f32) {
      const __m256 a = _mm256_set1_ps(static_cast<float>(alpha)),
                   b = _mm256_set1_ps(static_cast<float>(beta));
      for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(y + i, dnnl_other::hard_sigmoid_avx2(_mm256_loadu_ps(x + i), a, b));
    } else {
      const __m256d a = _mm256_set1_pd(alpha), b = _mm256_set1_pd(beta);
      for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(y + i, dnnl_other::hard_sigmoid_avx2(_mm256_loadu_pd(x + i), a, b));
    }
    for (; i < count; ++i) y[i] = static_cast<compute_t<C>>((*this)(x[i]));
  }
};

// alpha and beta are scalar inputs 1 and 2 of the data's type, read once per run.
struct hard_sigmoid_function {
  template <code C>
  hard_sigmoid_element<C> bind(const tensor_list& inputs) const {
    INFERIUM_CHECK(inputs.size() == 3, "hard sigmoid takes data, alpha and beta");
    using T = core::element_type_t<C>;
    const core::element_type type(C);
    INFERIUM_CHECK(core::tensor_handle_element_count(inputs[1]) == 1 &&
                       core::tensor_handle_element_count(inputs[2]) == 1,
                   "the hard sigmoid's alpha and beta are single values");
    return {static_cast<double>(load<C>(*static_cast<const T*>(core::tensor_handle_data(inputs[1], type)))),
            static_cast<double>(load<C>(*static_cast<const T*>(core::tensor_handle_data(inputs[2], type))))};
  }
};
kernel_ptr make_hard_sigmoid(const graph::node_base& node) {
  return make_unary_kernel<real_types>(node, hard_sigmoid_function{});
}

struct is_finite_element {
  static constexpr bool vector_loop = true;
  template <code C>
  bool operator()(compute_t<C> x) const {
    return std::isfinite(x);
  }
};
struct is_nan_element {
  static constexpr bool vector_loop = true;
  template <code C>
  bool operator()(compute_t<C> x) const {
    return std::isnan(x);
  }
};
struct is_inf_element {
  static constexpr bool vector_loop = true;
  bool negative;
  bool positive;
  template <code C>
  bool operator()(compute_t<C> x) const {
    return std::isinf(x) && (x < 0 ? negative : positive);
  }
};
kernel_ptr make_is_finite(const graph::node_base& node) {
  return make_unary_kernel<real_types, true>(node, fixed(is_finite_element{}));
}
kernel_ptr make_is_nan(const graph::node_base& node) {
  return make_unary_kernel<real_types, true>(node, fixed(is_nan_element{}));
}
kernel_ptr make_is_inf(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::float_predicate_flags_op*>(&node);
  if (op == nullptr) return nullptr;
  return make_unary_kernel<real_types, true>(
      node, fixed(is_inf_element{op->detect_negative(), op->detect_positive()}));
}

// max(x, 0): +0 below 0, NaN and -0 kept (as the host evaluation of the other types does).
struct relu_element {
  static constexpr bool vector_loop = true;
  template <code C>
  compute_t<C> operator()(compute_t<C> x) const {
    const compute_t<C> zero{};
    return zero > x ? zero : x;
  }
};

// 1 / (1 + e^-x).
struct logistic_element {
  template <code C>
  double operator()(compute_t<C> x) const {
    return 1.0 / (std::exp(-static_cast<double>(x)) + 1.0);
  }
};

struct tanh_element {
  template <code C>
  double operator()(compute_t<C> x) const {
    return std::tanh(static_cast<double>(x));
  }
};

// The host evaluation of a one-input operation that computes each element on its own (the
// exponential, the logarithm, the error function, the square root, the absolute value, the
// negation, the sign, floor, ceiling, sine, cosine, logical not), run in parts of
// least_part_elements at least over the run's threads: each part is the evaluation of a flat
// tensor of its elements, so every element is computed as the evaluation computes it alone, on
// any thread count, instead of the evaluation's one loop on the calling thread (f32 exp and erf of
// 1x64x56x56: 0.6-0.8 ms on one thread).
class parted_evaluation_kernel final : public kernel {
 public:
  parted_evaluation_kernel(const graph::node_base& node, core::element_type in, core::element_type out)
      : node_(node), in_(in), out_(out) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 1 && outputs.size() == 1,
                   "an element-wise kernel of one input and output");
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const auto n = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[0]));
    if (n == 0) return;
    const auto* x = static_cast<const unsigned char*>(core::tensor_handle_data(inputs[0], in_));
    auto* y = static_cast<unsigned char*>(core::tensor_handle_data(out, out_));
    const std::uint64_t in_bytes = core::element_type_bit_width(in_) / 8;
    const std::uint64_t out_bytes = core::element_type_bit_width(out_) / 8;
    parallel_parts(n, least_part_elements, [&](std::int64_t begin, std::int64_t end) {
      const core::static_shape part{static_cast<std::uint64_t>(end - begin)};
      const auto first = static_cast<std::uint64_t>(begin);
      // The element functions keep no state: one context a part.
      core::property_map evaluation;
      tensor_list part_out{core::tensor_handle_wrap_memory(out_, part, y + first * out_bytes)};
      const tensor_list part_in{
          core::tensor_handle_wrap_memory(in_, part, const_cast<unsigned char*>(x + first * in_bytes))};
      if (!node_.evaluate_on_host_with_context(part_out, part_in, evaluation))
        INFERIUM_THROW("The host device could not compute ", node_text(node_));
    });
  }

  bool runs_host_evaluation() const override { return true; }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const graph::node_base& node_;
  core::element_type in_;
  core::element_type out_;
};

// The parted host evaluation of a node of one input whose output has the input's static shape,
// of types of whole bytes; else the plain host evaluation (or null without one).
kernel_ptr make_parted_evaluation(const graph::node_base& node) {
  if (!node.has_evaluate() || node.input_count() != 1 || node.output_count() != 1 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)) ||
      node.input_partial_shape(0) != node.output_partial_shape(0))
    return make_host_evaluation_kernel(node);
  const core::element_type in = node.input_element_type(0), out = node.output_element_type(0);
  const std::uint64_t in_bits = core::element_type_bit_width(in),
                      out_bits = core::element_type_bit_width(out);
  if (in_bits == 0 || in_bits % 8 != 0 || in_bits > 64 || out_bits == 0 || out_bits % 8 != 0 || out_bits > 64)
    return make_host_evaluation_kernel(node);
  return std::make_unique<parted_evaluation_kernel>(node, in, out);
}

}  // namespace

kernel_ptr make_relu(const graph::node_base& node) {
  return make_unary_kernel<core::element_code_list<code::f64, code::i8, code::i16, code::u8, code::u16>>(
      node, fixed(relu_element{}));
}

kernel_ptr make_sigmoid(const graph::node_base& node) {
  return make_unary_kernel<f64_only>(node, fixed(logistic_element{}));
}

kernel_ptr make_tanh(const graph::node_base& node) {
  return make_unary_kernel<f64_only>(node, fixed(tanh_element{}));
}

kernel_ptr make_elu(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::unary_real_parameter_op*>(&node);
  if (op == nullptr) return nullptr;
  return make_unary_kernel<real_types>(node, elu_function{op->parameter()});
}

kernel_ptr make_gelu_v2(const graph::node_base& node) {
  return make_unary_kernel<real_types>(node, fixed(gelu_element{}));
}

namespace {

// Functions of f32 exact on vectors as in the host evaluation (its bits, NaNs included), for the
// vector kernel; other types and shapes take the parted evaluation.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 square_root_avx2(__m256 x) {
  return _mm256_sqrt_ps(x);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 negative_avx2(__m256 x) {
  return _mm256_xor_ps(x, _mm256_set1_ps(-0.0f));
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 magnitude_avx2(__m256 x) {
  return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 floor_avx2(__m256 x) {
  return _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 ceiling_avx2(__m256 x) {
  return _mm256_round_ps(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
}

// Rounding to the nearest whole number, ties to even (std::nearbyint in the default mode) or away
// from zero (std::round): a tie is a value whose distance from its whole part is exactly a half.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 round_even_avx2(__m256 x) {
  return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 round_away_avx2(__m256 x) {
  const __m256 whole = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 tie =
      _mm256_cmp_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(x, whole)), _mm256_set1_ps(0.5f), _CMP_EQ_OQ);
  const __m256 away = _mm256_add_ps(whole, _mm256_or_ps(_mm256_set1_ps(1.0f), _mm256_and_ps(sign, x)));
  return _mm256_blendv_ps(round_even_avx2(x), away, tie);
}

// Softsign, x / (|x| + 1), as the evaluation computes it.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 softsign_avx2(__m256 x) {
  return _mm256_div_ps(x, _mm256_add_ps(magnitude_avx2(x), _mm256_set1_ps(1.0f)));
}

// The sign: -1, 0 or 1, both zeros giving +0 and a NaN passing unchanged.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 sign_avx2(__m256 x) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 sign = _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GT_OQ), _mm256_set1_ps(1.0f)),
                                   _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_LT_OQ), _mm256_set1_ps(-1.0f)));
  return _mm256_blendv_ps(sign, x, _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
}

// F of f32 (an exact one above, or one of transcendental_avx2.hpp) over the threads in vector code;
// other types and shapes take the parted evaluation.
template <__m256 (*F)(__m256)>
kernel_ptr make_vector_function(const graph::node_base& node) {
  return dnnl_other::vector_function_or<F>(node, make_parted_evaluation);
}

kernel_ptr make_round(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::rounding_op*>(&node);
  if (op == nullptr) return make_host_evaluation_kernel(node);
  return op->mode() == ops::rounding_mode::ties_to_even ? make_vector_function<round_even_avx2>(node)
                                                        : make_vector_function<round_away_avx2>(node);
}

}  // namespace

void add_real_function_kernels(kernel_table& table) {
  table.add("exp", "opset1", make_exp);
  table.add("hard_sigmoid", "opset1", make_hard_sigmoid);
  table.add("is_finite", "opset10", make_is_finite);
  table.add("is_nan", "opset10", make_is_nan);
  table.add("is_inf", "opset10", make_is_inf);
  table.add("log", "opset1", make_vector_function<dnnl_other::log_avx2>);
  table.add("erf", "opset1", make_vector_function<dnnl_other::erf_avx2>);
  table.add("sqrt", "opset1", make_vector_function<square_root_avx2>);
  table.add("abs", "opset1", make_vector_function<magnitude_avx2>);
  table.add("negative", "opset1", make_vector_function<negative_avx2>);
  table.add("sign", "opset1", make_vector_function<sign_avx2>);
  table.add("floor", "opset1", make_vector_function<floor_avx2>);
  table.add("ceiling", "opset1", make_vector_function<ceiling_avx2>);
  table.add("sin", "opset1", make_vector_function<dnnl_other::sine_avx2>);
  table.add("cos", "opset1", make_vector_function<dnnl_other::cosine_avx2>);
  table.add("logical_not", "opset1", make_parted_evaluation);
  // The inverse circular and hyperbolic functions, the hyperbolic sine and cosine and the tangent,
  // in the evaluation's own routines.
  for (const char* name : {"acos", "asin", "atan", "cosh", "sinh", "tan"})
    table.add(name, "opset1", make_parted_evaluation);
  for (const char* name : {"acosh", "asinh", "atanh"}) table.add(name, "opset4", make_parted_evaluation);
  table.add("round", "opset5", make_round);
  table.add("softsign", "opset9", make_vector_function<softsign_avx2>);
}

}  // namespace inferium::compute::elementwise
