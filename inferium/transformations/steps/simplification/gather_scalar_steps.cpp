#include "inferium/transformations/steps/simplification/gather_scalar_steps.hpp"

#include <cstdint>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/pattern/output_predicates.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/simplification_step_support.hpp"

namespace inferium::transformations {

pattern_ptr make_gather_pattern(const graph::output_port_list& inputs, value_predicate predicate) {
  type_list types;
  append_gather_base_type(types);
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

pattern_ptr make_gather_pattern(const graph::output_port_list& inputs) {
  return make_gather_pattern(inputs, always_true_predicate());
}

pattern_ptr make_unsqueeze_or_reshape_pattern(const graph::output_port_list& inputs,
                                              value_predicate predicate) {
  type_list types;
  types.push_back(ops::insert_unit_axes_op_type_info());
  types.push_back(ops::shape_reinterpret_op_type_info());
  return make_op_kind_pattern_node(types, std::move(predicate), inputs);
}

namespace {

// The values of a constant behind the port as signed 64-bit integers; false without a constant or
// for values that do not read as numbers.
bool constant_port_values(const graph::output_port& port, std::vector<std::int64_t>& values) {
  const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(port.node_shared());
  if (constant == nullptr) return false;
  values = constant_int64_values(*constant);
  return values.size() == constant->element_count();
}

}  // namespace

bool cancel_unsqueeze_gather(const graph::node_ptr& gather, const graph::output_port& axes,
                             const graph::output_port& axis, const graph::output_port& data) {
  std::vector<std::int64_t> unsqueezed;
  std::vector<std::int64_t> gathered;
  if (!constant_port_values(axes, unsqueezed) || !constant_port_values(axis, gathered)) return false;
  if (unsqueezed.size() != 1 || gathered.size() != 1 || unsqueezed[0] != gathered[0]) return false;
  // Only a scalar index 0 without batch dimensions hands the unit axis back as it came.
  auto base = std::dynamic_pointer_cast<ops::gather_op_base>(gather);
  if (base == nullptr || base->batch_dimension_count() != 0) return false;
  const graph::output_port indices = input_source_port(gather, 1);
  std::vector<std::int64_t> index;
  if (!constant_port_values(indices, index) || index.size() != 1 || index[0] != 0) return false;
  if (!core::partial_shape_rank_is_static(indices.partial_shape()) ||
      core::partial_shape_static_rank(indices.partial_shape()) != 0) {
    return false;
  }
  gather->output_port(0).replace_uses(data);
  return true;
}

gather_unsqueeze_cancel_step::gather_unsqueeze_cancel_step() {
  const auto axes = make_free_input_pattern();
  const auto data = make_free_input_pattern();
  const auto unsqueeze = make_op_kind_pattern_with_predicate<ops::insert_unit_axes_op>(
      {data->output_port(0), axes->output_port(0)}, wrap_output_predicate(output_predicate_with_value(1)));
  const auto index = make_op_kind_pattern<graph::constant_node>({});
  const auto axis = make_free_input_pattern();
  const pattern_ptr root =
      make_gather_pattern({unsqueeze->output_port(0), index->output_port(0), axis->output_port(0)});
  const graph::node_ptr p_axes = axes;
  const graph::node_ptr p_axis = axis;
  const graph::node_ptr p_data = data;
  bind_step(*this, root, gather_unsqueeze_cancel_name, [p_axes, p_axis, p_data](match_context& context) {
    const pattern_value_map& map = context.pattern_map();
    return cancel_unsqueeze_gather(context.root_value(), map.at(p_axes), map.at(p_axis), map.at(p_data));
  });
}

namespace {

bool scalar_single_reader_predicate(const graph::output_port& port) {
  return output_predicate_with_object(core::dimension_from_length(0))(port) &&
         output_predicate_with_value(1)(port);
}

}  // namespace

bool make_gather_vector_valued(pattern_rewrite_step& step, const graph::node_ptr& gather,
                               const graph::node_ptr& root, const graph::node_ptr& elementwise) {
  if (gather == nullptr || root == nullptr || gather->input_count() < 2 || root->input_count() < 1)
    return false;
  // The chain takes over the root's readers first: when that is refused nothing has changed.
  if (!graph::replace_output_port(root->output_port(0), input_source_port(root, 0))) return false;
  auto one = std::make_shared<graph::constant_node>(scalar_gather_index_type, core::static_shape{1},
                                                    std::vector<std::int64_t>{1});
  const graph::node_ptr indices = try_fold_single_output(
      ops::make_shape_reinterpret_op(input_source_port(gather, 1), one->output_port(0), false));
  step.revisit_nodes.push_back(indices);
  gather->input_port(1).set_source(indices->output_port(0));
  graph::copy_runtime_attributes({root, gather}, {indices, gather});
  gather->revalidate();
  if (elementwise != nullptr) elementwise->revalidate();
  return true;
}

scalar_gather_to_vector_step::scalar_gather_to_vector_step() {
  const pattern_ptr gather = make_gather_pattern({}, wrap_output_predicate(scalar_single_reader_predicate));
  const auto other = make_free_input_pattern();
  type_list elementwise_types;
  append_binary_elementwise_types(elementwise_types);
  const pattern_ptr elementwise =
      make_op_kind_pattern_node(elementwise_types, wrap_output_predicate(scalar_single_reader_predicate),
                                {gather->output_port(0), other->output_port(0)});
  const auto value = make_plain_pattern_node({gather->output_port(0), elementwise->output_port(0)});
  const auto shape = make_free_input_pattern();
  const pattern_ptr root = make_unsqueeze_or_reshape_pattern(
      {value->output_port(0), shape->output_port(0)},
      wrap_output_predicate(output_predicate_with_object(core::dimension_from_length(1))));
  const graph::node_ptr p_gather = gather;
  const graph::node_ptr p_elementwise = elementwise;
  pattern_rewrite_step* self = this;
  bind_step(*this, root, scalar_gather_to_vector_name,
            [p_gather, p_elementwise, self](match_context& context) {
              const pattern_value_map& map = context.pattern_map();
              const auto found = map.find(p_elementwise);
              const graph::node_ptr elementwise = found == map.end() ? nullptr : found->second.node_shared();
              return make_gather_vector_valued(*self, map.at(p_gather).node_shared(), context.root_value(),
                                               elementwise);
            });
}

}  // namespace inferium::transformations
