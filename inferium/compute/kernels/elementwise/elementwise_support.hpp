#pragma once
// The shared layer of the element-wise kernels: a broadcasting two-input kernel and a one-input
// kernel over an element function, and the factory rule of every element-wise kernel here.
//
// An element-wise kernel made by make_binary_kernel or make_unary_kernel covers the element types
// an operation's host evaluation leaves out: its factory hands a node whose host evaluation takes
// the input's element type (has_evaluate) to that evaluation, builds its own kernel for the types
// it lists, and refuses the rest. make_own_binary_kernel and make_own_unary_kernel build their
// kernel for every type they list, those of the host evaluation included, whose values their
// element functions compute as the evaluation does; so the operation runs over the run's threads
// in vector code, on shapes known when the plan is built or only at run time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/cpu_features.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/reference/broadcast_driver.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"

namespace inferium::compute::elementwise {

using code = core::element_code;

// The integer element types, of 8 to 64 bits.
using integer_types = core::element_code_list<code::i8, code::i16, code::i32, code::i64, code::u8, code::u16,
                                              code::u32, code::u64>;
// The integer types and boolean.
using boolean_or_integer_types =
    core::element_code_list<code::boolean, code::i8, code::i16, code::i32, code::i64, code::u8, code::u16,
                            code::u32, code::u64>;
// The real types kept as themselves, and those read and written through 32-bit floats.
using wide_real_types = core::element_code_list<code::f32, code::f64>;
using real_types = core::element_code_list<code::f16, code::bf16, code::f32, code::f64>;
// Every numeric type with an arithmetic element type of its own.
using numeric_types = core::element_code_list<code::f32, code::f64, code::i8, code::i16, code::i32, code::i64,
                                              code::u8, code::u16, code::u32, code::u64>;

// The type an element is computed in: the 16-bit floats in 32-bit floats, the rest as themselves.
template <code C>
using compute_t = std::conditional_t<C == code::f16 || C == code::bf16, float, core::element_type_t<C>>;

template <code C>
inline compute_t<C> load(core::element_type_t<C> value) {
  if constexpr (C == code::f16) {
    return core::f16_to_f32(value);
  } else if constexpr (C == code::bf16) {
    return core::bf16_to_f32(value);
  } else {
    return value;
  }
}

template <code C>
inline core::element_type_t<C> store(compute_t<C> value) {
  if constexpr (C == code::f16) {
    return core::f32_to_f16(value);
  } else if constexpr (C == code::bf16) {
    return core::f32_to_bf16(value);
  } else {
    return value;
  }
}

// Integer arithmetic that wraps in the element's width: narrow types compute in 32-bit unsigned
// arithmetic, the others in the unsigned type of their width, so that no signed overflow occurs.
using ops::wrapping_t;

// The factory rule: the node's host evaluation when it takes input 0's element type, else `make`
// for a type of `Types`, else null.
template <typename Types, typename Make>
kernel_ptr kernel_for(const graph::node_base& node, Make&& make) {
  if (node.has_evaluate()) return make_host_evaluation_kernel(node);
  if (node.input_count() == 0) return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (!Types::contains(type)) return nullptr;
  return make(type);
}

// Elements of one part of an element-wise kernel's run over the threads: at least this many, so
// that small tensors stay on the calling thread.
inline constexpr std::int64_t least_part_elements = 16384;

// body(i) for i < n: in fixed chunks of 32 (a whole 256-bit vector of bytes, the outputs of the
// comparisons), which the compiler turns into vector code even at its cheapest vectorisation
// setting, then the rest.
template <typename Body>
[[gnu::always_inline]] inline void row_loop(std::uint64_t n, const Body& body) {
  std::uint64_t k = 0;
  for (; k + 32 <= n; k += 32) {
    for (std::uint64_t j = k; j < k + 32; ++j) body(j);
  }
  for (; k < n; ++k) body(k);
}

// The output elements [first, last) of a two-input walk (ops::plan_broadcast), in row-major order,
// out pointing at element 0: each innermost row in a plain loop chosen by which operands move along
// it, so that the compiler makes vector code of what the element function allows.
template <typename E, typename T, typename O>
[[gnu::always_inline]] inline void binary_rows(const ops::broadcast_plan& plan, std::uint64_t first,
                                               std::uint64_t last, O* out, const T* a, const T* b,
                                               const E& element) {
  const std::size_t inner = plan.lengths.size() - 1;
  const std::uint64_t row = plan.lengths[inner];
  const std::uint64_t a_step = plan.strides[inner][0], b_step = plan.strides[inner][1];
  // The outer coordinates of the first row, and each operand's offset at its start.
  std::vector<std::uint64_t> index(inner, 0);
  std::uint64_t at_a = 0, at_b = 0;
  std::uint64_t column = first % row;
  for (std::uint64_t rest = first / row, k = inner; k-- > 0;) {
    index[k] = rest % plan.lengths[k];
    rest /= plan.lengths[k];
    at_a += index[k] * plan.strides[k][0];
    at_b += index[k] * plan.strides[k][1];
  }
  out += first;
  for (std::uint64_t left = last - first;;) {
    const std::uint64_t n = std::min(row - column, left);
    const T* __restrict x = a + at_a + column * a_step;
    const T* __restrict y = b + at_b + column * b_step;
    O* __restrict to = out;
    if (a_step != 0 && b_step != 0) {
      row_loop(n, [&](std::uint64_t i) { to[i] = element(x[i], y[i]); });
    } else if (a_step != 0) {
      const T v = *y;
      row_loop(n, [&](std::uint64_t i) { to[i] = element(x[i], v); });
    } else if (b_step != 0) {
      const T u = *x;
      row_loop(n, [&](std::uint64_t i) { to[i] = element(u, y[i]); });
    } else {
      const O v = element(*x, *y);
      for (std::uint64_t i = 0; i < n; ++i) to[i] = v;
    }
    out += n;
    left -= n;
    if (left == 0) return;
    column = 0;
    // The next outer coordinate, the last axis fastest.
    for (std::size_t k = inner;;) {
      if (k == 0) return;
      --k;
      if (++index[k] < plan.lengths[k]) {
        at_a += plan.strides[k][0];
        at_b += plan.strides[k][1];
        break;
      }
      at_a -= plan.strides[k][0] * (plan.lengths[k] - 1);
      at_b -= plan.strides[k][1] * (plan.lengths[k] - 1);
      index[k] = 0;
    }
  }
}

// The walk compiled for the baseline processor and for AVX2 (cpu_features.hpp chooses). The
// element function is taken by value: a copy of the caller's would be reread after each store
// through `out` that may alias it.
template <typename E, typename T, typename O>
void binary_rows_baseline(const ops::broadcast_plan& plan, std::uint64_t first, std::uint64_t last, O* out,
                          const T* a, const T* b, E element) {
  binary_rows(plan, first, last, out, a, b, element);
}
template <typename E, typename T, typename O>
[[gnu::target("avx2")]] void binary_rows_avx2(const ops::broadcast_plan& plan, std::uint64_t first,
                                              std::uint64_t last, O* out, const T* a, const T* b, E element) {
  binary_rows(plan, first, last, out, a, b, element);
}

// out = f(a, b) over two inputs of one element type, broadcast by the node's rule, on the shapes
// of each run (known when the plan is built or only at run time). F is called with the code as
// template argument on the computed values: f.template operator()<C>(x, y); its result is stored
// as the output element (BooleanOutput: one byte 0 or 1). The output's elements go in parts of
// least_part_elements at least over the run's threads, each element computed the same way on
// any thread count.
template <typename Types, bool BooleanOutput, typename F>
class binary_kernel final : public kernel {
 public:
  binary_kernel(core::element_type type, const core::broadcast_spec& spec, F f)
      : type_(type), spec_(spec), f_(std::move(f)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 2 && outputs.size() == 1,
                   "an element-wise kernel of two inputs and one output");
    INFERIUM_CHECK(core::tensor_handle_is_dense(inputs[0]) && core::tensor_handle_is_dense(inputs[1]),
                   "an element-wise kernel of dense inputs");
    const std::array<const core::static_shape*, 2> shapes{&core::tensor_handle_shape(inputs[0]),
                                                          &core::tensor_handle_shape(inputs[1])};
    const ops::broadcast_plan plan = ops::plan_broadcast(shapes, spec_);
    core::tensor_handle& out = output_shaped(outputs, 0, plan.output_shape);
    if (plan.count == 0) return;
    core::dispatch_element_type<Types>(type_, [&]<code C>() {
      using T = core::element_type_t<C>;
      using O = std::conditional_t<BooleanOutput, std::uint8_t, T>;
      const core::element_type out_type = BooleanOutput ? core::element_type_boolean : type_;
      const F f = f_;
      const auto element = [f](T x, T y) __attribute__((always_inline))->O {
        if constexpr (BooleanOutput) {
          return f.template operator()<C>(load<C>(x), load<C>(y)) ? 1 : 0;
        } else {
          return store<C>(static_cast<compute_t<C>>(f.template operator()<C>(load<C>(x), load<C>(y))));
        }
      };
      O* y = static_cast<O*>(core::tensor_handle_data(out, out_type));
      const T* a = static_cast<const T*>(core::tensor_handle_data(inputs[0], type_));
      const T* b = static_cast<const T*>(core::tensor_handle_data(inputs[1], type_));
      const bool avx2 = has_avx2();
      parallel_parts(static_cast<std::int64_t>(plan.count), least_part_elements,
                     [&](std::int64_t begin, std::int64_t end) {
                       const auto first = static_cast<std::uint64_t>(begin);
                       const auto last = static_cast<std::uint64_t>(end);
                       if (avx2) {
                         binary_rows_avx2(plan, first, last, y, a, b, element);
                       } else {
                         binary_rows_baseline(plan, first, last, y, a, b, element);
                       }
                     });
    });
  }

 private:
  core::element_type type_;
  core::broadcast_spec spec_;
  F f_;
};

// The broadcast rule of a two-input node (numpy-style for a node without one).
inline core::broadcast_spec broadcast_rule_of(const graph::node_base& node) {
  if (const auto* broadcasting = dynamic_cast<const ops::broadcasting_node*>(&node))
    return broadcasting->get_broadcast_spec();
  return core::broadcast_spec{core::broadcast_kind::right_aligned, 0};
}

template <typename Types, bool BooleanOutput = false, typename F>
kernel_ptr make_binary_kernel(const graph::node_base& node, F f) {
  return kernel_for<Types>(node, [&](core::element_type type) -> kernel_ptr {
    return std::make_unique<binary_kernel<Types, BooleanOutput, F>>(type, broadcast_rule_of(node),
                                                                    std::move(f));
  });
}

// The two-input kernel for every type of `Types`, those the node's host evaluation takes among
// them (F computes them as it does); other types go to that evaluation, or are refused without it.
template <typename Types, bool BooleanOutput = false, typename F>
kernel_ptr make_own_binary_kernel(const graph::node_base& node, F f) {
  if (node.input_count() != 2 || node.output_count() != 1) return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (!Types::contains(type) || node.input_element_type(1) != type)
    return node.has_evaluate() ? make_host_evaluation_kernel(node) : nullptr;
  return std::make_unique<binary_kernel<Types, BooleanOutput, F>>(type, broadcast_rule_of(node),
                                                                  std::move(f));
}

// The elements [0, count) of a one-input kernel: out[i] = f(in[i]) computed in compute_t<C> and
// stored as the element type (BooleanOutput: one byte 0 or 1).
template <code C, bool BooleanOutput, typename Fn, typename T, typename O>
[[gnu::always_inline]] inline void unary_elements(const Fn& f, const T* in, O* out, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if constexpr (BooleanOutput) {
      out[i] = f(load<C>(in[i])) ? 1 : 0;
    } else {
      out[i] = store<C>(static_cast<compute_t<C>>(f(load<C>(in[i]))));
    }
  }
}

// The same loop for the baseline processor and for AVX2, where the compiler makes vector code of
// what the element function allows. Only element functions of plain arithmetic and comparisons
// (the predicates, the bounds, bitwise not) take the AVX2 loop (vector_loop_of): calls of the
// mathematical library stay one an element, and run slower from code compiled for AVX2.
// The element function is taken by value: a copy of the caller's would be reread after each store
// through `out` that may alias it.
template <code C, bool BooleanOutput, typename Fn, typename T, typename O>
void unary_elements_baseline(Fn f, const T* in, O* out, std::int64_t count) {
  unary_elements<C, BooleanOutput>(f, in, out, count);
}
template <code C, bool BooleanOutput, typename Fn, typename T, typename O>
[[gnu::target("avx2")]] void unary_elements_avx2(Fn f, const T* in, O* out, std::int64_t count) {
  unary_elements<C, BooleanOutput>(f, in, out, count);
}

// Whether the element function asks for the loop compiled for AVX2: a member `vector_loop` true.
template <typename Fn>
constexpr bool vector_loop_of(const Fn& f) {
  if constexpr (requires { f.vector_loop; }) {
    return f.vector_loop;
  } else {
    return false;
  }
}

// out = f(x) over one input; the output has the input's shape, and its element type (or boolean).
// Inputs after the first are handed to f's setup: F::bind(inputs) returns the element function
// of one run (for parameters that arrive as inputs); a plain F is its own element function. An
// element function with a member avx2(in, out, count) computes whole parts itself on AVX2, the
// same values as one element at a time. The elements go in parts of least_part_elements at least
// over the run's threads; each element is computed the same way on any thread count.
template <typename Types, bool BooleanOutput, typename F>
class unary_kernel final : public kernel {
 public:
  unary_kernel(core::element_type type, F f) : type_(type), f_(std::move(f)) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(!inputs.empty() && outputs.size() == 1, "an element-wise kernel of one output");
    const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
    core::tensor_handle& out = output_shaped(outputs, 0, shape);
    const auto n = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[0]));
    if (n == 0) return;
    core::dispatch_element_type<Types>(type_, [&]<code C>() {
      using T = core::element_type_t<C>;
      using O = std::conditional_t<BooleanOutput, std::uint8_t, T>;
      const core::element_type out_type = BooleanOutput ? core::element_type_boolean : type_;
      const auto f = f_.template bind<C>(inputs);
      const T* in = static_cast<const T*>(core::tensor_handle_data(inputs[0], type_));
      O* result = static_cast<O*>(core::tensor_handle_data(out, out_type));
      const bool avx2 = has_avx2();
      const bool vector_loop = avx2 && vector_loop_of(f);
      parallel_parts(n, least_part_elements, [&](std::int64_t begin, std::int64_t end) {
        if constexpr (requires { f.avx2(in, result, end); }) {
          if (avx2) {
            f.avx2(in + begin, result + begin, end - begin);
            return;
          }
        }
        if (vector_loop) {
          unary_elements_avx2<C, BooleanOutput>(f, in + begin, result + begin, end - begin);
        } else {
          unary_elements_baseline<C, BooleanOutput>(f, in + begin, result + begin, end - begin);
        }
      });
    });
  }

 private:
  core::element_type type_;
  F f_;
};

template <typename Types, bool BooleanOutput = false, typename F>
kernel_ptr make_unary_kernel(const graph::node_base& node, F f) {
  return kernel_for<Types>(node, [&](core::element_type type) -> kernel_ptr {
    return std::make_unique<unary_kernel<Types, BooleanOutput, F>>(type, std::move(f));
  });
}

// The one-input kernel for every type of `Types`, those the node's host evaluation takes among them
// (F computes them as it does); null for other types.
template <typename Types, bool BooleanOutput = false, typename F>
kernel_ptr make_own_unary_kernel(const graph::node_base& node, F f) {
  if (node.input_count() == 0 || node.output_count() != 1) return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (!Types::contains(type)) return nullptr;
  return std::make_unique<unary_kernel<Types, BooleanOutput, F>>(type, std::move(f));
}

// An element function of one input without run-time parameters, for make_unary_kernel: the
// function object G is called with the code as template argument, g.template operator()<C>(x).
template <typename G>
struct fixed_function {
  G g;
  // The element function of one run; G's member `vector_loop` (when it has one) carries over.
  template <code C>
  struct bound {
    G g;
    bool vector_loop;
    auto operator()(compute_t<C> x) const { return g.template operator()<C>(x); }
  };
  template <code C>
  bound<C> bind(const tensor_list&) const {
    return {g, vector_loop_of(g)};
  }
};

template <typename G>
fixed_function<G> fixed(G g) {
  return fixed_function<G>{std::move(g)};
}

// The kernels of the exponential linear unit, of the error-function Gaussian error linear unit of
// op set 2, of clamp, the rectifier, the logistic function and tanh for what the oneDNN kernels
// leave to them (element types other than f32).
kernel_ptr make_elu(const graph::node_base& node);
// The rectifier, the logistic function and tanh for the types their host evaluations leave out:
// f64 (all three) and the 8- and 16-bit integers (the rectifier); other types are refused.
kernel_ptr make_relu(const graph::node_base& node);
kernel_ptr make_sigmoid(const graph::node_base& node);
kernel_ptr make_tanh(const graph::node_base& node);
kernel_ptr make_gelu_v2(const graph::node_base& node);
kernel_ptr make_clamp(const graph::node_base& node);

}  // namespace inferium::compute::elementwise
