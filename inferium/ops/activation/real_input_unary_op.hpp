#pragma once
// A one-input operation on real elements without attributes: input 0's static element type must
// be real; output 0 gets it and input 0's shape. No host evaluation. Not a member of any
// operation set (its name there is not settled).

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(real_input_unary_op)

class INFERIUM_API real_input_unary_op final : public unary_op_base {
 public:
  real_input_unary_op() = default;
  explicit real_input_unary_op(const graph::output_port& x);

  INFERIUM_OP_TABLE_RECORD(real_input_unary_op)
  static auto attribute_fields() { return std::tuple<>{}; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  // Exactly one new input; any other count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

inline std::shared_ptr<real_input_unary_op> make_real_input_unary_op(const graph::output_port& x) {
  return std::make_shared<real_input_unary_op>(x);
}

}  // namespace inferium::ops
