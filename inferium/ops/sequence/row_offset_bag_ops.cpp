#include "inferium/ops/sequence/row_offset_bag_ops.hpp"

#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/row_bag_kernel.hpp"

namespace inferium::ops {

namespace {

bool signed_index_type(core::element_type t) {
  return t == core::element_type_i32 || t == core::element_type_i64;
}

bool rank_compatible(const core::partial_shape& s, std::int64_t rank) {
  return core::dimension_compatible(core::partial_shape_rank(s), core::dimension_from_length(rank));
}

}  // namespace

bool row_bag_table_type_evaluated(core::element_type t) {
  using C = core::element_code;
  const C c = t.id();
  return c == C::f32 || c == C::f64 || c == C::i32 || c == C::i64 || c == C::f16 || c == C::bf16;
}

std::int64_t row_bag_default_row(const core::tensor_handle& tensor) {
  const std::vector<std::int64_t> values = index_values_of(tensor, "default index");
  INFERIUM_CHECK(values.size() == 1, "the default index must hold one value, not ", values.size());
  return values[0];
}

const core::enum_text_table& row_offset_bag_mode_names() {
  static const core::enum_text_table table("embedding_bag_offsets_reduction_mode_of_bags",
                                           {{"sum", 0}, {"mean", 1}});
  return table;
}

core::partial_shape row_bag_output_shape(const graph::node_base& node, const core::partial_shape& table,
                                         const core::partial_shape& bags) {
  if (!core::partial_shape_rank_is_static(table)) {
    return core::partial_shape_dynamic_of_rank(core::dimension());
  }
  INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(table) >= 1,
                      "the table of row bags must have rank 1 ", "or more, not ",
                      core::partial_shape_to_text(table));
  core::partial_shape out = table;
  core::partial_shape_at_mutable(out, 0) =
      core::partial_shape_rank_is_static(bags) && core::partial_shape_static_rank(bags) >= 1
          ? core::partial_shape_at(bags, 0)
          : core::dimension();
  return out;
}

std::vector<core::partial_shape> row_offset_bag_infer_shape(const graph::node_base& node,
                                                            const std::vector<core::partial_shape>& s) {
  INFERIUM_NODE_CHECK(node, s.size() >= 3 && s.size() <= 5,
                      "row bags by offsets take 3 to 5 input shapes, not ", s.size());
  INFERIUM_NODE_CHECK(node, rank_compatible(s[1], 1), "the indices must be 1-D, not ",
                      core::partial_shape_to_text(s[1]));
  INFERIUM_NODE_CHECK(node, rank_compatible(s[2], 1), "the bag offsets must be 1-D, not ",
                      core::partial_shape_to_text(s[2]));
  if (s.size() >= 4) {
    INFERIUM_NODE_CHECK(node, rank_compatible(s[3], 0), "the default index must be a scalar, not ",
                        core::partial_shape_to_text(s[3]));
  }
  if (s.size() == 5) {
    INFERIUM_NODE_CHECK(node, rank_compatible(s[4], 1), "the weights must be 1-D, not ",
                        core::partial_shape_to_text(s[4]));
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[1], s[4]), "weights ",
                        core::partial_shape_to_text(s[4]), " do not match indices ",
                        core::partial_shape_to_text(s[1]));
  }
  return {row_bag_output_shape(node, s[0], s[2])};
}

row_offset_bag_base::row_offset_bag_base(const graph::output_port_list& inputs, row_offset_bag_mode mode)
    : op_base(inputs), mode_(mode) {}

void row_offset_bag_base::validate_node() {
  const std::uint64_t n = input_count();
  const core::element_type t1 = input_element_type(1), t2 = input_element_type(2);
  INFERIUM_NODE_CHECK(*this, signed_index_type(t2), "the bag offsets must be i32 or i64, not ", t2);
  INFERIUM_NODE_CHECK(*this, signed_index_type(t1), "the indices must be i32 or i64, not ", t1);
  INFERIUM_NODE_CHECK(*this, core::element_type_compatible(t1, t2), "indices of type ", t1,
                      " and bag offsets of type ", t2, " differ");
  if (n > 3) {
    const core::element_type t3 = input_element_type(3);
    INFERIUM_NODE_CHECK(*this, signed_index_type(t3) && core::element_type_compatible(t3, t1),
                        "the default index of type ", t3, " does not match indices of type ", t1);
  }
  if (n == 5) {
    INFERIUM_NODE_CHECK(*this, mode_ == row_offset_bag_mode::sum,
                        "weights are taken only when the bags are summed");
    INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(4), input_element_type(0)),
                        "weights of type ", input_element_type(4), " do not match a table of type ",
                        input_element_type(0));
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < n; ++i) shapes.push_back(input_partial_shape(i));
  set_output_type(0, input_element_type(0), row_offset_bag_infer_shape(*this, shapes)[0]);
}

bool row_offset_bag_base::visit_attributes(core::attribute_visitor& visitor) {
  visit_enum_text_attribute(visitor, row_bag_mode_attribute_name, mode_, row_offset_bag_mode_names());
  return true;
}

bool row_offset_bag_base::has_evaluate() const {
  return input_count() >= 3 && row_bag_table_type_evaluated(input_element_type(0));
}

bool row_offset_bag_base::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "row bags have one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() >= 3 && inputs.size() <= 5,
                 "row bags by offsets take 3 to 5 input tensors, not ", inputs.size());
  const std::vector<std::int64_t> indices = index_values_of(inputs[1], "indices");
  const std::vector<std::int64_t> offsets = index_values_of(inputs[2], "bag offsets");
  row_bag_plan plan;
  plan.mean = mode_ == row_offset_bag_mode::mean;
  const bool weighted = inputs.size() == 5;
  INFERIUM_CHECK(!weighted || core::tensor_handle_element_count(inputs[4]) == indices.size(), "there are ",
                 core::tensor_handle_element_count(inputs[4]), " weights for ", indices.size(), " indices");
  const auto count = static_cast<std::int64_t>(indices.size());
  for (std::size_t b = 0; b < offsets.size(); ++b) {
    const std::int64_t begin = offsets[b];
    const std::int64_t end = b + 1 < offsets.size() ? offsets[b + 1] : count;
    INFERIUM_CHECK(begin >= 0 && begin <= end && end <= count, "bag ", b, " spans indices ", begin, " to ",
                   end, ", outside the ", count, " indices or backwards");
    std::vector<row_bag_entry>& bag = plan.bags.emplace_back();
    for (std::int64_t i = begin; i < end; ++i) bag.push_back({indices[i], weighted ? i : -1});
  }
  if (inputs.size() >= 4) plan.default_row = row_bag_default_row(inputs[3]);
  if (row_bag_evaluate(plan, inputs[0], weighted ? &inputs[4] : nullptr, outputs[0])) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

void row_offset_bag_base::check_copy_input_count(const graph::output_port_list& inputs) {
  if (inputs.size() < 3 || inputs.size() > 5) {
    INFERIUM_THROW("row bags by offsets copy onto 3 to 5 inputs, not ", inputs.size());
  }
}

// ---- the summing class ----

row_offset_bag_op::row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                                     const graph::output_port& offsets)
    : row_offset_bag_base({table, indices, offsets}, row_offset_bag_mode::sum) {
  run_validation();
}

row_offset_bag_op::row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                                     const graph::output_port& offsets,
                                     const graph::output_port& default_index)
    : row_offset_bag_base({table, indices, offsets, default_index}, row_offset_bag_mode::sum) {
  run_validation();
}

row_offset_bag_op::row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                                     const graph::output_port& offsets,
                                     const graph::output_port& default_index,
                                     const graph::output_port& weights)
    : row_offset_bag_base({table, indices, offsets, default_index, weights}, row_offset_bag_mode::sum) {
  run_validation();
}

row_offset_bag_op::row_offset_bag_op(const graph::output_port_list& inputs)
    : row_offset_bag_base(inputs, row_offset_bag_mode::sum) {
  run_validation();
}

bool row_offset_bag_op::visit_attributes(core::attribute_visitor&) { return true; }

graph::node_ptr row_offset_bag_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  check_copy_input_count(inputs);
  return std::make_shared<row_offset_bag_op>(inputs);
}

// ---- the class with a mode ----

row_offset_bag_mode_op::row_offset_bag_mode_op(const graph::output_port_list& inputs,
                                               row_offset_bag_mode mode)
    : row_offset_bag_base(inputs, mode) {
  run_validation();
}

graph::node_ptr row_offset_bag_mode_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  check_copy_input_count(inputs);
  return std::make_shared<row_offset_bag_mode_op>(inputs, mode_);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(row_offset_bag_op, inferium::ops::row_offset_bag_op)
INFERIUM_OP_DEFAULT_FACTORY(row_offset_bag_mode_op, inferium::ops::row_offset_bag_mode_op)
