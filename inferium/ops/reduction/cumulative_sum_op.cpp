/*
 * Computes running sums along one axis, with a plain f32 kernel and the graph node that wraps it.
 * The node passes the data's type and shape through, and reads the axis from its second input only
 * at evaluation time. evaluate_on_host shapes the output, takes the axis value and hands raw
 * buffers to the kernel, which does the range check on the axis.
 */
#include "inferium/ops/reduction/cumulative_sum_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
constexpr const char* axis_type_message = "The axis input must be i32 or i64, not ";
constexpr const char* output_count_message = "Exactly one output tensor is expected";
constexpr const char* input_count_message = "Exactly two input tensors are expected";
constexpr const char* axis_range_message = "The summed axis lies outside the data's rank: ";
constexpr const char* axis_missing_message = "The axis tensor holds no value";
}  // namespace

void cumulative_sum_f32_kernel(const float* data, std::int64_t axis, float* out,
                               const core::static_shape& shape, bool exclusive, bool reverse) {
  const auto rank = static_cast<std::int64_t>(shape.size());
  // For rank 3, -1 becomes 2, while -4 becomes -1 and is refused; the message shows the shifted
  // value. A scalar has rank 0, so no axis passes.
  if (axis < 0) axis += rank;
  INFERIUM_CHECK(axis >= 0 && axis < rank, axis_range_message, axis);
  const std::uint64_t n = shape[axis];
  std::uint64_t outer = 1, inner = 1;
  for (std::int64_t k = 0; k < axis; ++k) outer *= shape[k];
  for (std::int64_t k = axis + 1; k < rank; ++k) inner *= shape[k];
  for (std::uint64_t o = 0; o < outer; ++o) {
    for (std::uint64_t i = 0; i < inner; ++i) {
      const std::uint64_t base = o * n * inner + i;
      for (std::uint64_t step = 0; step < n; ++step) {
        const std::uint64_t k = reverse ? n - 1 - step : step;
        const std::uint64_t at = base + k * inner;
        if (step == 0) {
          out[at] = exclusive ? 0.0f : data[at];
          continue;
        }
        const std::uint64_t previous = base + (reverse ? k + 1 : k - 1) * inner;
        // For 1, 2, 3 the results are 1, 3, 6 plain, 0, 1, 3 exclusive, 6, 5, 3 reverse and 5, 3,
        // 0 with both. The exclusive form reads data[previous] after out[previous] was written, so
        // `out` must not overlap `data` there.
        out[at] = out[previous] + (exclusive ? data[previous] : data[at]);
      }
    }
  }
}

cumulative_sum_op::cumulative_sum_op(const graph::output_port& data, const graph::output_port& axis,
                                     bool exclusive, bool reverse)
    : op_base(graph::output_port_list{data, axis}), exclusive_(exclusive), reverse_(reverse) {
  run_validation();
}

// The empty shape makes the axis a scalar, and the work is delegated so that validation runs once,
// in the other constructor.
cumulative_sum_op::cumulative_sum_op(const graph::output_port& data, bool exclusive, bool reverse)
    : cumulative_sum_op(
          data,
          graph::make_constant_node_from_values(core::element_type_i32, {}, std::vector<std::int64_t>{0})
              ->output_port(0),
          exclusive, reverse) {}

void cumulative_sum_op::validate_node() {
  set_output_type(0, input_element_type(0), input_partial_shape(0));
  const core::element_type axis = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, axis == core::element_type_i32 || axis == core::element_type_i64,
                      axis_type_message, axis);
}

graph::node_ptr cumulative_sum_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 1) return std::make_shared<cumulative_sum_op>(inputs[0], exclusive_, reverse_);
  return std::make_shared<cumulative_sum_op>(inputs[0], inputs[1], exclusive_, reverse_);
}

bool cumulative_sum_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

bool cumulative_sum_op::has_evaluate() const {
  const core::element_type axis = input_element_type(1);
  return input_element_type(0) == core::element_type_f32 &&
         (axis == core::element_type_i32 || axis == core::element_type_i64);
}

bool cumulative_sum_op::evaluate_on_host(graph::tensor_list& outputs,
                                         const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, output_count_message);
  INFERIUM_CHECK(inputs.size() == 2, input_count_message);
  core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
  const std::vector<std::int64_t> axis = graph::tensor_values_as_int64(inputs[1]);
  // Guards the read of axis[0] below; further values in the tensor are ignored.
  INFERIUM_CHECK(!axis.empty(), axis_missing_message);
  // The output has already been given its shape when other types are turned down here;
  // has_evaluate reports the same f32 limit beforehand.
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_f32) return false;
  cumulative_sum_f32_kernel(
      static_cast<const float*>(core::tensor_handle_data(inputs[0], core::element_type_f32)), axis[0],
      static_cast<float*>(core::tensor_handle_data(outputs[0], core::element_type_f32)),
      core::tensor_handle_shape(inputs[0]), exclusive_, reverse_);
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(cumulative_sum_op, inferium::ops::cumulative_sum_op)
