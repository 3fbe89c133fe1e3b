#pragma once
// Tests every element for being finite (neither infinite nor NaN).
// A graph-level description: input 0 must be real (or dynamic); output 0 is boolean with input
// 0's shape. No host evaluation.

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(float_predicate_op)

class INFERIUM_API float_predicate_op final : public op_base {
 public:
  float_predicate_op() = default;
  explicit float_predicate_op(const graph::output_port& x);

  INFERIUM_OP_TABLE_RECORD(float_predicate_op)
  static auto attribute_fields() { return std::tuple<>{}; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

inline std::shared_ptr<float_predicate_op> make_float_predicate_op(const graph::output_port& x) {
  return std::make_shared<float_predicate_op>(x);
}

}  // namespace inferium::ops
