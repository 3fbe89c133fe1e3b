#include "inferium/ops/gather/gather_op_base.hpp"

#include <cstring>
#include <string>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_default_behaviour.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/gather_copy.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"

namespace inferium::ops {

namespace {

std::uint64_t product(const core::static_shape& s, std::size_t first, std::size_t last) {
  std::uint64_t p = 1;
  for (std::size_t i = first; i < last && i < s.size(); ++i) p *= s[i];
  return p;
}

bool kernel_data_type(core::element_type t) {
  switch (t.id()) {
    case core::element_code::boolean:
    case core::element_code::f32:
    case core::element_code::i8:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u32:
    case core::element_code::u64:
    case core::element_code::string:
      return true;
    default:
      return false;
  }
}

bool index_type(core::element_type t) { return t == core::element_type_i32 || t == core::element_type_i64; }

}  // namespace

void gather_op_base::check_index_types() const {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "gather indices must be of an integer type, not ", input_element_type(1));
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(2)),
                      "the gather axis must be of an integer type, not ", input_element_type(2));
}

std::int64_t gather_op_base::gather_axis_if_constant() const {
  if (graph::cast_to_constant(input_source_node(2)) == nullptr) return gather_unknown_axis;
  return gather_axis_value();
}

std::int64_t gather_op_base::gather_normalized_batch_count() const {
  std::int64_t b = batch_dimension_count();
  const core::partial_shape& indices = input_partial_shape(1);
  if (b < 0 && core::partial_shape_rank_is_static(indices)) {
    b += static_cast<std::int64_t>(core::partial_shape_static_rank(indices));
  }
  return b;
}

gather_op_base::gather_op_base(const graph::output_port& data, const graph::output_port& indices,
                               const graph::output_port& axis, std::int64_t batch_dimension_count)
    : op_base({data, indices, axis}), batch_dimension_count_(batch_dimension_count) {}

std::int64_t gather_op_base::gather_axis_value() const {
  std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(input_source_node(2));
  INFERIUM_CHECK(constant != nullptr, "the gather axis is not a constant");
  const std::vector<std::int64_t> values =
      graph::values_as_int64(constant->element_type(), constant->data(), constant->element_count());
  INFERIUM_CHECK(!values.empty(), "the gather axis constant holds no value");
  std::int64_t axis = values[0];
  const core::partial_shape& data = input_partial_shape(0);
  if (axis < 0 && core::partial_shape_rank_is_static(data)) {
    axis += static_cast<std::int64_t>(core::partial_shape_static_rank(data));
  }
  return axis;
}

std::vector<core::partial_shape> gather_shape_infer(const gather_op_base& node,
                                                    const std::vector<core::partial_shape>& input_shapes,
                                                    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, "gather takes three inputs, not ", input_shapes.size());
  const core::partial_shape& data = input_shapes[0];
  const core::partial_shape& indices = input_shapes[1];
  const core::partial_shape& axis_shape = input_shapes[2];
  const bool data_static = core::partial_shape_rank_is_static(data);
  const bool indices_static = core::partial_shape_rank_is_static(indices);
  const auto rd = data_static ? static_cast<std::int64_t>(core::partial_shape_static_rank(data)) : -1;
  const auto ri = indices_static ? static_cast<std::int64_t>(core::partial_shape_static_rank(indices)) : -1;
  if (core::partial_shape_is_static(axis_shape)) {
    const std::size_t ra = core::partial_shape_static_rank(axis_shape);
    INFERIUM_NODE_CHECK(
        node, ra == 0 || (ra == 1 && core::dimension_length(core::partial_shape_at(axis_shape, 0)) == 1),
        "the gather axis input must be a scalar or hold one element, not ",
        core::partial_shape_to_text(axis_shape));
  }
  INFERIUM_NODE_CHECK(node, !data_static || rd > 0, "gather data must have at least one dimension");
  std::int64_t b = node.batch_dimension_count();
  if (b < 0 && indices_static) b += ri;
  INFERIUM_NODE_CHECK(node, !indices_static || b >= 0, "the batch count ", node.batch_dimension_count(),
                      " is out of range for indices of rank ", ri);
  bool axis_known = false;
  std::int64_t axis = 0;
  const optional_value_list<std::int64_t> axis_values = input_constant_values(node, 2, accessor);
  if (axis_values.found) {
    INFERIUM_NODE_CHECK(node, !axis_values.values.empty(), "the gather axis input holds no value");
    axis = axis_values.values[0];
    if (data_static) axis = graph::normalize_axis_checked(axis, core::partial_shape_rank(data), &node);
    INFERIUM_NODE_CHECK(node, !(b >= 0 && axis >= 0 && axis < b), "the batch count ", b,
                        " must not be greater than the axis ", axis);
    axis_known = true;
  }
  INFERIUM_NODE_CHECK(node, !(indices_static && b >= 0 && ri < b), "the batch count ", b,
                      " must not be greater than the indices rank ", ri);
  if (!(data_static && indices_static)) return {core::partial_shape_make_dynamic()};
  INFERIUM_NODE_CHECK(node, b < rd, "the batch count ", b, " must be smaller than the data rank ", rd);
  std::vector<core::dimension> out(static_cast<std::size_t>(ri + rd - b - 1));
  for (std::int64_t i = 0; i < b; ++i) {
    const core::dimension& dd = core::partial_shape_at(data, i);
    const core::dimension& di = core::partial_shape_at(indices, i);
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(dd, di), "batch dimensions of data ",
                        core::partial_shape_to_text(data), " and indices ",
                        core::partial_shape_to_text(indices), " do not agree");
    out[static_cast<std::size_t>(i)] = core::dimension_intersect(dd, di);
  }
  if (axis_known) {
    std::size_t k = static_cast<std::size_t>(b);
    for (std::int64_t i = b; i < axis; ++i) out[k++] = core::partial_shape_at(data, i);
    for (std::int64_t i = b; i < ri; ++i) out[k++] = core::partial_shape_at(indices, i);
    for (std::int64_t i = axis + 1; i < rd; ++i) out[k++] = core::partial_shape_at(data, i);
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

core::static_shape gather_output_shape(const core::static_shape& data, const core::static_shape& indices,
                                       std::int64_t axis, std::int64_t batch_count) {
  core::static_shape out(data.begin(), data.begin() + axis);
  out.insert(out.end(), indices.begin() + batch_count, indices.end());
  out.insert(out.end(), data.begin() + axis + 1, data.end());
  return out;
}

void gather_op_base::validate_node() {
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0), gather_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

bool gather_op_base::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "gather writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 3, "gather reads exactly three input tensors");
  INFERIUM_CHECK(core::element_type_is_integral_number(core::tensor_handle_element_type(inputs[2])),
                 "the gather axis tensor must be of an integer type");
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& indices_shape = core::tensor_handle_shape(inputs[1]);
  const std::vector<std::int64_t> axis_values = tensor_int64_values(inputs[2]);
  INFERIUM_CHECK(!axis_values.empty(), "the gather axis tensor holds no value");
  const auto rd = static_cast<std::int64_t>(data_shape.size());
  const auto ri = static_cast<std::int64_t>(indices_shape.size());
  const std::int64_t axis = graph::normalize_axis_value(axis_values[0], rd);
  const std::int64_t b = graph::normalize_axis_value(batch_dimension_count_, ri);
  // Evaluation may be called on tensors that validation never saw: every relation the copy relies
  // on is checked again here.
  INFERIUM_CHECK(axis >= 0 && axis < rd, "the gather axis ", axis_values[0],
                 " is out of range for data of rank ", rd);
  INFERIUM_CHECK(b >= 0 && b <= axis && b <= ri, "the batch count ", batch_dimension_count_,
                 " does not fit axis ", axis, " and indices of rank ", ri);
  for (std::int64_t i = 0; i < b; ++i) {
    INFERIUM_CHECK(data_shape[i] == indices_shape[i], "batch dimension ", i, " of data and indices differ");
  }
  const core::static_shape out_shape = gather_output_shape(data_shape, indices_shape, axis, b);
  const core::element_type data_type = core::tensor_handle_element_type(inputs[0]);
  const core::element_type idx_type = core::tensor_handle_element_type(inputs[1]);
  if (!kernel_data_type(data_type) || !index_type(idx_type)) {
    return evaluate_with_promoted_types(*this, outputs, inputs);
  }
  core::tensor_handle_set_shape(outputs[0], out_shape);
  gather_copy_kernel(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(inputs[1]),
                     idx_type == core::element_type_i64, core::tensor_handle_data(outputs[0]), data_shape,
                     indices_shape, out_shape, static_cast<std::uint64_t>(axis),
                     static_cast<std::uint64_t>(b), core::element_type_byte_size(data_type),
                     data_type == core::element_type_string);
  return true;
}

bool gather_op_base::has_evaluate() const {
  const core::element_type d = input_element_type(0);
  return (kernel_data_type(d) || d == core::element_type_f16) && index_type(input_element_type(1));
}

bool gather_op_base::compute_lower_values(graph::tensor_list& outputs) const {
  return graph::inputs_have_exact_values(*this, 1, 2) && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool gather_op_base::compute_upper_values(graph::tensor_list& outputs) const {
  return graph::inputs_have_exact_values(*this, 1, 2) && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

bool gather_op_base::compute_value_symbols(graph::symbol_lists& symbols) const {
  return graph::inputs_have_exact_values(*this, 1, 2) && graph::propagate_value_symbols(*this, {0}, symbols);
}

bool gather_op_base::can_fold_constants(const graph::output_port_list& inputs) const {
  return !graph::node_folding_disabled(this) && core::partial_shape_is_static(output_partial_shape(0)) &&
         inputs.size() == 3;
}

bool gather_op_base::fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) {
  if (op_base::fold_constants(outputs, inputs)) return true;
  if (!can_fold_constants(inputs)) return false;
  return fold_from_concatenation(outputs);
}

bool gather_op_base::fold_from_concatenation(graph::output_port_list& outputs) const {
  auto concat = std::dynamic_pointer_cast<concatenation_op>(input_source_node(0));
  std::shared_ptr<graph::constant_node> indices = graph::cast_to_constant(input_source_node(1));
  std::shared_ptr<graph::constant_node> axis = graph::cast_to_constant(input_source_node(2));
  if (!concat || !indices || !axis) return false;
  const std::vector<std::int64_t> axis_values =
      graph::values_as_int64(axis->element_type(), axis->data(), axis->element_count());
  if (axis_values.empty() || axis_values[0] != 0 || concat->concat_axis() != 0) return false;
  const core::static_shape& index_shape = indices->shape();
  // One index value: a one-element list keeps the gathered axis, a scalar removes it.
  const bool scalar_index = index_shape.empty();
  if (!scalar_index && !(index_shape.size() == 1 && index_shape[0] == 1)) return false;
  const core::partial_shape& concat_shape = concat->output_partial_shape(0);
  if (!core::partial_shape_is_static(concat_shape) || core::partial_shape_static_rank(concat_shape) == 0) {
    return false;
  }
  const core::static_shape lengths = core::partial_shape_to_lengths(concat_shape);
  if (concat->input_count() != product(lengths, 0, lengths.size())) return false;
  const auto m = static_cast<std::int64_t>(lengths[0]);
  const std::vector<std::int64_t> index_values =
      graph::values_as_int64(indices->element_type(), indices->data(), indices->element_count());
  const std::int64_t t = graph::normalize_axis_value(index_values.at(0), m);
  INFERIUM_CHECK(t >= 0 && t < m, "gather index ", index_values[0], " is outside the ", m,
                 " concatenated inputs");
  const auto source = static_cast<std::uint64_t>(t);
  if (outputs.empty()) outputs.resize(1);
  graph::output_port picked(concat->input_source_node(source), concat->input_source(source).index());
  if (scalar_index) {
    // The picked input keeps the axis of length 1 that the scalar index drops.
    auto first_axis = std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{1},
                                                             std::vector<std::int32_t>{0});
    picked = make_length_one_axis_removal_op_v1(picked, first_axis->output_port(0))->output_port(0);
  }
  outputs[0] = picked;
  return true;
}
}  // namespace inferium::ops
