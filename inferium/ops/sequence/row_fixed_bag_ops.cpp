/*
 * Validates and evaluates bags of table rows in which each row of a 2-D index tensor is one bag,
 * so every bag has the same size. Evaluation turns the indices into an explicit plan of bags and
 * leaves the summing or averaging to the shared row-bag kernel, with promoted element types as the
 * fallback. The two concrete operations differ in how the mode is set: one is built with sum, the
 * other takes it as an argument.
 */
#include "inferium/ops/sequence/row_fixed_bag_ops.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/row_bag_kernel.hpp"
#include "inferium/ops/sequence/row_offset_bag_ops.hpp"

namespace inferium::ops {

// The table is built on the first call and shared afterwards. It links the attribute's texts to
// the numeric mode values, so the numbers have to stay in step with the enumeration.
const core::enum_text_table& row_fixed_bag_mode_names() {
  static const core::enum_text_table table("embedding_bag_packed_reduction_mode_of_bags",
                                           {{"sum", 0}, {"mean", 1}});
  return table;
}

std::vector<core::partial_shape> row_fixed_bag_infer_shape(const graph::node_base& node,
                                                           const std::vector<core::partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() == 2 || s.size() == 3,
                      "fixed-size row bags take 2 or 3 input shapes, not ", s.size());
  // This copy collects what the weights know about the common shape: indices [?,4] with weights
  // [3,?] become [3,4]. The messages keep printing the unmerged s[1].
  core::partial_shape indices = s[1];
  const core::dimension two = core::dimension_from_length(2);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(s[1]), two),
                      "the indices must be 2-D, not ", core::partial_shape_to_text(s[1]));
  if (s.size() == 3) {
    INFERIUM_NODE_CHECK(node, core::dimension_compatible(core::partial_shape_rank(s[2]), two),
                        "the weights must be 2-D, not ", core::partial_shape_to_text(s[2]));
    INFERIUM_NODE_CHECK(node, core::partial_shape_merge_into(indices, s[2]), "weights ",
                        core::partial_shape_to_text(s[2]), " do not match indices ",
                        core::partial_shape_to_text(s[1]));
  }
  return {row_bag_output_shape(node, s[0], indices)};
}

void row_fixed_bag_base::validate_node() {
  const std::uint64_t n = input_count();
  // The index type must already be known: a dynamic type fails this check, whereas the weights
  // below need only be compatible with the table's type.
  const core::element_type t1 = input_element_type(1);
  INFERIUM_NODE_CHECK(*this, t1 == core::element_type_i32 || t1 == core::element_type_i64,
                      "the indices must be i32 or i64, not ", t1);
  if (n == 3) {
    INFERIUM_NODE_CHECK(*this, mode_ == row_fixed_bag_mode::sum,
                        "weights are taken only when the bags are summed");
    INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(2), input_element_type(0)),
                        "weights of type ", input_element_type(2), " do not match a table of type ",
                        input_element_type(0));
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < n; ++i) shapes.push_back(input_partial_shape(i));
  // The output takes its element type from the table, even where the weights have a more definite
  // one.
  set_output_type(0, input_element_type(0), row_fixed_bag_infer_shape(*this, shapes)[0]);
}

bool row_fixed_bag_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, row_bag_mode_attribute_name, mode_, row_fixed_bag_mode_names());
  return true;
}

bool row_fixed_bag_base::has_evaluate() const {
  // The count is tested first so that the table's type is not asked for on a node without inputs.
  return input_count() >= 2 && row_bag_table_type_evaluated(input_element_type(0));
}

bool row_fixed_bag_base::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "row bags have one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 2 || inputs.size() == 3,
                 "fixed-size row bags take 2 or 3 input tensors, not ", inputs.size());
  const core::static_shape& shape = core::tensor_handle_shape(inputs[1]);
  INFERIUM_CHECK(shape.size() == 2, "the indices of fixed-size row bags must be 2-D, not of rank ",
                 shape.size());
  const bool weighted = inputs.size() == 3;
  // Equal shapes let one flat position address both an index and its weight in the loop below.
  INFERIUM_CHECK(!weighted || core::tensor_handle_shape(inputs[2]) == shape,
                 "the weights must have the shape of the indices");
  const std::vector<std::int64_t> indices = index_values_of(inputs[1], "indices");
  row_bag_plan plan;
  plan.mean = mode_ == row_fixed_bag_mode::mean;
  const auto per_bag = static_cast<std::int64_t>(shape[1]);
  for (std::uint64_t b = 0; b < shape[0]; ++b) {
    // A bag is added even when the rows have no columns, so indices of shape [3,0] give three
    // empty bags, and the plan keeps one bag per index row.
    std::vector<row_bag_entry>& bag = plan.bags.emplace_back();
    for (std::int64_t k = 0; k < per_bag; ++k) {
      // Flat row-major position of the entry: with indices of shape [2,3], bag 1 and column 2 give
      // 1 * 3 + 2 = 5. The entry pairs the table row found there with the position of its weight,
      // or with -1 when there are no weights.
      const std::int64_t i = static_cast<std::int64_t>(b) * per_bag + k;
      bag.push_back({indices[i], weighted ? i : -1});
    }
  }
  // A false result from the kernel leads to a second attempt through promoted element types, whose
  // result is returned as it is.
  if (row_bag_evaluate(plan, inputs[0], weighted ? &inputs[2] : nullptr, outputs[0])) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

// Both clone methods call this before constructing the copy, so a wrong count is reported as a
// copying error and not as a validation failure of a new node.
void row_fixed_bag_base::check_copy_input_count(const graph::output_port_list& inputs) {
  if (inputs.size() != 2 && inputs.size() != 3) {
    INFERIUM_THROW("fixed-size row bags copy onto 2 or 3 inputs, not ", inputs.size());
  }
}

row_fixed_bag_op::row_fixed_bag_op(const graph::output_port& table, const graph::output_port& indices)
    : row_fixed_bag_base({table, indices}, row_fixed_bag_mode::sum) {
  run_validation();
}

row_fixed_bag_op::row_fixed_bag_op(const graph::output_port& table, const graph::output_port& indices,
                                   const graph::output_port& weights)
    : row_fixed_bag_base({table, indices, weights}, row_fixed_bag_mode::sum) {
  run_validation();
}

// Taking a list lets clone_on_inputs copy the weighted and the unweighted form through one
// constructor.
row_fixed_bag_op::row_fixed_bag_op(const graph::output_port_list& inputs)
    : row_fixed_bag_base(inputs, row_fixed_bag_mode::sum) {
  run_validation();
}

// Nothing is offered to the visitor, because the constructors above fix the mode at sum.
bool row_fixed_bag_op::visit_attributes(core::attribute_visitor&) { return true; }

graph::node_ptr row_fixed_bag_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  check_copy_input_count(inputs);
  return std::make_shared<row_fixed_bag_op>(inputs);
}

row_fixed_bag_mode_op::row_fixed_bag_mode_op(const graph::output_port_list& inputs, row_fixed_bag_mode mode)
    : row_fixed_bag_base(inputs, mode) {
  run_validation();
}

graph::node_ptr row_fixed_bag_mode_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  check_copy_input_count(inputs);
  // The mode is handed on explicitly, and the constructor validates it again with the new inputs:
  // a mean node cannot be copied onto three inputs, since weights require sum.
  return std::make_shared<row_fixed_bag_mode_op>(inputs, mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(row_fixed_bag_op, inferium::ops::row_fixed_bag_op)
INFERIUM_OP_DEFAULT_FACTORY(row_fixed_bag_mode_op, inferium::ops::row_fixed_bag_mode_op)
