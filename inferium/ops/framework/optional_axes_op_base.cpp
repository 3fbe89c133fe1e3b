/*
 * Lets the values of input 0 pass to the output while an optional integer axes input affects only
 * the result's shape. Bounds and symbols share one gate, the exactness of the axes, and stop
 * before touching their result when it fails. Folding has its own gate, a single output of static
 * shape, and then reuses the data constant under that shape.
 */
#include "inferium/ops/framework/optional_axes_op_base.hpp"

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
using axes_element_codes =
    core::element_code_list<C::i8, C::i16, C::i32, C::i64, C::u8, C::u16, C::u32, C::u64>;

}  // namespace

bool optional_axes_op_base::axes_value_is_exact() const {
  // The count is tested first, so input 1 is not read on a node without axes.
  return input_count() < 2 || input_descriptor(1).bounds_share_data();
}

bool optional_axes_op_base::has_evaluate() const {
  return input_count() <= 1 || axes_element_codes::contains(input_element_type(1));
}

bool optional_axes_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  return axes_value_is_exact() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool optional_axes_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return axes_value_is_exact() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool optional_axes_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  return axes_value_is_exact() && graph::propagate_value_symbols(*this, {0}, symbols);
}

bool optional_axes_op_base::can_fold_constants(const graph::output_port_list& inputs) const {
  // The count is tested before the shape; fold_constants relies on the static shape when it asks
  // for output 0's concrete one.
  return op_base::can_fold_constants(inputs) && output_count() == 1 &&
         core::partial_shape_is_static(output_partial_shape(0));
}

bool optional_axes_op_base::fold_constants(graph::output_port_list& outputs,
                                           const graph::output_port_list& inputs) {
  if (!can_fold_constants(inputs) || inputs.empty()) return false;
  std::shared_ptr<graph::constant_node> data = graph::cast_to_constant(inputs[0].node_shared());
  if (!data) return false;
  auto folded = std::make_shared<graph::constant_node>(*data, output_static_shape(0));
  if (outputs.empty()) outputs.resize(1);
  outputs[0] = folded->default_output_port();
  return true;
}

bool optional_axes_op_base::has_dynamic_output() const {
  return !core::partial_shape_is_static(output_partial_shape(0));
}

}  // namespace inferium::ops
