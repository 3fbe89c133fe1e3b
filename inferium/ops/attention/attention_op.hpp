#pragma once
// Attention of queries over keys and values: inputs query [batch..., L, E], key [batch..., S, E],
// value [batch..., S, Ev], then optionally a mask over query-key pairs and a scalar. The output is
// [broadcast batch..., L, Ev] of the merged element type. The class validates, infers and copies
// itself; it has no host evaluation of its own.

#include <memory>
#include <tuple>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

inline constexpr const char* skip_mask_checks_name = "unsafe";

INFERIUM_OP_DECLARE(attention_op)

class INFERIUM_API attention_op final : public op_base {
 public:
  attention_op() = default;
  attention_op(const graph::output_port_list& inputs, bool skip_mask_checks);

  INFERIUM_OP_TABLE_RECORD(attention_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(skip_mask_checks_name, &attention_op::skip_mask_checks_));
  }
  bool skip_mask_checks() const { return skip_mask_checks_; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Any number of inputs: the list's length is not compared with the current one.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  bool skip_mask_checks_ = false;
};

INFERIUM_API std::shared_ptr<attention_op> make_attention_op(const graph::output_port_list& inputs,
                                                             bool skip_mask_checks = false);

INFERIUM_API std::vector<core::partial_shape> attention_shape_infer(
    const attention_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor = empty_tensor_accessor());

}  // namespace inferium::ops
