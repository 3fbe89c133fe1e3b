/*
 * Scatters updates into a copy of the data at positions given by index tuples, which lie along the
 * last dimension of the indices. The base validates types, infers the shape and evaluates through
 * tuple_scatter_dispatch, with promoted types when the dispatch declines. The write-only node
 * passes a fixed reduction of none, while the reducing node stores its choice as an attribute and
 * carries it through cloning and evaluation. Output 0 has the merged element type of data and
 * updates and the data's shape.
 */
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"

namespace inferium::ops {

namespace {

constexpr const char* reduction_type_name = "scatter_nd_update_reduction_variant";
constexpr const char* index_type_message = "The scatter index tuples must be i32 or i64, not ";
constexpr const char* merge_message = "The scatter data and updates have element types that do not merge: ";
constexpr const char* shape_count_message = "Scatter by index tuples takes three input shapes, not ";
constexpr const char* scalar_message = "The scatter data and indices must not be scalars: ";
constexpr const char* tuple_length_message = "The scatter index tuples are longer than the data's rank: ";
constexpr const char* updates_rank_message = "The scatter updates have rank ";
constexpr const char* updates_rank_expected = ", expected ";
constexpr const char* indices_dims_message =
    "The scatter updates do not follow the indices' leading dimensions: ";
constexpr const char* data_dims_message =
    "The scatter updates do not follow the data's trailing dimensions: ";
constexpr const char* input_count_message = "Scatter by index tuples evaluates three input tensors, not ";
constexpr const char* output_count_message = "Scatter by index tuples evaluates into one output tensor, not ";

using C = core::element_code;
using evaluated_output_types =
    core::element_code_list<C::boolean, C::f16, C::f32, C::i32, C::i64, C::u32, C::u64>;

// True for a rank that is known to be 0. An unknown rank gives false, so it passes the scalar
// check in shape inference.
bool is_scalar_rank(const core::dimension& rank) {
  return core::dimension_is_static(rank) && core::dimension_length(rank) == 0;
}

}  // namespace

// The numbers belong to this reduction type alone: "sub" takes 2 here, so "prod" is 3, whereas the
// axis scatter's table gives "prod" the value 2. The two tables cannot be exchanged.
const core::enum_text_table& tuple_scatter_reduction_names() {
  static const core::enum_text_table table(
      reduction_type_name, {{"none", 0}, {"sum", 1}, {"sub", 2}, {"prod", 3}, {"min", 4}, {"max", 5}});
  return table;
}

void visit_tuple_scatter_reduction(core::attribute_visitor& visitor, const std::string& name,
                                   tuple_scatter_reduction& field) {
  visit_enum_text_attribute(visitor, name, field, tuple_scatter_reduction_names());
}

// ---- shared base ----

tuple_scatter_op_base::tuple_scatter_op_base(const graph::output_port& data,
                                             const graph::output_port& indices,
                                             const graph::output_port& updates)
    : op_base({data, indices, updates}) {}

// Each successful path returns the data's shape. The early returns mark where too little is known
// for the next checks, not a different result, so a node with partly unknown shapes passes with
// fewer checks.
std::vector<core::partial_shape> tuple_scatter_shape_infer(const tuple_scatter_op_base& node,
                                                           const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, shape_count_message, shapes.size());
  const core::partial_shape& data = shapes[0];
  const core::partial_shape& indices = shapes[1];
  const core::partial_shape& updates = shapes[2];
  // Rank 0 has to be refused first: the code below takes the last dimension of the indices and
  // computes r_i - 1 on an unsigned value, which would wrap.
  INFERIUM_NODE_CHECK(
      node,
      !is_scalar_rank(core::partial_shape_rank(data)) && !is_scalar_rank(core::partial_shape_rank(indices)),
      scalar_message, data, " and ", indices);
  if (!core::partial_shape_rank_is_static(data) || !core::partial_shape_rank_is_static(indices))
    return {data};
  const std::size_t r_d = core::partial_shape_static_rank(data);
  const std::size_t r_i = core::partial_shape_static_rank(indices);
  // The last dimension is the tuple length k, that is, how many leading data dimensions each tuple
  // addresses.
  const core::dimension& last = core::partial_shape_at(indices, static_cast<std::int64_t>(r_i) - 1);
  if (!core::dimension_is_static(last)) return {data};
  const auto k = static_cast<std::size_t>(core::dimension_length(last));
  // Also guards the unsigned arithmetic for the expected rank: with r_i = 1, r_d = 1 and k = 3 it
  // would wrap to a huge number.
  INFERIUM_NODE_CHECK(node, k <= r_d, tuple_length_message, k, " > ", r_d);
  if (!core::partial_shape_rank_is_static(updates)) return {data};
  const std::size_t r_u = core::partial_shape_static_rank(updates);
  // One dimension for each leading indices dimension plus one for each data dimension that the
  // tuples leave open. Data {4, 5, 6} with indices {7, 2} gives 2 - 1 + 3 - 2 = 2, matching
  // updates {7, 6}.
  const std::size_t expected = r_i - 1 + r_d - k;
  // An expected rank of 0 arises when a single tuple addresses one element, such as indices {3} on
  // data of rank 3. The updates may then have any rank, so {1} is accepted as well as a scalar.
  INFERIUM_NODE_CHECK(node, expected == 0 || r_u == expected, updates_rank_message, r_u,
                      updates_rank_expected, expected);
  if (r_u < expected) return {data};
  // Stops before the last indices dimension, which holds the tuple length and has no counterpart
  // in the updates. In the example above, 7 is compared with 7.
  for (std::size_t j = 0; j + 1 < r_i; ++j) {
    INFERIUM_NODE_CHECK(
        node,
        core::dimension_compatible(core::partial_shape_at(indices, static_cast<std::int64_t>(j)),
                                   core::partial_shape_at(updates, static_cast<std::int64_t>(j))),
        indices_dims_message, indices, " and ", updates);
  }
  // Data dimensions from k on follow the leading indices dimensions in the updates. For the same
  // example j = 2 maps to position 2 - 1 + 2 - 2 = 1, where 6 meets 6. When the expected rank is
  // 0, neither loop runs and the updates' dimensions are not read.
  for (std::size_t j = k; j < r_d; ++j) {
    const auto position = static_cast<std::int64_t>(r_i - 1 + j - k);
    INFERIUM_NODE_CHECK(node,
                        core::dimension_compatible(core::partial_shape_at(data, static_cast<std::int64_t>(j)),
                                                   core::partial_shape_at(updates, position)),
                        data_dims_message, data, " and ", updates);
  }
  return {data};
}

// The element types are settled before the shapes are examined. The index check is narrow: i16 or
// u32 tuples are refused even though they are integers.
void tuple_scatter_op_base::validate_node() {
  const core::element_type index_type = input_element_type(1);
  INFERIUM_NODE_CHECK(*this,
                      core::element_type_compatible(index_type, core::element_type_i32) ||
                          core::element_type_compatible(index_type, core::element_type_i64),
                      index_type_message, index_type);
  // Holds the output type after the check, whose condition fills it in.
  core::element_type merged;
  INFERIUM_NODE_CHECK(*this, core::element_type_merge(merged, input_element_type(0), input_element_type(2)),
                      merge_message, input_element_type(0), " and ", input_element_type(2));
  const std::vector<core::partial_shape> shapes =
      tuple_scatter_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, merged, shapes[0]);
}

// Boolean is already in the list of evaluated types, so boolean output needs no special case as
// long as the index type fits. An i16 output answers false.
bool tuple_scatter_op_base::has_evaluate() const {
  return evaluated_output_types::contains(output_element_type(0)) &&
         tuple_scatter_index_types::contains(input_element_type(1));
}

// Both nodes evaluate here and differ in the reduction they pass. The tensor counts are checked
// first because the elements are then accessed by fixed position.
bool tuple_scatter_op_base::evaluate_with(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                          tuple_scatter_reduction reduction) const {
  INFERIUM_CHECK(inputs.size() == 3, input_count_message, inputs.size());
  INFERIUM_CHECK(outputs.size() == 1, output_count_message, outputs.size());
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  // The output is given the data's shape before the dispatch and the fallback, which both write to
  // it.
  core::tensor_handle_set_shape(outputs[0], data_shape);
  // The kernel type is chosen by the data tensor's own element type, not by the node's output
  // type. The updates' shape goes along too, because it need not equal the shape of the indices.
  const bool handled = tuple_scatter_dispatch(
      core::tensor_handle_element_type(inputs[0]), inputs[0], inputs[1], inputs[2], outputs[0], data_shape,
      core::tensor_handle_shape(inputs[1]), core::tensor_handle_shape(inputs[2]), reduction);
  // A declined dispatch is not yet a failure; the caller gets false only if the promoted
  // evaluation returns it.
  if (!handled) return evaluate_with_promoted_types(*this, outputs, inputs);
  return true;
}

// ---- write-only form ----

tuple_scatter_op::tuple_scatter_op(const graph::output_port& data, const graph::output_port& indices,
                                   const graph::output_port& updates)
    : tuple_scatter_op_base(data, indices, updates) {
  run_validation();
}

// The input count is checked before any port is taken, and the new node validates itself as it is
// built.
graph::node_ptr tuple_scatter_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_tuple_scatter_op(inputs.at(0), inputs.at(1), inputs.at(2));
}

bool tuple_scatter_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  return evaluate_with(outputs, inputs, tuple_scatter_reduction::none);
}

std::shared_ptr<tuple_scatter_op> make_tuple_scatter_op(const graph::output_port& data,
                                                        const graph::output_port& indices,
                                                        const graph::output_port& updates) {
  return std::make_shared<tuple_scatter_op>(data, indices, updates);
}

// ---- reducing form ----

tuple_scatter_op_v2::tuple_scatter_op_v2(const graph::output_port& data, const graph::output_port& indices,
                                         const graph::output_port& updates, tuple_scatter_reduction reduction)
    : tuple_scatter_op_base(data, indices, updates), reduction_(reduction) {
  // By this point the base holds the inputs and reduction_ is set, so validation works on
  // initialised members.
  run_validation();
}

// The object is handed over as non-const, so a visitor can write the fields as well as read them.
bool tuple_scatter_op_v2::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

// reduction_ must travel with the copy: writing 5 onto 2 gives 7 under "sum" but 5 under "none".
graph::node_ptr tuple_scatter_op_v2::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_tuple_scatter_op_v2(inputs.at(0), inputs.at(1), inputs.at(2), reduction_);
}

bool tuple_scatter_op_v2::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  return evaluate_with(outputs, inputs, reduction_);
}

std::shared_ptr<tuple_scatter_op_v2> make_tuple_scatter_op_v2(const graph::output_port& data,
                                                              const graph::output_port& indices,
                                                              const graph::output_port& updates,
                                                              tuple_scatter_reduction reduction) {
  return std::make_shared<tuple_scatter_op_v2>(data, indices, updates, reduction);
}

}  // namespace inferium::ops

// The two concrete nodes are registered; the shared base is not.
INFERIUM_OP_DEFAULT_FACTORY(tuple_scatter_op, inferium::ops::tuple_scatter_op)
INFERIUM_OP_DEFAULT_FACTORY(tuple_scatter_op_v2, inferium::ops::tuple_scatter_op_v2)
