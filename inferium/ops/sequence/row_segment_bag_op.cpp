#include "inferium/ops/sequence/row_segment_bag_op.hpp"

#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/row_bag_kernel.hpp"
#include "inferium/ops/sequence/row_offset_bag_ops.hpp"

namespace inferium::ops {

namespace {

bool signed_index_type(core::element_type t) {
  return t == core::element_type_i32 || t == core::element_type_i64;
}

bool rank_one_compatible(const core::partial_shape& s) {
  return core::dimension_compatible(core::partial_shape_rank(s), core::dimension_from_length(1));
}

}  // namespace

row_segment_bag_op::row_segment_bag_op(const graph::output_port_list& inputs) : op_base(inputs) {
  run_validation();
}

std::vector<core::partial_shape> row_segment_bag_infer_shape(const row_segment_bag_op& node,
                                                             const std::vector<core::partial_shape>& s,
                                                             const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, s.size() >= 4 && s.size() <= 6, "segment row bags take 4 to 6 input shapes, not ",
                      s.size());
  INFERIUM_NODE_CHECK(node, rank_one_compatible(s[1]), "the indices must be 1-D, not ",
                      core::partial_shape_to_text(s[1]));
  INFERIUM_NODE_CHECK(node, rank_one_compatible(s[2]), "the segment identifiers must be 1-D, not ",
                      core::partial_shape_to_text(s[2]));
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[1], s[2]), "indices ",
                      core::partial_shape_to_text(s[1]), " and segment identifiers ",
                      core::partial_shape_to_text(s[2]), " differ in length");
  INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[3], core::partial_shape_make_empty()),
                      "the segment count must be a scalar, not ", core::partial_shape_to_text(s[3]));
  if (s.size() >= 5) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_compatible(s[4], core::partial_shape_make_empty()),
                        "the default index must be a scalar, not ", core::partial_shape_to_text(s[4]));
  }
  if (s.size() == 6) {
    INFERIUM_NODE_CHECK(node, rank_one_compatible(s[5]) && core::partial_shape_compatible(s[1], s[5]),
                        "weights ", core::partial_shape_to_text(s[5]), " do not match indices ",
                        core::partial_shape_to_text(s[1]));
  }
  core::partial_shape out = s[0];
  if (core::partial_shape_rank_is_static(out)) {
    INFERIUM_NODE_CHECK(node, core::partial_shape_static_rank(out) >= 1,
                        "the table must have rank 1 or more");
    const std::optional<core::partial_shape> count = input_constant_as_partial_shape(node, 3, accessor);
    if (count && core::partial_shape_rank_is_static(*count) && core::partial_shape_static_rank(*count) >= 1) {
      core::partial_shape_at_mutable(out, 0) = core::partial_shape_at(*count, 0);
    } else {
      core::partial_shape_at_mutable(out, 0) = core::dimension();
    }
  }
  return {out};
}

void row_segment_bag_op::validate_node() {
  const std::uint64_t n = input_count();
  INFERIUM_NODE_CHECK(*this, n >= 4 && n <= 6, "segment row bags take 4 to 6 inputs, not ", n);
  const core::element_type t1 = input_element_type(1), t2 = input_element_type(2), t3 = input_element_type(3);
  INFERIUM_NODE_CHECK(*this, signed_index_type(t2), "segment identifiers must be i32 or i64, not ", t2);
  INFERIUM_NODE_CHECK(*this, signed_index_type(t1), "indices must be i32 or i64, not ", t1);
  INFERIUM_NODE_CHECK(*this, signed_index_type(t3), "the segment count must be i32 or i64, not ", t3);
  INFERIUM_NODE_CHECK(*this, core::element_type_compatible(t1, t2), "indices of type ", t1,
                      " and segment identifiers of type ", t2, " differ");
  INFERIUM_NODE_CHECK(*this, core::element_type_compatible(t2, t3), "segment identifiers of type ", t2,
                      " and a segment count of type ", t3, " differ");
  if (n > 4) {
    const core::element_type t4 = input_element_type(4);
    INFERIUM_NODE_CHECK(*this, signed_index_type(t4) && core::element_type_compatible(t4, t1),
                        "the default index of type ", t4, " does not match indices of type ", t1);
  }
  if (n == 6) {
    INFERIUM_NODE_CHECK(*this, core::element_type_compatible(input_element_type(5), input_element_type(0)),
                        "weights of type ", input_element_type(5), " do not match a table of type ",
                        input_element_type(0));
  }
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < n; ++i) shapes.push_back(input_partial_shape(i));
  const core::partial_shape out = row_segment_bag_infer_shape(*this, shapes, empty_tensor_accessor())[0];
  if (!core::partial_shape_rank_is_static(out) ||
      core::dimension_is_dynamic(core::partial_shape_at(out, 0))) {
    set_input_flag_a(3, true);
  }
  set_output_type(0, input_element_type(0), out);
}

bool row_segment_bag_op::visit_attributes(core::attribute_visitor&) { return true; }

bool row_segment_bag_op::has_evaluate() const {
  return input_count() >= 4 && row_bag_table_type_evaluated(input_element_type(0));
}

bool row_segment_bag_op::evaluate_on_host(graph::tensor_list& outputs,
                                          const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "row bags have one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() >= 4 && inputs.size() <= 6, "segment row bags take 4 to 6 input tensors, not ",
                 inputs.size());
  const std::vector<std::int64_t> indices = index_values_of(inputs[1], "indices");
  const std::vector<std::int64_t> segments = index_values_of(inputs[2], "segment identifiers");
  const std::vector<std::int64_t> count = index_values_of(inputs[3], "segment count");
  INFERIUM_CHECK(count.size() == 1, "the segment count must hold one value, not ", count.size());
  INFERIUM_CHECK(count[0] >= 0, "the segment count must not be negative, not ", count[0]);
  INFERIUM_CHECK(segments.size() == indices.size(), "there are ", segments.size(),
                 " segment identifiers for ", indices.size(), " indices");
  const bool weighted = inputs.size() == 6;
  INFERIUM_CHECK(!weighted || core::tensor_handle_element_count(inputs[5]) == indices.size(), "there are ",
                 core::tensor_handle_element_count(inputs[5]), " weights for ", indices.size(), " indices");
  row_bag_plan plan;
  plan.bags.resize(static_cast<std::size_t>(count[0]));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    INFERIUM_CHECK(segments[i] >= 0 && segments[i] < count[0], "the segment identifier ", segments[i],
                   " is outside the ", count[0], " segments");
    plan.bags[static_cast<std::size_t>(segments[i])].push_back(
        {indices[i], weighted ? static_cast<std::int64_t>(i) : -1});
  }
  if (inputs.size() >= 5) plan.default_row = row_bag_default_row(inputs[4]);
  if (row_bag_evaluate(plan, inputs[0], weighted ? &inputs[5] : nullptr, outputs[0])) return true;
  return evaluate_with_promoted_types(*this, outputs, inputs);
}

graph::node_ptr row_segment_bag_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  INFERIUM_CHECK(inputs.size() >= 4 && inputs.size() <= 6, "segment row bags take 4 to 6 inputs");
  return std::make_shared<row_segment_bag_op>(inputs);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(row_segment_bag_op, inferium::ops::row_segment_bag_op)
