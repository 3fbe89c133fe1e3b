#pragma once
// The abstract bases of the element-wise operations: one input (output = the input's type and
// shape), two broadcasting arithmetic inputs (output = the merged input type), two broadcasting
// inputs of one type compared (boolean output), and two broadcasting boolean inputs (boolean
// output). Each base has its own type record, the parent of its derived classes' records, so that
// family membership is a type-record cast. The constructors never validate: the concrete class's
// constructor ends with validation, so its own output inference runs last.

#include <cstdint>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(unary_op_base)
INFERIUM_OP_DECLARE_BASE(arithmetic_binary_op_base)
INFERIUM_OP_DECLARE_BASE(comparison_binary_op_base)
INFERIUM_OP_DECLARE_BASE(logical_binary_op_base)

class INFERIUM_API unary_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return unary_op_base_type_info(); }
  void validate_node() override;

 protected:
  unary_op_base() = default;
  explicit unary_op_base(const graph::output_port& input);
};

// Boolean and string inputs are check failures naming the node; output 0 gets input 0's type and
// shape (a dynamic type passes).
INFERIUM_API void unary_op_base_infer_outputs(graph::node_base& node);

class INFERIUM_API arithmetic_binary_op_base : public broadcasting_node {
 public:
  static const core::type_info_record& type_info() { return arithmetic_binary_op_base_type_info(); }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Both need exactly one output tensor (check failure otherwise). The bounds come from evaluating
  // the operation on every combination of its inputs' bounds (the minimum and the maximum over
  // them); the bound not asked for goes to a scratch tensor.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  // An output element keeps the value symbol of input 0's element at the same position where the
  // operation, with input 1 known exactly, leaves input 0 unchanged (adding 0, multiplying by 1);
  // every other element has none. False when input 1 is not known exactly in the operation's
  // element type, input 0's shape is not the output's static shape, or input 0 has no symbols.
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  // Whether host evaluation handles the element type of input 0.
  bool has_evaluate() const override { return false; }

 protected:
  explicit arithmetic_binary_op_base(const core::broadcast_spec& spec) : broadcasting_node(spec) {}
  arithmetic_binary_op_base(const graph::output_port& first, const graph::output_port& second,
                            const core::broadcast_spec& spec)
      : broadcasting_node(graph::output_port_list{first, second}, spec) {}
};

// Merged type and broadcast shape; a static boolean or string merged type is a check failure.
INFERIUM_API void arithmetic_binary_infer_outputs(arithmetic_binary_op_base& node);

class INFERIUM_API comparison_binary_op_base : public broadcasting_node {
 public:
  static const core::type_info_record& type_info() { return comparison_binary_op_base_type_info(); }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool has_evaluate() const override { return false; }

 protected:
  explicit comparison_binary_op_base(const core::broadcast_spec& spec) : broadcasting_node(spec) {}
  comparison_binary_op_base(const graph::output_port& first, const graph::output_port& second,
                            const core::broadcast_spec& spec)
      : broadcasting_node(graph::output_port_list{first, second}, spec) {}
};

// Boolean output of the broadcast shape; the input types only have to agree.
INFERIUM_API void comparison_binary_infer_outputs(comparison_binary_op_base& node);

class INFERIUM_API logical_binary_op_base : public broadcasting_node {
 public:
  static const core::type_info_record& type_info() { return logical_binary_op_base_type_info(); }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool has_evaluate() const override { return false; }

 protected:
  // The default specification without any argument.
  logical_binary_op_base() : broadcasting_node(default_broadcast_spec) {}
  explicit logical_binary_op_base(const core::broadcast_spec& spec) : broadcasting_node(spec) {}
  logical_binary_op_base(const graph::output_port& first, const graph::output_port& second,
                         const core::broadcast_spec& spec)
      : broadcasting_node(graph::output_port_list{first, second}, spec) {}
};

// Boolean output of the broadcast shape; a static merged type other than boolean is a check
// failure.
INFERIUM_API void logical_binary_infer_outputs(logical_binary_op_base& node);

// The first steps of every two-input host evaluation: exactly one output tensor and two input
// tensors (check failures otherwise); false, with nothing written, for a broadcast kind the
// kernels do not know; then the output gets the broadcast shape of the two input tensors.
INFERIUM_API bool prepare_binary_evaluation(const broadcasting_node& node, graph::tensor_list& outputs,
                                            const graph::tensor_list& inputs);

}  // namespace inferium::ops
