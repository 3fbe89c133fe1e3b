#pragma once
// The Gaussian error linear activation in its first form, without attributes. The output has the
// input's element type and shape; a static element type that is not real is a check failure
// naming the node. This form has no host evaluation; the later form with an approximation mode
// (gaussian_error_linear_op_v7) evaluates on the host.

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(gaussian_error_linear_op_v2)

class INFERIUM_API gaussian_error_linear_op_v2 final : public unary_op_base {
 public:
  // The operation-set form: no input, not validated.
  gaussian_error_linear_op_v2() = default;
  explicit gaussian_error_linear_op_v2(const graph::output_port& input);

  INFERIUM_OP_TABLE_RECORD(gaussian_error_linear_op_v2)
  static auto attribute_fields() { return std::tuple<>{}; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Exactly one new input; any other count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

inline std::shared_ptr<gaussian_error_linear_op_v2> make_gaussian_error_linear_op_v2(
    const graph::output_port& input) {
  return std::make_shared<gaussian_error_linear_op_v2>(input);
}

// The validation of both versions: input 0's static element type must be real; output 0 gets it
// and input 0's partial shape.
INFERIUM_API void gaussian_error_linear_validate(graph::node_base& node);
// The copy of either version takes exactly one new input; any other count is a general error.
INFERIUM_API void gaussian_error_linear_check_copy_inputs(const graph::output_port_list& inputs);

}  // namespace inferium::ops
