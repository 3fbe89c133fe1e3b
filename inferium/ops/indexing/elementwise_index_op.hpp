#pragma once
// For every element of a data tensor, one integer of a chosen index type (i32 or i64) computed
// against a 1-D second tensor (bucket boundaries); the output has the data's shape. A flag
// chooses which side of a boundary an equal value falls on. No host evaluation here.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(elementwise_index_op)

class INFERIUM_API elementwise_index_op final : public op_base {
 public:
  elementwise_index_op() = default;
  elementwise_index_op(const graph::output_port& data, const graph::output_port& boundaries,
                       core::element_type output_type, bool flag);
  INFERIUM_OP_TABLE_RECORD(elementwise_index_op)
  core::element_type output_type() const { return output_type_; }
  bool flag() const { return flag_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  core::element_type output_type_ = core::element_type_undefined;
  bool flag_ = true;
};

INFERIUM_API std::vector<core::partial_shape> elementwise_index_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<elementwise_index_op> make_elementwise_index_op(
    const graph::output_port& data, const graph::output_port& boundaries, core::element_type output_type,
    bool flag);

}  // namespace inferium::ops
