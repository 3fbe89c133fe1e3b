#pragma once
// A one-input operation that carries one 64-bit float parameter and has no host evaluation: its
// output repeats the input's element type (any type, boolean and string included) and partial
// shape, and the parameter is only stored, visited and copied.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(unary_real_parameter_op)

inline constexpr const char* unary_real_parameter_attribute_name = "alpha";

class INFERIUM_API unary_real_parameter_op final : public unary_op_base {
 public:
  // The operation-set form: parameter 0, no input, not validated.
  unary_real_parameter_op() = default;
  unary_real_parameter_op(const graph::output_port& input, double parameter);

  INFERIUM_OP_TABLE_RECORD(unary_real_parameter_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(unary_real_parameter_attribute_name,
                                           &unary_real_parameter_op::parameter_, &visit_double_attribute));
  }

  double parameter() const { return parameter_; }

  // One output with input 0's element type and partial shape; nothing is rejected.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  double parameter_ = 0.0;
};

inline std::shared_ptr<unary_real_parameter_op> make_unary_real_parameter_op(const graph::output_port& input,
                                                                             double parameter) {
  return std::make_shared<unary_real_parameter_op>(input, parameter);
}

}  // namespace inferium::ops
