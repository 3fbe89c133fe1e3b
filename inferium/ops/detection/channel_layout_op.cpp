#include "inferium/ops/detection/channel_layout_op.hpp"

#include <algorithm>

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

channel_layout_op::channel_layout_op(const graph::output_port& data, std::int64_t first_channel_term,
                                     std::int64_t second_channel_term, std::int64_t layout_count,
                                     bool flatten_mode, const std::vector<std::int64_t>& entry_list,
                                     std::int32_t flatten_start_axis, std::int32_t flatten_end_axis,
                                     const std::vector<float>& layout_float_list)
    : op_base({data}),
      first_channel_term_(first_channel_term),
      second_channel_term_(second_channel_term),
      layout_count_(layout_count),
      flatten_mode_(flatten_mode),
      entry_list_(entry_list),
      layout_float_list_(layout_float_list),
      flatten_start_axis_(flatten_start_axis),
      flatten_end_axis_(flatten_end_axis) {
  run_validation();
}

std::vector<core::partial_shape> channel_layout_shape_infer(const channel_layout_op& node,
                                                            const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "");
  const core::partial_shape& data = shapes[0];
  const core::dimension rank = core::partial_shape_rank(data);
  if (!core::dimension_compatible(rank, core::dimension_from_length(4))) {
    graph::check_failure_with_input(
        __FILE__, __LINE__, "rank compatible with 4", node, shapes,
        core::message_parts("The region layer takes a feature map of rank 4, not ",
                            core::dimension_to_text(rank)));
  }
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  if (node.flatten_mode()) {
    const std::int64_t start = graph::normalize_axis_checked(node.flatten_start_axis(), rank, &node);
    const std::int64_t end = graph::normalize_axis_checked(node.flatten_end_axis(), rank, &node);
    std::vector<core::dimension> dims;
    for (std::int64_t k = 0; k <= start; ++k) dims.push_back(core::partial_shape_at(data, k));
    for (std::int64_t k = start + 1; k <= end; ++k) {
      dims.back() = core::dimension_multiply(dims.back(), core::partial_shape_at(data, k));
    }
    for (std::int64_t k = std::max(start, end) + 1; k < 4; ++k)
      dims.push_back(core::partial_shape_at(data, k));
    return {core::partial_shape_from_dimensions(std::move(dims))};
  }
  // Signed 64-bit arithmetic; terms or products outside its range give no length.
  std::int64_t terms = 0;
  std::int64_t channels = 0;
  const bool overflow =
      __builtin_add_overflow(node.first_channel_term(), node.second_channel_term(), &terms) ||
      __builtin_add_overflow(terms, std::int64_t{1}, &terms) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(node.entry_list().size()), terms, &channels);
  INFERIUM_NODE_CHECK(node, !overflow && channels >= 0, "The region layer's channel count (",
                      node.entry_list().size(), " x (", node.first_channel_term(), " + ",
                      node.second_channel_term(), " + 1)) is not a length");
  core::partial_shape result = data;
  core::partial_shape_at_mutable(result, 1) = core::dimension_from_length(channels);
  return {result};
}

void channel_layout_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_real(input_element_type(0)),
                      "The region layer takes a real feature map, not ", input_element_type(0));
  const std::vector<core::partial_shape> shapes = channel_layout_shape_infer(*this, {input_partial_shape(0)});
  set_output_type(0, input_element_type(0), shapes[0]);
}

bool channel_layout_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr channel_layout_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_channel_layout_op(inputs.at(0), first_channel_term_, second_channel_term_, layout_count_,
                                flatten_mode_, entry_list_, flatten_start_axis_, flatten_end_axis_,
                                layout_float_list_);
}

std::shared_ptr<channel_layout_op> make_channel_layout_op(
    const graph::output_port& data, std::int64_t first_channel_term, std::int64_t second_channel_term,
    std::int64_t layout_count, bool flatten_mode, const std::vector<std::int64_t>& entry_list,
    std::int32_t flatten_start_axis, std::int32_t flatten_end_axis,
    const std::vector<float>& layout_float_list) {
  return std::make_shared<channel_layout_op>(data, first_channel_term, second_channel_term, layout_count,
                                             flatten_mode, entry_list, flatten_start_axis, flatten_end_axis,
                                             layout_float_list);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(channel_layout_op, inferium::ops::channel_layout_op)
