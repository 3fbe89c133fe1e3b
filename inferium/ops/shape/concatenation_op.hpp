#pragma once
// Joins any number of inputs along one axis: the inputs agree on every other axis and the output's
// length on the axis is the sum of theirs (as intervals while lengths are not known).

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(concatenation_op)

class INFERIUM_API concatenation_op final : public op_base {
 public:
  concatenation_op() = default;
  concatenation_op(const graph::output_port_list& inputs, std::int64_t axis);
  concatenation_op(const graph::node_list& inputs, std::int64_t axis);

  INFERIUM_OP_TABLE_RECORD(concatenation_op)
  void validate_node() override;
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("axis", &concatenation_op::concat_axis_, &core::visit_int64_field));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;

  std::int64_t concat_axis() const { return concat_axis_; }
  void set_concat_axis(std::int64_t axis) { concat_axis_ = axis; }
  std::int64_t concat_resolved_axis() const { return concat_resolved_axis_; }

 private:
  std::int64_t concat_axis_ = 0;
  // Kept for the callers that resolve the axis themselves; -1 after every construction.
  std::int64_t concat_resolved_axis_ = -1;
};

// The output shape: static-rank inputs merge off the axis and add on it; inputs of dynamic rank
// only widen the axis length. An empty list, an axis out of range of a static-rank input or
// shapes that do not merge are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_concatenation_shape(
    const concatenation_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<concatenation_op> make_concatenation_op(const graph::output_port_list& inputs,
                                                                     std::int64_t axis);

}  // namespace inferium::ops
