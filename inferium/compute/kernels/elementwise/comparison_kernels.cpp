// Element-wise comparisons of every element type, broadcast by the node's rule on the shapes of
// each run, over the run's threads (elementwise_support.hpp): one boolean byte per element.
// Each compares as the operation's host evaluation does (ops/reference/element_wise_functions.hpp):
// floats by IEEE rules, so that a NaN on either side is ordered against nothing and equals nothing
// (not-equal gives 1 for it) and -0 equals +0; the 16-bit floats through 32-bit floats; integers
// signed or unsigned by their type; booleans by their bytes, the orderings as signed bytes. And the
// logical and, or and exclusive or of booleans, broadcast alike.

#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"

namespace inferium::compute::elementwise {

namespace {

using comparison_types =
    core::element_code_list<code::boolean, code::f16, code::bf16, code::f32, code::f64, code::i8, code::i16,
                            code::i32, code::i64, code::u8, code::u16, code::u32, code::u64>;

// The comparison of the operation's evaluation, G, on the computed values; u8 values (bytes, as
// booleans are, but unsigned) widened first, so that G orders them as numbers.
template <typename G>
struct comparison_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    if constexpr (C == code::u8) {
      return G{}(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != 0;
    } else {
      return G{}(x, y) != 0;
    }
  }
};

template <typename G>
kernel_ptr make_comparison(const graph::node_base& node) {
  return make_own_binary_kernel<comparison_types, true>(node, comparison_element<G>{});
}

// The logical operations of two boolean inputs, as their evaluations compute them (any byte but 0
// is true).
template <typename F>
struct logical_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return F{}(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) != 0;
  }
};

template <typename F>
kernel_ptr make_logical(const graph::node_base& node) {
  return make_own_binary_kernel<core::element_code_list<code::boolean>, true>(node, logical_element<F>{});
}

}  // namespace

void add_comparison_kernels(kernel_table& table) {
  table.add("equal", "opset1", make_comparison<ops::equal_function>);
  table.add("not_equal", "opset1", make_comparison<ops::not_equal_function>);
  table.add("less", "opset1", make_comparison<ops::less_function>);
  table.add("less_equal", "opset1", make_comparison<ops::less_equal_function>);
  table.add("greater", "opset1", make_comparison<ops::greater_function>);
  table.add("greater_equal", "opset1", make_comparison<ops::greater_equal_function>);
  table.add("logical_and", "opset1", make_logical<ops::logical_and_elements>);
  table.add("logical_or", "opset1", make_logical<ops::logical_or_elements>);
  table.add("logical_xor", "opset2", make_logical<ops::logical_xor_elements>);
  table.add("logical_xor_second", "opset1", make_logical<ops::logical_xor_elements>);
}

}  // namespace inferium::compute::elementwise
