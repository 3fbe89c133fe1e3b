#pragma once
// A one-input operation with one float parameter for inputs of rank 2 to 4: a static rank outside
// 2..4 is a check failure naming the node; output 0 gets input 0's element type and shape. No host
// evaluation. Not a member of any operation set (its name there is not settled).

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(rank_limited_unary_op)

class INFERIUM_API rank_limited_unary_op final : public unary_op_base {
 public:
  // Scale 1.
  rank_limited_unary_op() = default;
  rank_limited_unary_op(const graph::output_port& x, float scale_value);

  INFERIUM_OP_TABLE_RECORD(rank_limited_unary_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("bias", &rank_limited_unary_op::scale_value_, &visit_float_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Exactly one new input; any other count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  float scale_value() const { return scale_value_; }

 private:
  float scale_value_ = 1.0f;
};

inline std::shared_ptr<rank_limited_unary_op> make_rank_limited_unary_op(const graph::output_port& x,
                                                                         float scale_value) {
  return std::make_shared<rank_limited_unary_op>(x, scale_value);
}

}  // namespace inferium::ops
