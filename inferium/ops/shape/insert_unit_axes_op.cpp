#include "inferium/ops/shape/insert_unit_axes_op.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_default_behaviour.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

std::vector<core::partial_shape> insert_unit_axes_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "unit-axis insertion takes two inputs, not ",
                      input_shapes.size());
  const core::partial_shape& data = input_shapes[0];
  const core::dimension axes_rank = core::partial_shape_rank(input_shapes[1]);
  INFERIUM_NODE_CHECK(node,
                      core::dimension_compatible(axes_rank, core::dimension_from_length(0)) ||
                          core::dimension_compatible(axes_rank, core::dimension_from_length(1)),
                      "the axes input must be a scalar or a one-dimensional list, not of rank ", axes_rank);
  const optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  if (!axes.found || !core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  INFERIUM_NODE_CHECK(node, !axes.values.empty(), "the axes input holds no position");
  const std::unordered_set<std::int64_t> distinct(axes.values.begin(), axes.values.end());
  const auto out_rank = static_cast<std::int64_t>(core::partial_shape_static_rank(data) + distinct.size());
  std::vector<std::int64_t> positions(distinct.begin(), distinct.end());
  graph::normalize_axes_checked(positions, core::dimension_from_length(out_rank), &node);
  const std::set<std::int64_t> ordered(positions.begin(), positions.end());
  std::vector<core::dimension> dims = core::partial_shape_dimensions(data);
  for (std::int64_t a : ordered) {
    const auto n = static_cast<std::int64_t>(dims.size());
    INFERIUM_NODE_CHECK(node, a <= n + 1, "the unit axis position ", a, " is beyond the output rank");
    // Positions that normalised onto one another leave the output shorter than counted: one past
    // the end then appends.
    dims.insert(dims.begin() + std::min(a, n), core::dimension_from_length(1));
  }
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

insert_unit_axes_op::insert_unit_axes_op(const graph::output_port& data, const graph::output_port& axes)
    : op_base({data, axes}) {
  run_validation();
}

void insert_unit_axes_op::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0),
                  insert_unit_axes_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

graph::node_ptr insert_unit_axes_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  if (inputs.size() != 2)
    INFERIUM_THROW("unit-axis insertion is copied onto exactly two inputs, not ", inputs.size());
  return make_insert_unit_axes_op(inputs[0], inputs[1]);
}

bool insert_unit_axes_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 2, "unit-axis insertion reads exactly two input tensors");
  if (outputs.empty()) {
    outputs.push_back(core::tensor_handle_allocate(core::tensor_handle_element_type(inputs[0]), {0},
                                                   core::make_default_allocator()));
  }
  INFERIUM_CHECK(outputs.size() == 1, "unit-axis insertion writes exactly one output tensor");
  const std::vector<core::partial_shape> shapes = {
      core::partial_shape_from_static_shape(core::tensor_handle_shape(inputs[0])),
      core::partial_shape_from_static_shape(core::tensor_handle_shape(inputs[1]))};
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape out_shape =
      core::partial_shape_to_lengths(insert_unit_axes_shape_infer(*this, shapes, accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const std::uint64_t bytes = core::tensor_handle_byte_size(outputs[0]);
  INFERIUM_CHECK(bytes <= core::tensor_handle_byte_size(inputs[0]),
                 "the output holds more bytes than the data");
  if (bytes != 0)
    std::memcpy(core::tensor_handle_data(outputs[0]), core::tensor_handle_data(inputs[0]), bytes);
  return true;
}

bool insert_unit_axes_op::has_evaluate() const {
  if (input_count() != 2) return false;
  const core::element_type t = input_element_type(0);
  return core::element_type_is_static(t) && t != core::element_type_string;
}

bool insert_unit_axes_op::can_fold_constants(const graph::output_port_list&) const {
  return core::partial_shape_is_static(output_partial_shape(0)) && !graph::node_folding_disabled(this);
}

bool insert_unit_axes_op::fold_constants(graph::output_port_list& outputs,
                                         const graph::output_port_list& inputs) {
  if (!can_fold_constants(inputs)) return false;
  std::shared_ptr<graph::constant_node> data =
      graph::cast_to_constant(inputs.empty() ? input_source_node(0) : inputs[0].node_shared());
  if (!data) return false;
  auto folded = std::make_shared<graph::constant_node>(*data, output_static_shape(0));
  if (outputs.empty()) outputs.resize(1);
  outputs[0] = folded->default_output_port();
  return true;
}

bool insert_unit_axes_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  return input_descriptor(1).bounds_share_data() && graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<insert_unit_axes_op> make_insert_unit_axes_op(const graph::output_port& data,
                                                              const graph::output_port& axes) {
  return std::make_shared<insert_unit_axes_op>(data, axes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(insert_unit_axes_op, inferium::ops::insert_unit_axes_op)
