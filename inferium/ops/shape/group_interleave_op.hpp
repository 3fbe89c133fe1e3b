#pragma once
// Interleaving the groups of one axis: the axis of length n is seen as `group` blocks of n / group
// positions, and position k of block g moves to position k * group + g. Every other axis stays; the
// output has the input's element type and shape.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(group_interleave_op)

class INFERIUM_API group_interleave_op final : public op_base {
 public:
  group_interleave_op() = default;
  group_interleave_op(const graph::output_port& data, std::int64_t axis, std::int64_t group);

  INFERIUM_OP_TABLE_RECORD(group_interleave_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("axis", &group_interleave_op::axis_, &core::visit_int64_field),
                           attribute_field("group", &group_interleave_op::group_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Moves whole elements; data whose elements are not whole bytes (packed types, text) is not
  // evaluated (false). An axis length that is not a multiple of `group` is a check failure naming
  // the node.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  std::int64_t axis() const { return axis_; }
  std::int64_t group() const { return group_; }

 private:
  std::int64_t axis_ = 1;
  std::int64_t group_ = 1;
};

// The output shape (one) from the input shape; failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> group_interleave_shape_infer(
    const group_interleave_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<group_interleave_op> make_group_interleave_op(const graph::output_port& data,
                                                                           std::int64_t axis,
                                                                           std::int64_t group);

}  // namespace inferium::ops
