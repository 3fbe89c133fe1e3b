// Element-wise comparisons for the element types the operations' host evaluations leave out (the
// narrow integers and 64-bit floats): one boolean byte per element, a NaN on either side ordered
// against nothing (not-equal gives 1 for it).

#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"

namespace inferium::compute::elementwise {

namespace {

using comparison_types =
    core::element_code_list<code::boolean, code::f16, code::bf16, code::f32, code::f64, code::i8, code::i16,
                            code::i32, code::i64, code::u8, code::u16, code::u32, code::u64>;

struct equal_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return x == y;
  }
};
struct not_equal_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return !(x == y);
  }
};
struct less_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return x < y;
  }
};
struct less_equal_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return x <= y;
  }
};
struct greater_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return x > y;
  }
};
struct greater_equal_element {
  template <code C, typename T>
  bool operator()(T x, T y) const {
    return x >= y;
  }
};

template <typename F>
kernel_ptr make_comparison(const graph::node_base& node) {
  return make_binary_kernel<comparison_types, true>(node, F{});
}

}  // namespace

void add_comparison_kernels(kernel_table& table) {
  table.add("equal", "opset1", make_comparison<equal_element>);
  table.add("not_equal", "opset1", make_comparison<not_equal_element>);
  table.add("less", "opset1", make_comparison<less_element>);
  table.add("less_equal", "opset1", make_comparison<less_equal_element>);
  table.add("greater", "opset1", make_comparison<greater_element>);
  table.add("greater_equal", "opset1", make_comparison<greater_equal_element>);
}

}  // namespace inferium::compute::elementwise
