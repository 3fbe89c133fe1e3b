// Reading a variable declared by id (read_value of the third operation set): the value the
// request's state holds for the variable when one was written and not reset since, else the
// declaring input, which serves as the initial value. The later reader and both writers run
// through their host evaluations, which share the same state values.

#include <cstring>

#include "inferium/compute/kernel.hpp"
#include "inferium/compute/kernels/kernel_lists.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/state/variable_ops.hpp"

namespace inferium::compute::seq {
namespace {

class variable_read_kernel final : public kernel {
 public:
  explicit variable_read_kernel(const ops::variable_read_op_v3& node) : node_(node) {}

  void run(tensor_list& outputs, const tensor_list& inputs, const kernel_context& context) const override {
    INFERIUM_CHECK(context.evaluation != nullptr, "reading a variable needs the request's state");
    const auto variable = node_.variable();
    INFERIUM_CHECK(variable != nullptr, "the variable reader holds no variable");
    graph::state_value_map& values = ops::variable_values_of(node_, *context.evaluation);
    core::tensor_handle source = inputs[0];
    const auto found = values.find(variable);
    if (found != values.end()) {
      const auto value = std::dynamic_pointer_cast<ops::variable_value>(found->second);
      if (value && !value->reset) source = value->value;
    }
    core::tensor_handle& out = output_shaped(outputs, 0, core::tensor_handle_shape(source));
    const std::uint64_t bytes = core::tensor_handle_byte_size(out);
    INFERIUM_CHECK(core::tensor_handle_byte_size(source) == bytes,
                   "the variable's value does not fit the output");
    if (bytes != 0) std::memcpy(core::tensor_handle_data(out), core::tensor_handle_data(source), bytes);
  }

 private:
  // The plan that holds the kernel holds the model, and so the node.
  const ops::variable_read_op_v3& node_;
};

kernel_ptr make_variable_read_v3(const graph::node_base& node) {
  const auto* op = dynamic_cast<const ops::variable_read_op_v3*>(&node);
  if (op == nullptr || op->variable() == nullptr ||
      !core::element_type_is_static(node.output_element_type(0)))
    return nullptr;
  return std::make_unique<variable_read_kernel>(*op);
}

}  // namespace

void add_state_kernels(kernel_table& table) { table.add("read_value", "opset3", make_variable_read_v3); }

}  // namespace inferium::compute::seq
