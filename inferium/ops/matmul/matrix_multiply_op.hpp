#pragma once
// The matrix product of two tensors: the last two axes of each operand are the matrix axes, the
// axes before them batch axes aligned from the right and broadcast against each other; a rank-1
// operand is a vector. Either operand can have its last two axes exchanged first.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(matrix_multiply_op)

inline constexpr const char* transpose_first_attribute_name = "transpose_a";
inline constexpr const char* transpose_second_attribute_name = "transpose_b";

class INFERIUM_API matrix_multiply_op final : public op_base {
 public:
  // The operation-set form: no inputs, both flags clear, not validated.
  matrix_multiply_op() = default;
  matrix_multiply_op(const graph::output_port& first, const graph::output_port& second,
                     bool transpose_first = false, bool transpose_second = false);
  INFERIUM_OP_TABLE_RECORD(matrix_multiply_op)

  bool transpose_first() const { return transpose_first_; }
  bool transpose_second() const { return transpose_second_; }
  void set_transpose_first(bool v) { transpose_first_ = v; }
  void set_transpose_second(bool v) { transpose_second_ = v; }

  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(transpose_first_attribute_name, &matrix_multiply_op::transpose_first_),
        attribute_field(transpose_second_attribute_name, &matrix_multiply_op::transpose_second_));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Merged element type; the shape from matrix_multiply_shape_infer.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // f32, i32, u32, i64 and u64 run the reference kernel; the 16-bit floats go through f32.
  bool has_evaluate() const override;
  // Two input tensors and one output tensor are required (false otherwise).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  bool transpose_first_ = false;
  bool transpose_second_ = false;
};

// The output shape (one entry) for the two input shapes; failures name the node.
INFERIUM_API std::vector<core::partial_shape> matrix_multiply_shape_infer(
    const matrix_multiply_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<matrix_multiply_op> make_matrix_multiply_op(const graph::output_port& first,
                                                                         const graph::output_port& second,
                                                                         bool transpose_first = false,
                                                                         bool transpose_second = false);

}  // namespace inferium::ops
