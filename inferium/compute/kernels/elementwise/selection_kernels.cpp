// The element-wise choice (select): then where the boolean condition is true, else otherwise, the
// three inputs broadcast under the node's rule. Of static shapes, the walk of the broadcast is
// planned once when the plan is built and the values copied by their bits (every type of one width
// alike, f16 and bf16 among them) in vector rows over the run's threads, as the host evaluation
// copies them: a transformer's causal mask ([T, T] against [1, heads, T, T] scores and one value
// of -inf) ran there, planned again on every run. Other shapes and types go to that evaluation.

#include <array>
#include <exception>
#include <cstdint>
#include <memory>
#include <utility>

#include "inferium/compute/kernels/data/data_support.hpp"
#include "inferium/compute/kernels/elementwise/elementwise_support.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"
#include "inferium/ops/selection/select_op.hpp"

namespace inferium::compute::elementwise {

namespace {

class select_kernel final : public kernel {
 public:
  select_kernel(std::array<core::static_shape, 3> shapes, core::element_type type,
                const core::broadcast_spec& spec)
      : shapes_(std::move(shapes)), type_(type) {
    const std::array<const core::static_shape*, 3> given{&shapes_[0], &shapes_[1], &shapes_[2]};
    plan_ = ops::plan_broadcast(given, spec, 1);
  }

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context&) const override {
    INFERIUM_CHECK(inputs.size() == 3 && outputs.size() == 1, "a select of three inputs and one output");
    for (std::size_t i = 0; i < 3; ++i)
      INFERIUM_CHECK(
          core::tensor_handle_is_dense(inputs[i]) && core::tensor_handle_shape(inputs[i]) == shapes_[i],
          "a select kernel runs on the dense inputs of the shapes it was made for");
    core::tensor_handle& out = output_shaped(outputs, 0, plan_.output_shape);
    const auto* condition = static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0]));
    data::by_element_width(core::element_type_byte_size(type_),
                           [&](auto bits) { copy<decltype(bits)>(out, condition, inputs); });
  }

 private:
  template <typename T>
  void copy(core::tensor_handle& out, const std::uint8_t* condition, const tensor_list& inputs) const {
    ops::broadcast_run(plan_, static_cast<T*>(core::tensor_handle_data(out, type_)), ops::select_function{},
                       condition, static_cast<const T*>(core::tensor_handle_data(inputs[1], type_)),
                       static_cast<const T*>(core::tensor_handle_data(inputs[2], type_)));
  }

  std::array<core::static_shape, 3> shapes_;
  core::element_type type_;
  ops::broadcast_plan plan_;
};

kernel_ptr make_select(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::select_op*>(&node);
  if (op == nullptr || node.input_count() != 3 || node.output_count() != 1)
    return make_host_evaluation_kernel(node);
  const core::element_type type = node.input_element_type(1);
  std::array<core::static_shape, 3> shapes;
  bool fixed = core::partial_shape_is_static(node.output_partial_shape(0));
  for (std::size_t i = 0; i < 3 && fixed; ++i) {
    fixed = core::partial_shape_is_static(node.input_partial_shape(i));
    if (fixed) shapes[i] = node.input_static_shape(i);
  }
  const core::broadcast_spec spec = op->get_broadcast_spec();
  if (!fixed || node.input_element_type(0) != core::element_type_boolean ||
      node.input_element_type(2) != type || !data::movable_type(type))
    return make_host_evaluation_kernel(node);
  try {
    return std::make_unique<select_kernel>(std::move(shapes), type, spec);
  } catch (const std::exception&) {
    // Shapes that the rule does not combine: the evaluation reports them.
    return make_host_evaluation_kernel(node);
  }
}

}  // namespace

void add_selection_kernels(kernel_table& table) { table.add("select", "opset1", make_select); }

}  // namespace inferium::compute::elementwise
