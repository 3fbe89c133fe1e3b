// Two-input arithmetic: sums, differences, products, maxima and minima of every numeric type
// (the 16-bit floats through f32), the quotients of the real and the 32- and 64-bit integer types
// (rounded by the operation's flag), the squared differences and the truncated remainder of real
// numbers, and the power, the floor remainder and the parametric rectifier of the operations'
// evaluations, broadcast in any numpy pattern on the shapes of each run, over the run's threads
// (elementwise_support.hpp).
// Integers wrap in their width; a maximum or minimum keeps its first operand on ties and its NaN,
// as the operations' evaluations do (of f64, which they leave out, a NaN on either side gives
// NaN). Sums, differences, products and quotients of f32 values of static shapes run in loops of
// their own, as the evaluation computes them: operands that are whole, one value, or one row
// repeated over the output's leading axes in one pass each, and any other broadcast row by row of
// the output's merged axes.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "inferium/compute/kernels/bounds_avx2.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/blocked_channel_kernels.hpp"
#include "inferium/compute/kernels/blocked_channel_support.hpp"
#include "inferium/compute/kernels/dnnl_conv_support.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/elementwise/vector_function_kernel.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"
#include "inferium/ops/reference/element_wise_kernels.hpp"

namespace inferium::compute::elementwise {

namespace {

template <typename T>
T wrapped_sum(T x, T y) {
  return static_cast<T>(static_cast<wrapping_t<T>>(x) + static_cast<wrapping_t<T>>(y));
}
template <typename T>
T wrapped_difference(T x, T y) {
  return static_cast<T>(static_cast<wrapping_t<T>>(x) - static_cast<wrapping_t<T>>(y));
}
template <typename T>
T wrapped_product(T x, T y) {
  return static_cast<T>(static_cast<wrapping_t<T>>(x) * static_cast<wrapping_t<T>>(y));
}

struct add_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return wrapped_sum(x, y);
  }
};
struct subtract_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return wrapped_difference(x, y);
  }
};
struct multiply_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return wrapped_product(x, y);
  }
};
// The first operand wins ties and keeps a NaN of its own, and a NaN second operand gives the
// first, as the operations' evaluations compute f32 and the 16-bit floats (through f32); of f64,
// which they leave out, a NaN on either side gives NaN.
struct maximum_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    if constexpr (C == code::f64) {
      if (std::isnan(x) || std::isnan(y)) return x + y;
    }
    return y > x ? y : x;
  }
};
struct minimum_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    if constexpr (C == code::f64) {
      if (std::isnan(x) || std::isnan(y)) return x + y;
    }
    return y < x ? y : x;
  }
};
// (x - y)^2, wrapping for integers.
struct squared_difference_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    const T d = wrapped_difference(x, y);
    return wrapped_product(d, d);
  }
};
// The truncated remainder: x - trunc(x / y) * y, with the dividend's sign (fmod); a divisor of 0
// gives NaN.
struct real_remainder_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return std::fmod(x, y);
  }
};

// How an operand of a dense f32 arithmetic kernel lines up with the output: every element, one
// value for all, or one row of the output's last `row` elements repeated.
enum class operand_spread { whole, single, row };

struct operand_layout {
  operand_spread spread;
  std::uint64_t row = 0;  // the row's length, for a repeated row
};

// The operand's layout against the output of `out` under numpy's rule (or none); nullopt when it
// is broadcast otherwise.
std::optional<operand_layout> layout_against(const core::static_shape& shape, const core::static_shape& out) {
  std::uint64_t count = 1, out_count = 1;
  for (std::uint64_t n : shape) count *= n;
  for (std::uint64_t n : out) out_count *= n;
  if (shape == out) return operand_layout{operand_spread::whole};
  if (count == 1 && shape.size() <= out.size()) return operand_layout{operand_spread::single};
  if (shape.size() > out.size()) return std::nullopt;
  // Its trailing axes are the output's, and the axes before them (its own and the output's extra
  // ones) are of length 1 on its side.
  std::size_t first = 0;
  while (first < shape.size() && shape[first] == 1) ++first;
  const std::size_t offset = out.size() - shape.size();
  std::uint64_t row = 1;
  for (std::size_t k = first; k < shape.size(); ++k) {
    if (shape[k] != out[offset + k]) return std::nullopt;
    row *= shape[k];
  }
  // Lengths of 1 aside, the same shape lies the same way.
  if (row == out_count) return operand_layout{operand_spread::whole};
  return operand_layout{operand_spread::row, row};
}

// The arithmetic of the dense kernels, on one value and on eight (AVX2).
struct f32_sum {
  float operator()(float x, float y) const { return x + y; }
  [[gnu::target("avx2"), gnu::always_inline]] __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_add_ps(x, y);
  }
};
struct f32_difference {
  float operator()(float x, float y) const { return x - y; }
  [[gnu::target("avx2"), gnu::always_inline]] __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_sub_ps(x, y);
  }
};
struct f32_product {
  float operator()(float x, float y) const { return x * y; }
  [[gnu::target("avx2"), gnu::always_inline]] __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_mul_ps(x, y);
  }
};
// IEEE division, as the operation divides floats whatever its rounding flag (which is for integers).
struct f32_quotient {
  float operator()(float x, float y) const { return x / y; }
  [[gnu::target("avx2"), gnu::always_inline]] __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_div_ps(x, y);
  }
};

// to[i] = f(x[i], z[i]) for the whole groups of eight of i < n, where an operand marked `one` is
// its first value for every i; the count of values done.
template <typename F>
[[gnu::target("avx2")]] std::uint64_t combine_avx2(const float* x, bool x_one, const float* z, bool z_one,
                                                   float* to, std::uint64_t n, F f) {
  const __m256 x1 = _mm256_set1_ps(*x), z1 = _mm256_set1_ps(*z);
  std::uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a = x_one ? x1 : _mm256_loadu_ps(x + i);
    const __m256 b = z_one ? z1 : _mm256_loadu_ps(z + i);
    _mm256_storeu_ps(to + i, f(a, b));
  }
  return i;
}

// to[i] = f(x[i], z[i]) for i < n, as combine_avx2, the values it leaves one at a time.
template <typename F>
void combine(const float* x, bool x_one, const float* z, bool z_one, float* to, std::uint64_t n, F f) {
  std::uint64_t i = has_avx2() ? combine_avx2(x, x_one, z, z_one, to, n, f) : 0;
  for (; i < n; ++i) to[i] = f(x_one ? *x : x[i], z_one ? *z : z[i]);
}

// out = f(a, b) over f32 operands laid out as `a_` and `b_` against the output; rows of the
// repeated operand (or runs of a few thousand values) split over the run's threads.
template <typename F>
class dense_f32_kernel final : public kernel {
 public:
  dense_f32_kernel(core::static_shape a, core::static_shape b, core::static_shape out,
                   operand_layout a_layout, operand_layout b_layout, F f)
      : a_shape_(std::move(a)),
        b_shape_(std::move(b)),
        out_(std::move(out)),
        a_(a_layout),
        b_(b_layout),
        f_(f) {
    count_ = 1;
    for (std::uint64_t n : out_) count_ *= n;
    row_ = 4096;
    for (const operand_layout& l : {a_, b_}) {
      if (l.spread == operand_spread::row) row_ = l.row;
    }
    row_ = std::max<std::uint64_t>(1, std::min(row_, count_));
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2 && core::tensor_handle_shape(inputs[0]) == a_shape_ &&
                       core::tensor_handle_shape(inputs[1]) == b_shape_,
                   "a dense arithmetic kernel runs on the shapes it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    const auto* a = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const auto* b = static_cast<const float*>(core::tensor_handle_data(inputs[1]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const std::uint64_t row = row_, rows = (count_ + row - 1) / row;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / row));
    parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
        const std::uint64_t at = r * row, n = std::min(row, count_ - at);
        const float* x = a_.spread == operand_spread::whole ? a + at : a;
        const float* z = b_.spread == operand_spread::whole ? b + at : b;
        combine(x, a_.spread == operand_spread::single, z, b_.spread == operand_spread::single, y + at, n,
                f_);
      }
    });
  }

 private:
  core::static_shape a_shape_, b_shape_, out_;
  operand_layout a_, b_;
  F f_;
  std::uint64_t count_ = 0;
  std::uint64_t row_ = 0;
};

// The output's axes as the two operands of any broadcast under numpy's rule walk them: the axes
// of length 1 left out, and neighbours merged where both operands step over them as over one axis
// (each either dense across the two or repeated over both). The last axis is the inner run of a
// row; an operand steps 0 over the axes it repeats.
struct broadcast_walk {
  std::vector<std::uint64_t> lengths;
  std::array<std::vector<std::uint64_t>, 2> strides;
};

std::optional<broadcast_walk> walk_of(const std::array<core::static_shape, 2>& operands,
                                      const core::static_shape& out) {
  broadcast_walk walk;
  std::array<std::uint64_t, 2> dense{1, 1};
  // From the last axis to the first; reversed at the end.
  for (std::size_t k = out.size(); k-- > 0;) {
    std::array<std::uint64_t, 2> step{};
    for (std::size_t i = 0; i < 2; ++i) {
      const core::static_shape& shape = operands[i];
      const std::size_t offset = out.size() - shape.size();
      const std::uint64_t length = k >= offset ? shape[k - offset] : 1;
      if (length != out[k] && length != 1) return std::nullopt;
      step[i] = length == 1 ? 0 : dense[i];
      dense[i] *= length;
    }
    if (out[k] == 1) continue;
    if (!walk.lengths.empty()) {
      // Merged into the inner neighbour (the one last added) when both operands continue it.
      const std::uint64_t inner = walk.lengths.back();
      bool merges = true;
      for (std::size_t i = 0; i < 2; ++i) {
        const std::uint64_t s = walk.strides[i].back();
        merges = merges && ((s == 0 && step[i] == 0) || (s != 0 && step[i] == s * inner));
      }
      if (merges) {
        walk.lengths.back() *= out[k];
        continue;
      }
    }
    walk.lengths.push_back(out[k]);
    for (std::size_t i = 0; i < 2; ++i) walk.strides[i].push_back(step[i]);
  }
  std::reverse(walk.lengths.begin(), walk.lengths.end());
  for (auto& s : walk.strides) std::reverse(s.begin(), s.end());
  return walk;
}

// out = f(a, b) over f32 operands broadcast in any way under numpy's rule: the walk's rows (its
// last axis) split over the run's threads, each row combined as the dense kernel combines one.
template <typename F>
class strided_f32_kernel final : public kernel {
 public:
  strided_f32_kernel(core::static_shape a, core::static_shape b, core::static_shape out, broadcast_walk walk,
                     F f)
      : a_shape_(std::move(a)), b_shape_(std::move(b)), out_(std::move(out)), walk_(std::move(walk)), f_(f) {
    row_ = walk_.lengths.empty() ? 1 : walk_.lengths.back();
    for (std::size_t k = 0; k + 1 < walk_.lengths.size(); ++k) rows_ *= walk_.lengths[k];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2 && core::tensor_handle_shape(inputs[0]) == a_shape_ &&
                       core::tensor_handle_shape(inputs[1]) == b_shape_,
                   "a broadcasting arithmetic kernel runs on the shapes it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, out_);
    const auto* a = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    const auto* b = static_cast<const float*>(core::tensor_handle_data(inputs[1]));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    const std::size_t outer = walk_.lengths.empty() ? 0 : walk_.lengths.size() - 1;
    const bool a_one = walk_.lengths.empty() || walk_.strides[0].back() == 0;
    const bool b_one = walk_.lengths.empty() || walk_.strides[1].back() == 0;
    const auto least = static_cast<std::int64_t>(std::max<std::uint64_t>(1, 16384 / row_));
    parallel_parts(static_cast<std::int64_t>(rows_), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto r = static_cast<std::uint64_t>(begin); r < static_cast<std::uint64_t>(end); ++r) {
        std::uint64_t at_a = 0, at_b = 0, rest = r;
        for (std::size_t k = outer; k-- > 0;) {
          const std::uint64_t index = rest % walk_.lengths[k];
          rest /= walk_.lengths[k];
          at_a += index * walk_.strides[0][k];
          at_b += index * walk_.strides[1][k];
        }
        combine(a + at_a, a_one, b + at_b, b_one, y + r * row_, row_, f_);
      }
    });
  }

 private:
  core::static_shape a_shape_, b_shape_, out_;
  broadcast_walk walk_;
  F f_;
  std::uint64_t row_ = 1;
  std::uint64_t rows_ = 1;
};

// The dense kernel of an f32 node of static shapes (the strided one where an operand is broadcast
// other than whole, as one value or as one repeated row), or null.
template <typename F>
kernel_ptr make_dense_f32_kernel(const graph::node_base& node, F f) {
  if (node.input_count() != 2 || node.output_count() != 1 ||
      node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32)
    return nullptr;
  const core::broadcast_spec spec = broadcast_rule_of(node);
  if (spec.kind == core::broadcast_kind::axis_aligned) return nullptr;
  for (std::uint64_t i = 0; i < 2; ++i) {
    if (!core::partial_shape_is_static(node.input_partial_shape(i))) return nullptr;
  }
  if (!core::partial_shape_is_static(node.output_partial_shape(0))) return nullptr;
  const core::static_shape a = node.input_static_shape(0), b = node.input_static_shape(1);
  const core::static_shape out = node.output_static_shape(0);
  for (std::uint64_t n : out) {
    if (n == 0) return nullptr;
  }
  const std::optional<operand_layout> la = layout_against(a, out), lb = layout_against(b, out);
  // A single value against a single value is the whole output of one element.
  if (la && lb && !(la->spread == operand_spread::single && lb->spread == operand_spread::single) &&
      !(la->spread == operand_spread::row && lb->spread == operand_spread::row && la->row != lb->row))
    return std::make_unique<dense_f32_kernel<F>>(a, b, out, *la, *lb, f);
  std::optional<broadcast_walk> walk = walk_of({a, b}, out);
  if (!walk) return nullptr;
  return std::make_unique<strided_f32_kernel<F>>(a, b, out, std::move(*walk), f);
}

// Every numeric type, the 16-bit floats computed in f32 and rounded once when stored.
using arithmetic_types =
    core::element_code_list<code::f16, code::bf16, code::f32, code::f64, code::i8, code::i16, code::i32,
                            code::i64, code::u8, code::u16, code::u32, code::u64>;

kernel_ptr make_add(const graph::node_base& node) {
  if (kernel_ptr k = make_dense_f32_kernel(node, f32_sum{})) return k;
  return make_own_binary_kernel<arithmetic_types>(node, add_element{});
}
kernel_ptr make_subtract(const graph::node_base& node) {
  if (kernel_ptr k = make_dense_f32_kernel(node, f32_difference{})) return k;
  return make_own_binary_kernel<arithmetic_types>(node, subtract_element{});
}
kernel_ptr make_multiply(const graph::node_base& node) {
  // A squeeze-and-excitation scale, which may read and write the convolutions' layout.
  if (kernel_ptr k = dnnl_other::make_channel_scale_kernel_of(node)) return k;
  if (kernel_ptr k = make_dense_f32_kernel(node, f32_product{})) return k;
  return make_own_binary_kernel<arithmetic_types>(node, multiply_element{});
}
// The quotient of the operation's evaluation: IEEE quotients of the real types, integer ones
// rounded toward minus infinity or toward zero by the node's flag, a divisor of 0 the integer
// division error (of the run), the smallest value over -1 wrapping.
struct quotient_element {
  ops::divide_function f;
  template <code C, typename T>
  T operator()(T x, T y) const {
    return f(x, y);
  }
};
using quotient_types = core::element_code_list<code::f16, code::bf16, code::f32, code::f64, code::i32,
                                               code::i64, code::u32, code::u64>;
kernel_ptr make_divide(const graph::node_base& node) {
  if (kernel_ptr k = make_dense_f32_kernel(node, f32_quotient{})) return k;
  const auto* op = dynamic_cast<const ops::division_op*>(&node);
  if (op == nullptr) return make_host_evaluation_kernel(node);
  return make_own_binary_kernel<quotient_types>(node, quotient_element{op->element_function()});
}
kernel_ptr make_maximum(const graph::node_base& node) {
  return make_own_binary_kernel<arithmetic_types>(node, maximum_element{});
}
kernel_ptr make_minimum(const graph::node_base& node) {
  return make_own_binary_kernel<arithmetic_types>(node, minimum_element{});
}
// The operation takes the 16-bit floats too: computed in f32, rounded once when stored.
using squared_difference_types =
    core::element_code_list<code::f16, code::bf16, code::f32, code::f64, code::i8, code::i16, code::i32,
                            code::i64, code::u8, code::u16, code::u32, code::u64>;
kernel_ptr make_squared_difference(const graph::node_base& node) {
  return make_binary_kernel<squared_difference_types>(node, squared_difference_element{});
}
// Integer remainders are the operation's own evaluation; real ones are computed here.
kernel_ptr make_mod(const graph::node_base& node) {
  return make_binary_kernel<real_types>(node, real_remainder_element{});
}

// The two-input function F of an operation's evaluation (ops/reference/element_wise_functions.hpp),
// one element at a time, as the binary kernels call their element functions.
template <typename F>
struct evaluation_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    return F{}(x, y);
  }
};

// Powers of f32 by a constant exponent of 2, 3, 1/2 and -1 in vector code: x x and 1 / x rounded
// once (the exact value's float, where the library's single-precision power may land a unit away),
// x^3 from the square and its exact rounding error (within a unit), and the square root with the power's
// ends: pow(-0, 1/2) is +0 and pow(-inf, 1/2) is +inf.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 square_avx2(__m256 x) {
  return _mm256_mul_ps(x, x);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 cube_avx2(__m256 x) {
  // x^2 = square + its rounding error exactly; x^3 = square x + error x, rounded about once.
  const __m256 square = _mm256_mul_ps(x, x);
  const __m256 error = _mm256_fmsub_ps(x, x, square);
  const __m256 refined = _mm256_fmadd_ps(square, x, _mm256_mul_ps(error, x));
  // The error is NaN where the square is infinite or x is NaN: there the plain product.
  return _mm256_blendv_ps(_mm256_mul_ps(square, x), refined, _mm256_cmp_ps(error, error, _CMP_ORD_Q));
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 reciprocal_avx2(__m256 x) {
  return _mm256_div_ps(_mm256_set1_ps(1.0f), x);
}
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 power_half_avx2(__m256 x) {
  const __m256 minus_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  // -0 + 0 is +0; -inf gives +inf.
  const __m256 root = _mm256_sqrt_ps(_mm256_add_ps(x, _mm256_setzero_ps()));
  return _mm256_blendv_ps(root, _mm256_set1_ps(std::numeric_limits<float>::infinity()),
                          _mm256_cmp_ps(x, minus_inf, _CMP_EQ_OQ));
}

// The kernel of x^e for f32 x and a constant scalar e of those values, where the output has x's
// shape; null else.
kernel_ptr make_constant_power(const graph::node_base& node) {
  if (node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.output_partial_shape(0)) ||
      node.input_partial_shape(0) != node.output_partial_shape(0))
    return nullptr;
  const core::static_shape shape = node.input_static_shape(0);
  std::uint64_t exponents = 1;
  for (std::uint64_t d : node.input_static_shape(1)) exponents *= d;
  const graph::constant_node* constant = dnnl_conv::constant_input(node, 1);
  if (constant == nullptr || exponents != 1 || !has_avx2_fma() ||
      std::find(shape.begin(), shape.end(), std::uint64_t{0}) != shape.end())
    return nullptr;
  const float e = *static_cast<const float*>(constant->data());
  using dnnl_other::vector_function_kernel;
  if (e == 2.0f) return std::make_unique<vector_function_kernel<square_avx2>>();
  if (e == 3.0f) return std::make_unique<vector_function_kernel<cube_avx2>>();
  if (e == 0.5f) return std::make_unique<vector_function_kernel<power_half_avx2>>();
  if (e == -1.0f) return std::make_unique<vector_function_kernel<reciprocal_avx2>>();
  return nullptr;
}

// The power as the operation's evaluation computes it (the single-precision power of f32 and of the
// 16-bit floats through f32; integers through the double-precision one, saturated): a network's
// squares of normalisations (x^2 over each row), over the run's threads; f32 by a constant of 2, 3,
// 1/2 or -1 as above.
using power_types =
    core::element_code_list<code::f16, code::bf16, code::f32, code::i32, code::u32, code::i64, code::u64>;
kernel_ptr make_power(const graph::node_base& node) {
  if (kernel_ptr k = make_constant_power(node)) return k;
  return make_own_binary_kernel<power_types>(node, evaluation_element<ops::power_function>{});
}

// The floor remainder x - floor(x / y) y of f32 and of the 16-bit floats, in double precision, and
// of the integers (a remainder with the divisor's sign), as the operation's evaluation computes it:
// an integer division by 0 fails the run with the evaluation's error.
kernel_ptr make_floor_mod(const graph::node_base& node) {
  return make_own_binary_kernel<core::element_code_list<code::f16, code::bf16, code::f32, code::i8, code::i32,
                                                        code::i64, code::u8, code::u32, code::u64>>(
      node, evaluation_element<ops::floor_modulo_function>{});
}

// The parametric rectifier of the operation's evaluation (x where x is not negative, else x *
// slope) over the run's threads; a slope of one value a channel, as long as the data's channel axis,
// is read as one a channel of that axis, any other broadcast numpy-style. i8 goes to the evaluation.
class prelu_kernel final : public kernel {
 public:
  explicit prelu_kernel(kernel_ptr elements) : elements_(std::move(elements)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(inputs.size() == 2, "The parametric rectifier takes the data and the slope");
    const core::static_shape& slope = core::tensor_handle_shape(inputs[1]);
    const core::static_shape per_axis =
        ops::prelu_effective_slope_shape(core::tensor_handle_shape(inputs[0]), slope);
    if (per_axis == slope) {
      elements_->run(outputs, inputs, context);
      return;
    }
    const core::element_type type = core::tensor_handle_element_type(inputs[1]);
    const tensor_list reshaped{
        inputs[0], core::tensor_handle_wrap_memory(type, per_axis,
                                                   const_cast<void*>(core::tensor_handle_data(inputs[1])))};
    elements_->run(outputs, reshaped, context);
  }

 private:
  kernel_ptr elements_;
};

// The rectifier of f32 [N, C, ...] data by a constant slope of one value a channel, which reads and
// writes the plain layout and, for [N, C, H, W] with C a multiple of 8, the blocked one too, each
// side on its own: the slope of a super-resolution network's PReLU between its convolutions,
// which then keep their layout.
class channel_prelu_kernel final : public dnnl_other::blocked_data_kernel {
 public:
  channel_prelu_kernel(const core::static_shape& shape, std::vector<float> slope)
      : blocked_data_kernel(0, dnnl_other::whole_blocks_layout_of(shape)),
        shape_(shape),
        slope_(std::move(slope)) {
    outer_ = shape[0];
    channels_ = shape[1];
    for (std::size_t axis = 2; axis < shape.size(); ++axis) inner_ *= shape[axis];
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    core::tensor_handle& out = output_shaped(outputs, 0, shape_);
    const auto* x = static_cast<const float*>(core::tensor_handle_data(inputs.at(0)));
    auto* y = static_cast<float*>(core::tensor_handle_data(out));
    constexpr std::uint64_t block = dnnl_other::block;
    // Items: the rows of one channel (plain) or the groups of eight channels (blocked) of each image.
    const bool blocked = native_input_ || native_output_;
    const std::uint64_t row = blocked ? inner_ * block : inner_;
    const std::uint64_t items = outer_ * (blocked ? channels_ / block : channels_);
    const auto least = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, dnnl_other::least_part_values / std::max<std::uint64_t>(1, row)));
    const bool avx2 = has_avx2();
    parallel_parts(static_cast<std::int64_t>(items), least, [&](std::int64_t begin, std::int64_t end) {
      for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end); ++item) {
        if (blocked && native_input_ != native_output_) {
          mixed(x, y, item);
          continue;
        }
        const float* slope =
            blocked ? &slope_[item % (channels_ / block) * block] : &slope_[item % channels_];
        if (avx2) {
          rectify_avx2(x + item * row, y + item * row, row, slope, blocked);
        } else {
          for (std::uint64_t i = 0; i < row; ++i)
            y[item * row + i] = rectified(x[item * row + i], slope[blocked ? i % block : 0]);
        }
      }
    });
  }

 private:
  static float rectified(float v, float slope) { return ops::prelu_function{}(v, slope); }

  // `count` values: of groups of eight channels (`slope` their eight slopes) when blocked, else of
  // one channel (slope[0]).
  [[gnu::target("avx2")]] static void rectify_avx2(const float* x, float* y, std::uint64_t count,
                                                   const float* slope, bool blocked) {
    const __m256 s = blocked ? _mm256_loadu_ps(slope) : _mm256_set1_ps(slope[0]);
    std::uint64_t i = 0;
    for (; i + 8 <= count; i += 8)
      _mm256_storeu_ps(y + i, dnnl_other::leaky_relu_avx2(_mm256_loadu_ps(x + i), s));
    for (; i < count; ++i) y[i] = rectified(x[i], slope[blocked ? i % dnnl_other::block : 0]);
  }

  // Group g of eight channels when one side is blocked and the other plain.
  void mixed(const float* x, float* y, std::uint64_t g) const {
    const std::uint64_t first = g % (channels_ / dnnl_other::block) * dnnl_other::block;
    for (std::uint64_t k = 0; k < dnnl_other::block; ++k)
      for (std::uint64_t q = 0; q < inner_; ++q)
        y[dnnl_other::group_element(native_output_, g, k, q, inner_)] =
            rectified(x[dnnl_other::group_element(native_input_, g, k, q, inner_)], slope_[first + k]);
  }

  core::static_shape shape_;
  std::vector<float> slope_;
  std::uint64_t outer_ = 0, channels_ = 0, inner_ = 1;
};

// The per-channel kernel for f32 data of static shape of 3 or more axes with a constant slope of
// one value a channel, or of one value for all (a leaky rectifier); null for other nodes.
kernel_ptr make_channel_prelu(const graph::node_base& node) {
  if (node.input_element_type(0) != core::element_type_f32 ||
      node.input_element_type(1) != core::element_type_f32 ||
      !core::partial_shape_is_static(node.input_partial_shape(0)) ||
      !core::partial_shape_is_static(node.input_partial_shape(1)))
    return nullptr;
  const core::static_shape shape = node.input_static_shape(0);
  if (shape.size() < 3 || std::find(shape.begin(), shape.end(), std::uint64_t{0}) != shape.end())
    return nullptr;
  const graph::constant_node* constant = dnnl_conv::constant_input(node, 1);
  if (constant == nullptr) return nullptr;
  const auto* values = static_cast<const float*>(constant->data());
  const core::static_shape slope = ops::prelu_effective_slope_shape(shape, node.input_static_shape(1));
  std::uint64_t count = 1;
  for (std::uint64_t d : slope) count *= d;
  // One slope for every element (a leaky rectifier): the same for every channel.
  if (count == 1 && slope.size() <= shape.size())
    return std::make_unique<channel_prelu_kernel>(shape, std::vector<float>(shape[1], values[0]));
  // [C] read per channel, or [C, 1, ...] / [1, C, 1, ...] broadcast over the positions.
  const std::size_t at = shape.size() - slope.size();
  if (count != shape[1] || at > 1 || (at == 0 && slope[0] != 1) || slope[1 - at] != shape[1]) return nullptr;
  return std::make_unique<channel_prelu_kernel>(shape, std::vector<float>(values, values + count));
}

kernel_ptr make_prelu(const graph::node_base& node) {
  using types = core::element_code_list<code::f16, code::bf16, code::f32>;
  if (node.input_count() != 2 || !types::contains(node.input_element_type(0)) ||
      node.input_element_type(1) != node.input_element_type(0))
    return node.has_evaluate() ? make_host_evaluation_kernel(node) : nullptr;
  if (kernel_ptr channels = make_channel_prelu(node)) return channels;
  return std::make_unique<prelu_kernel>(
      make_own_binary_kernel<types>(node, evaluation_element<ops::prelu_function>{}));
}

}  // namespace

void add_arithmetic_kernels(kernel_table& table) {
  table.add("add", "opset1", make_add);
  table.add("subtract", "opset1", make_subtract);
  table.add("multiply", "opset1", make_multiply);
  table.add("divide", "opset1", make_divide);
  table.add("maximum", "opset1", make_maximum);
  table.add("minimum", "opset1", make_minimum);
  table.add("squared_difference", "opset1", make_squared_difference);
  table.add("mod", "opset1", make_mod);
  table.add("power", "opset1", make_power);
  table.add("prelu", "opset1", make_prelu);
  table.add("floor_mod", "opset1", make_floor_mod);
}

}  // namespace inferium::compute::elementwise
