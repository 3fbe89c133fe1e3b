#pragma once
// Declares, for two inputs, outputs of one common element type (each with its own input's shape):
// the type both have to be converted to before an element-wise operation combines them. No
// arithmetic and no host evaluation: its work is the element-type rule, run at validation. The
// unsafe flag accepts lossy combinations, the scalar-aware flag lets a rank-0 input yield to the
// other's type, and the wide-integer type is used when the unsafe rule meets an unsigned integer
// wider than 32 bits.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(common_type_promotion_op)

class INFERIUM_API common_type_promotion_op final : public op_base {
 public:
  common_type_promotion_op() = default;
  common_type_promotion_op(const graph::output_port& first, const graph::output_port& second, bool unsafe,
                           bool scalar_aware, core::element_type wide_integer_type = core::element_type_f32);

  INFERIUM_OP_TABLE_RECORD(common_type_promotion_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;

  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("promote_unsafe", &common_type_promotion_op::unsafe_),
        attribute_field("pytorch_scalar_promotion", &common_type_promotion_op::scalar_aware_),
        attribute_field("u64_integer_promotion_target", &common_type_promotion_op::wide_type_,
                        &visit_element_type_attribute));
  }

 private:
  bool unsafe_ = false;
  bool scalar_aware_ = false;
  core::element_type wide_type_ = core::element_type_f32;
};

// The common element type of the node's two inputs under its flags; a combination the rule does
// not accept is a check failure naming the node.
INFERIUM_API core::element_type common_element_type(const graph::node_base& node, bool unsafe,
                                                    bool scalar_aware, core::element_type wide_integer_type);

}  // namespace inferium::ops
