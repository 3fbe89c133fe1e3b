#pragma once
// Einstein summation: the inputs are combined as a subscript equation describes ("ab,bc->ac").
// Each input is labelled by a subscript of one-letter labels (upper and lower case differ) with
// at most one ellipsis "..." standing for a run of dimensions; labels missing from the output are
// summed over. Without "->" the output holds, in sorted order, the letters that occur exactly once
// in the whole equation, after the ellipsis when there is one.

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(einstein_summation_op)

class INFERIUM_API einstein_summation_op final : public op_base {
 public:
  einstein_summation_op() = default;
  // White space anywhere in the equation is removed before validation.
  einstein_summation_op(const graph::output_port_list& inputs, const std::string& equation);

  INFERIUM_OP_TABLE_RECORD(einstein_summation_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // f32, f64, i32 and i64 directly; f16 and bf16 through 32-bit floats.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  const std::string& equation() const { return equation_; }

 private:
  std::string equation_;
};

// The equation without its white-space characters.
INFERIUM_API std::string remove_whitespace(const std::string& text);

struct INFERIUM_API subscript_check {
  bool valid = false;
  bool has_ellipsis = false;
};
INFERIUM_API subscript_check subscript_is_valid(const std::string& subscript);

// One-letter labels and the ellipsis label "..."; any other character is a check failure.
INFERIUM_API std::vector<std::string> subscript_labels_split(const std::string& subscript);

struct INFERIUM_API summation_equation {
  std::vector<std::string> input_subscripts;
  std::string output_subscript;
};
// The input subscripts and the output subscript (the implied one when there is no arrow); an
// invalid subscript, or an ellipsis on one side only, is a check failure.
INFERIUM_API summation_equation summation_equation_parse(const std::string& equation);

// One output shape from the input shapes; every failure that concerns the inputs names the node.
INFERIUM_API std::vector<core::partial_shape> einstein_summation_infer_shape(
    const einstein_summation_op& node, const std::vector<core::partial_shape>& input_shapes);

INFERIUM_API std::shared_ptr<einstein_summation_op> make_einstein_summation_op(
    const graph::output_port_list& inputs, const std::string& equation);

}  // namespace inferium::ops
