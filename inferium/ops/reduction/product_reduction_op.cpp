/*
 * Multiplies the elements of each reduced group and derives bounds of the result when the data is
 * known only as a range. Evaluation fixes the output shape and the axes through
 * prepare_evaluation, then tries the typed kernel and falls back to promoted types. Both bound
 * methods first require non-negative data bounds, because only then does a product grow with its
 * factors, and then evaluate this same node on the bound tensors. The upper bound has one extra
 * path, which fills the output with the type's largest value instead of multiplying.
 */
#include "inferium/ops/reduction/product_reduction_op.hpp"

#include <cstring>
#include <limits>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/framework/temporary_op_evaluation.hpp"
#include "inferium/ops/reference/reduction_kernels.hpp"

namespace inferium::ops {

product_reduction_op::product_reduction_op(const graph::output_port& data, const graph::output_port& axes,
                                           bool keep_reduced_axes)
    : arithmetic_reduction_op_base(data, axes, keep_reduced_axes) {
  // Runs in the constructor body because the inference reads the inputs and the keep flag that the
  // base constructor stores.
  run_validation();
}

graph::node_ptr product_reduction_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_product_reduction_op(inputs.at(0), inputs.at(1), get_keep_reduced_axes());
}

bool product_reduction_op::evaluate_on_host(graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs) const {
  // Has to precede the kernel call: it gives outputs[0] its reduced shape, and the output's data
  // pointer is taken only afterwards.
  const std::set<std::uint64_t> axes = prepare_evaluation(outputs, inputs, false);
  if (reduce_product_kernel(core::tensor_handle_element_type(inputs[0]), core::tensor_handle_data(inputs[0]),
                            core::tensor_handle_data(outputs[0]), core::tensor_handle_shape(inputs[0]),
                            axes)) {
    return true;
  }
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

bool product_reduction_op::has_evaluate() const {
  const core::element_type data = input_element_type(0);
  // 16-bit floats count as evaluable because evaluate_on_host hands data the kernel refuses to the
  // promoted evaluation.
  return evaluated_types::contains(data) || data == core::element_type_f16;
}

namespace {

bool bound_is_non_negative(const core::tensor_handle& bound) {
  // A missing bound counts as unusable, and this test has to come before the bound's type is read.
  if (core::handle_is_null(bound)) return false;
  const core::element_type type = core::tensor_handle_element_type(bound);
  core::tensor_handle zero = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  // The empty shape makes this a scalar; all-zero bytes are the value 0 for integers and IEEE
  // floats alike.
  std::memset(core::tensor_handle_data(zero), 0, core::tensor_handle_byte_size(zero));
  return all_elements_true(evaluate_temporary_binary_op(bound, zero));
}

}  // namespace

bool product_reduction_op::product_bounds_usable() const {
  // Two factors in [-3, 1] show why the sign matters: the lower bounds multiply to 9 and the upper
  // bounds to 1, so the results would be in the wrong order.
  const graph::tensor_descriptor& data = input_descriptor(0);
  return bound_is_non_negative(data.lower_value()) && bound_is_non_negative(data.upper_value());
}

bool product_reduction_op::compute_lower_values(graph::tensor_list& outputs) const {
  return product_bounds_usable() && input_descriptor(1).bounds_share_data() &&
         graph::evaluate_node_on_lower_bounds(*this, outputs);
}

namespace {

using bound_types =
    core::element_code_list<core::element_code::f32, core::element_code::i8, core::element_code::i32,
                            core::element_code::i64, core::element_code::u8, core::element_code::u32,
                            core::element_code::u64>;

// True when the bound holds the largest value of its type somewhere and no zero anywhere: the
// product of such a group is unlimited.
bool upper_bound_is_unlimited(const core::tensor_handle& bound) {
  bool unlimited = false;
  core::dispatch_element_type<bound_types>(
      core::tensor_handle_element_type(bound), [&]<core::element_code E>() {
        using T = core::element_type_t<E>;
        const T* v = static_cast<const T*>(core::tensor_handle_data(bound));
        bool has_max = false;
        bool has_zero = false;
        // The whole tensor is scanned, not one group at a time. For int32 {2147483647, 2} the
        // result is true, as the product cannot fit the type; for {2147483647, 0} it is false, as
        // the zero makes the product 0. A bound without elements gives false.
        for (std::uint64_t i = 0, n = core::tensor_handle_element_count(bound); i < n; ++i) {
          has_max = has_max || v[i] == std::numeric_limits<T>::max();
          has_zero = has_zero || v[i] == T{0};
        }
        unlimited = has_max && !has_zero;
      });
  return unlimited;
}

}  // namespace

bool product_reduction_op::compute_upper_values(graph::tensor_list& outputs) const {
  if (!product_bounds_usable() || !input_descriptor(1).bounds_share_data()) return false;
  const core::partial_shape& out_shape = output_partial_shape(0);
  // The fill needs a static output shape to know how many elements to write; with a dynamic one
  // the ordinary evaluation at the end takes over.
  if (upper_bound_is_unlimited(input_descriptor(0).upper_value()) &&
      core::partial_shape_is_static(out_shape)) {
    const core::element_type type = output_element_type(0);
    const core::static_shape lengths = core::partial_shape_to_lengths(out_shape);
    // The caller may pass no tensor, and one is allocated here, or exactly one, which only gets
    // the new shape.
    if (outputs.empty()) {
      outputs.push_back(core::tensor_handle_allocate(type, lengths, core::make_default_allocator()));
    } else {
      INFERIUM_CHECK(outputs.size() == 1, "a reduction writes exactly one output tensor");
      core::tensor_handle_set_shape(outputs[0], lengths);
    }
    // Every element of the bound is unlimited, not only the first.
    return core::dispatch_element_type<bound_types>(type, [&]<core::element_code E>() {
      using T = core::element_type_t<E>;
      // The output has the data's element type, so this limit is the same one that was matched in
      // the bound.
      T* o = static_cast<T*>(core::tensor_handle_data(outputs[0]));
      for (std::uint64_t i = 0, n = core::tensor_handle_element_count(outputs[0]); i < n; ++i) {
        o[i] = std::numeric_limits<T>::max();
      }
    });
  }
  return graph::evaluate_node_on_upper_bounds(*this, outputs);
}

std::shared_ptr<product_reduction_op> make_product_reduction_op(const graph::output_port& data,
                                                                const graph::output_port& axes,
                                                                bool keep_reduced_axes) {
  return std::make_shared<product_reduction_op>(data, axes, keep_reduced_axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(product_reduction_op, inferium::ops::product_reduction_op)
