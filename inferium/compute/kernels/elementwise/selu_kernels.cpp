// The scaled exponential linear unit of the three-input real operation: input 0 is the data, inputs
// 1 and 2 hold one value each, alpha and lambda, of the data's element type, and
//   y = lambda * x                    for x > 0,
//   y = lambda * alpha * (e^x - 1)    otherwise (a NaN stays NaN).
// The operation has no host evaluation, so this kernel is what both host devices run. Elements are
// computed in double precision and rounded once to the element type (16-bit floats read and
// written through 32-bit floats), in parts of at least 16 Ki elements over the run's threads; every
// element is computed the same way on any thread count.

#include <cmath>
#include <cstdint>
#include <memory>

#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/arithmetic/three_input_real_op.hpp"

namespace inferium::compute::elementwise {
namespace {

// The one value of input `index` (alpha or lambda) in double precision.
template <code C>
double single_parameter(const core::tensor_handle& tensor, const char* name) {
  INFERIUM_CHECK(core::tensor_handle_element_count(tensor) == 1, "the scaled exponential linear unit's ",
                 name, " must hold one value, not ", core::tensor_handle_element_count(tensor));
  using T = core::element_type_t<C>;
  const T* value = static_cast<const T*>(core::tensor_handle_data(tensor, core::element_type(C)));
  return static_cast<double>(load<C>(*value));
}

class selu_kernel final : public kernel {
 public:
  explicit selu_kernel(core::element_type type) : type_(type) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 3 && outputs.size() == 1,
                   "the scaled exponential linear unit takes data, alpha and lambda and has one output");
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(inputs[0]));
    const auto n = static_cast<std::int64_t>(core::tensor_handle_element_count(inputs[0]));
    core::dispatch_element_type<real_types>(type_, [&]<code C>() {
      using T = core::element_type_t<C>;
      const double alpha = single_parameter<C>(inputs[1], "alpha");
      const double lambda = single_parameter<C>(inputs[2], "lambda");
      const double negative_scale = lambda * alpha;
      const T* x = static_cast<const T*>(core::tensor_handle_data(inputs[0], type_));
      T* y = static_cast<T*>(core::tensor_handle_data(out, type_));
      parallel_parts(n, least_part_elements, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
          const double v = static_cast<double>(load<C>(x[i]));
          const double r = v > 0.0 ? lambda * v : negative_scale * std::expm1(v);
          y[i] = store<C>(static_cast<compute_t<C>>(r));
        }
      });
    });
  }

 private:
  core::element_type type_;
};

kernel_ptr make_selu(const graph::node_base& node) {
  if (dynamic_cast<const ops::three_input_real_op*>(&node) == nullptr || node.input_count() != 3)
    return nullptr;
  const core::element_type type = node.input_element_type(0);
  if (!real_types::contains(type)) return nullptr;
  for (std::uint64_t i = 1; i < 3; ++i) {
    if (node.input_element_type(i) != type) return nullptr;
  }
  return std::make_unique<selu_kernel>(type);
}

}  // namespace

void add_selu_kernels(kernel_table& table) { table.add("three_input_real", "opset1", make_selu); }

}  // namespace inferium::compute::elementwise
