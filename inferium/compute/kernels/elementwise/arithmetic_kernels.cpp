// Two-input arithmetic for the element types the operations' host evaluations leave out: 64-bit
// floats and the narrow integers of the sums, differences, products, maxima, minima and squared
// differences (and the 16-bit floats of the squared differences), and the truncated remainder of
// real numbers.

#include <cmath>

#include "inferium/compute/kernels/dnnl/channel_kernels.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"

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
// A NaN on either side gives NaN.
struct maximum_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(x) || std::isnan(y)) return x + y;
    }
    return x < y ? y : x;
  }
};
struct minimum_element {
  template <code C, typename T>
  T operator()(T x, T y) const {
    if constexpr (std::is_floating_point_v<T>) {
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

kernel_ptr make_add(const graph::node_base& node) {
  return make_binary_kernel<numeric_types>(node, add_element{});
}
kernel_ptr make_subtract(const graph::node_base& node) {
  return make_binary_kernel<numeric_types>(node, subtract_element{});
}
kernel_ptr make_multiply(const graph::node_base& node) {
  // A squeeze-and-excitation scale, which may read and write the convolutions' layout.
  if (kernel_ptr k = dnnl_other::make_channel_scale_kernel_of(node)) return k;
  return make_binary_kernel<numeric_types>(node, multiply_element{});
}
kernel_ptr make_maximum(const graph::node_base& node) {
  return make_binary_kernel<numeric_types>(node, maximum_element{});
}
kernel_ptr make_minimum(const graph::node_base& node) {
  return make_binary_kernel<numeric_types>(node, minimum_element{});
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

}  // namespace

INFERIUM_COMPUTE_KERNEL(add_v1, "add", "opset1", make_add);
INFERIUM_COMPUTE_KERNEL(subtract_v1, "subtract", "opset1", make_subtract);
INFERIUM_COMPUTE_KERNEL(multiply_v1, "multiply", "opset1", make_multiply);
INFERIUM_COMPUTE_KERNEL(maximum_v1, "maximum", "opset1", make_maximum);
INFERIUM_COMPUTE_KERNEL(minimum_v1, "minimum", "opset1", make_minimum);
INFERIUM_COMPUTE_KERNEL(squared_difference_v1, "squared_difference", "opset1", make_squared_difference);
INFERIUM_COMPUTE_KERNEL(mod_v1, "mod", "opset1", make_mod);

}  // namespace inferium::compute::elementwise
