#include "inferium/ops/gather/index_tuple_gather_ops.hpp"

#include <limits>

#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

void visit_batch_axis_count(core::attribute_visitor& visitor, const std::string& name, std::uint64_t& field) {
  INFERIUM_CHECK(field <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                 "the batch axis count ", field, " is too large");
  std::int64_t value = static_cast<std::int64_t>(field);
  core::visit_int64_field(visitor, name, value);
  INFERIUM_CHECK(value >= 0, "the batch axis count must not be negative, not ", value);
  field = static_cast<std::uint64_t>(value);
}

index_tuple_gather_base::index_tuple_gather_base(const graph::output_port& data,
                                                 const graph::output_port& indices,
                                                 std::uint64_t batch_axis_count)
    : op_base({data, indices}), batch_axis_count_(batch_axis_count) {}

bool index_tuple_gather_base::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

void index_tuple_gather_base::check_index_type() const {
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(1)),
                      "the indices of an index-tuple gather must be of an integer type, not ",
                      input_element_type(1));
}

core::partial_shape index_tuple_gather_infer_shape(const index_tuple_gather_base& node,
                                                   const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 2, "an index-tuple gather takes two input shapes, not ",
                      input_shapes.size());
  const core::partial_shape& d = input_shapes[0];
  const core::partial_shape& in = input_shapes[1];
  const std::uint64_t b = node.batch_axis_count();
  const bool d_ranked = core::partial_shape_rank_is_static(d);
  const bool i_ranked = core::partial_shape_rank_is_static(in);
  if (d_ranked) {
    const std::uint64_t r = core::partial_shape_static_rank(d);
    INFERIUM_NODE_CHECK(node, r >= 1, "the data of an index-tuple gather must have rank 1 or more");
    INFERIUM_NODE_CHECK(node, b < r, "the batch axis count ", b, " must be below the data rank ", r);
  }
  if (i_ranked) {
    const std::uint64_t r = core::partial_shape_static_rank(in);
    INFERIUM_NODE_CHECK(node, r >= 1, "the indices of an index-tuple gather must have rank 1 or more");
    INFERIUM_NODE_CHECK(node, b < r, "the batch axis count ", b, " must be below the indices rank ", r);
  }
  if (!d_ranked || !i_ranked) return core::partial_shape_make_dynamic();
  const std::uint64_t dr = core::partial_shape_static_rank(d);
  const std::uint64_t ir = core::partial_shape_static_rank(in);
  const core::dimension& last = core::partial_shape_at(in, static_cast<std::int64_t>(ir - 1));
  if (core::dimension_is_dynamic(last)) return core::partial_shape_make_dynamic();
  const auto y = static_cast<std::uint64_t>(
      core::partial_shape_to_lengths(core::partial_shape_from_dimension_list({last}))[0]);
  INFERIUM_NODE_CHECK(node, y <= dr && b <= dr - y, "the data rank ", dr, " is below the batch axis count ",
                      b, " plus the tuple length ", y);
  std::vector<core::dimension> dims;
  for (std::uint64_t i = 0; i < b; ++i) {
    core::dimension merged;
    INFERIUM_NODE_CHECK(node,
                        core::dimension_merge(merged, core::partial_shape_at(d, static_cast<std::int64_t>(i)),
                                              core::partial_shape_at(in, static_cast<std::int64_t>(i))),
                        "batch axis ", i, " of data ", core::partial_shape_to_text(d), " and indices ",
                        core::partial_shape_to_text(in), " do not agree");
    dims.push_back(merged);
  }
  for (std::uint64_t i = b; i + 1 < ir; ++i)
    dims.push_back(core::partial_shape_at(in, static_cast<std::int64_t>(i)));
  for (std::uint64_t i = b + y; i < dr; ++i)
    dims.push_back(core::partial_shape_at(d, static_cast<std::int64_t>(i)));
  return core::partial_shape_from_dimensions(std::move(dims));
}

core::partial_shape index_tuple_gather_v5_infer_shape(const index_tuple_gather_base& node,
                                                      const std::vector<core::partial_shape>& input_shapes) {
  core::partial_shape out = index_tuple_gather_infer_shape(node, input_shapes);
  const std::uint64_t b = node.batch_axis_count();
  if (b < 2 || !core::partial_shape_rank_is_static(out)) return out;
  const std::vector<core::dimension>& dims = core::partial_shape_dimensions(out);
  core::dimension product = dims[0];
  for (std::uint64_t i = 1; i < b; ++i) product = core::dimension_multiply(product, dims[i]);
  std::vector<core::dimension> collapsed{product};
  collapsed.insert(collapsed.end(), dims.begin() + static_cast<std::ptrdiff_t>(b), dims.end());
  return core::partial_shape_from_dimensions(std::move(collapsed));
}

index_tuple_gather_op_v5::index_tuple_gather_op_v5(const graph::output_port& data,
                                                   const graph::output_port& indices,
                                                   std::uint64_t batch_axis_count)
    : index_tuple_gather_base(data, indices, batch_axis_count) {
  run_validation();
}

void index_tuple_gather_op_v5::validate_node() {
  check_index_type();
  set_output_type(0, input_element_type(0),
                  index_tuple_gather_v5_infer_shape(*this, {input_partial_shape(0), input_partial_shape(1)}));
}

graph::node_ptr index_tuple_gather_op_v5::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<index_tuple_gather_op_v5>(inputs.at(0), inputs.at(1), batch_axis_count_);
}

index_tuple_gather_op_v8::index_tuple_gather_op_v8(const graph::output_port& data,
                                                   const graph::output_port& indices,
                                                   std::uint64_t batch_axis_count)
    : index_tuple_gather_base(data, indices, batch_axis_count) {
  run_validation();
}

void index_tuple_gather_op_v8::validate_node() {
  check_index_type();
  set_output_type(0, input_element_type(0),
                  index_tuple_gather_infer_shape(*this, {input_partial_shape(0), input_partial_shape(1)}));
}

graph::node_ptr index_tuple_gather_op_v8::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<index_tuple_gather_op_v8>(inputs.at(0), inputs.at(1), batch_axis_count_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(index_tuple_gather_op_v5, inferium::ops::index_tuple_gather_op_v5)
INFERIUM_OP_DEFAULT_FACTORY(index_tuple_gather_op_v8, inferium::ops::index_tuple_gather_op_v8)
