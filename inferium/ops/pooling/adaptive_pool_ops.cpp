#include "inferium/ops/pooling/adaptive_pool_ops.hpp"

#include <optional>

#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

core::partial_shape adaptive_pool_output_shapes(const graph::node_base& node,
                                                const std::vector<core::partial_shape>& shapes,
                                                const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "");
  const core::partial_shape& data = shapes[0];
  const core::dimension rank = core::partial_shape_rank(data);
  const bool rank_fits = core::dimension_compatible(rank, core::dimension_from_length(3)) ||
                         core::dimension_compatible(rank, core::dimension_from_length(4)) ||
                         core::dimension_compatible(rank, core::dimension_from_length(5));
  INFERIUM_NODE_CHECK(node, rank_fits, "adaptive pooling needs data of rank 3, 4 or 5, not ", data);
  if (!core::partial_shape_rank_is_static(data)) return core::partial_shape_make_dynamic();
  const std::size_t spatial = core::partial_shape_static_rank(data) - 2;
  const core::partial_shape& sizes = shapes[1];
  if (core::partial_shape_rank_is_static(sizes)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(sizes) == 1,
                        "the output size must be a list of lengths, not ", sizes);
    INFERIUM_NODE_CHECK(
        node,
        core::dimension_compatible(core::partial_shape_at(sizes, 0),
                                   core::dimension_from_length(static_cast<std::int64_t>(spatial))),
        "the output size must hold one length per spatial axis (", spatial, ")");
  }
  std::vector<core::dimension> dims{core::partial_shape_at(data, 0), core::partial_shape_at(data, 1)};
  const std::optional<core::partial_shape> value = input_constant_as_partial_shape(node, 1, accessor);
  if (value) {
    INFERIUM_NODE_CHECK(
        node,
        core::partial_shape_rank_is_static(*value) && core::partial_shape_static_rank(*value) == spatial,
        "the output size must hold one length per spatial axis (", spatial, ")");
    for (const core::dimension& d : core::partial_shape_dimensions(*value)) dims.push_back(d);
  } else {
    dims.resize(2 + spatial);
  }
  return core::partial_shape_from_dimensions(std::move(dims));
}

std::vector<core::partial_shape> adaptive_pool_output_shapes_one(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  return {adaptive_pool_output_shapes(node, shapes, accessor)};
}

std::vector<core::partial_shape> adaptive_pool_output_shapes_two(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  core::partial_shape s = adaptive_pool_output_shapes(node, shapes, accessor);
  return {s, s};
}

adaptive_pool_op::adaptive_pool_op(const graph::output_port& data, const graph::output_port& output_size)
    : op_base({data, output_size}) {
  run_validation();
}

void adaptive_pool_op::validate_node() {
  const std::vector<core::partial_shape> out = adaptive_pool_output_shapes_one(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), out[0]);
}

graph::node_ptr adaptive_pool_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<adaptive_pool_op>(inputs.at(0), inputs.at(1));
}

adaptive_pool_with_indices_op::adaptive_pool_with_indices_op(const graph::output_port& data,
                                                             const graph::output_port& output_size,
                                                             core::element_type index_type)
    : op_base({data, output_size}), index_type_(index_type) {
  run_validation();
}

void adaptive_pool_with_indices_op::validate_node() {
  INFERIUM_NODE_CHECK(*this, index_type_ == core::element_type_i32 || index_type_ == core::element_type_i64,
                      "the index type must be i32 or i64, not ", index_type_);
  const std::vector<core::partial_shape> out = adaptive_pool_output_shapes_two(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), out[0]);
  set_output_type(1, index_type_, out[1]);
}

bool adaptive_pool_with_indices_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_element_type_attribute(visitor, "index_element_type", index_type_);
  return true;
}

graph::node_ptr adaptive_pool_with_indices_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<adaptive_pool_with_indices_op>(inputs.at(0), inputs.at(1), index_type_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(adaptive_pool_op, inferium::ops::adaptive_pool_op)
INFERIUM_OP_DEFAULT_FACTORY(adaptive_pool_with_indices_op, inferium::ops::adaptive_pool_with_indices_op)
