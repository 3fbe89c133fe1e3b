#pragma once
// A stack of square matrices [..., n, n] (the matrix inverse; the flag asks for the inverse of the
// conjugate transpose, the transpose for real matrices).
// A graph-level description: output 0 has the input's real element type and shape. No host
// evaluation.

#include <memory>
#include <tuple>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(batched_square_matrix_op)

class INFERIUM_API batched_square_matrix_op final : public op_base {
 public:
  batched_square_matrix_op() = default;
  batched_square_matrix_op(const graph::output_port& x, bool flag);

  INFERIUM_OP_TABLE_RECORD(batched_square_matrix_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("adjoint", &batched_square_matrix_op::flag_, &visit_bool_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool flag() const { return flag_; }

 private:
  bool flag_ = false;
};

// One input shape of rank at least 2 whose last two static dimensions are equal; the result is a
// copy of it. Failures are check failures naming the node.
INFERIUM_API core::partial_shape square_matrix_output_shape(const graph::node_base& node,
                                                            const std::vector<core::partial_shape>& shapes);

inline std::shared_ptr<batched_square_matrix_op> make_batched_square_matrix_op(const graph::output_port& x,
                                                                               bool flag) {
  return std::make_shared<batched_square_matrix_op>(x, flag);
}

}  // namespace inferium::ops
