#pragma once
// Reading and writing state variables: values that live across evaluations. The first versions
// name their variable by an id text (the reader declares it from its input; the writer finds it
// among the readers upstream), the later versions hold the variable itself. During host
// evaluation the current values live in the evaluation context's state-value map, so a write in
// one evaluation is seen by reads in later ones.

#include <memory>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/framework/op_accessors.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(variable_write_base)
INFERIUM_OP_DECLARE_BASE(variable_read_base)
INFERIUM_OP_DECLARE(variable_write_op_v3)
INFERIUM_OP_DECLARE(variable_write_op_v6)
INFERIUM_OP_DECLARE(variable_read_op_v3)
INFERIUM_OP_DECLARE(variable_read_op_v6)

// The value of one variable in an evaluation context: the held tensor and whether it was reset
// (then readers start again from their initial value).
struct INFERIUM_API variable_value final : graph::state_value {
  bool reset = true;
  core::tensor_handle value;
};

// The state-value map of an evaluation context; a context without one is a check failure naming
// the node.
INFERIUM_API graph::state_value_map& variable_values_of(const graph::node_base& node,
                                                        const core::property_map& context);

class INFERIUM_API variable_write_op_v3 final : public op_base, public variable_holder_with_id_part {
 public:
  variable_write_op_v3() = default;
  variable_write_op_v3(const graph::output_port& value, const std::string& variable_id);
  INFERIUM_OP_TABLE_RECORD(variable_write_op_v3)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;
  // The evaluation takes every element type: it copies bytes.
  bool has_evaluate() const override { return true; }
};

class INFERIUM_API variable_write_op_v6 final : public op_base, public variable_holder_part {
 public:
  variable_write_op_v6() = default;
  variable_write_op_v6(const graph::output_port& value, std::shared_ptr<graph::state_variable> variable);
  INFERIUM_OP_TABLE_RECORD(variable_write_op_v6)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;
  // The evaluation takes every element type: it copies bytes.
  bool has_evaluate() const override { return true; }
};

class INFERIUM_API variable_read_op_v3 final : public op_base, public variable_holder_with_id_part {
 public:
  variable_read_op_v3() = default;
  variable_read_op_v3(const graph::output_port& declaration, const std::string& variable_id);
  INFERIUM_OP_TABLE_RECORD(variable_read_op_v3)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
};

class INFERIUM_API variable_read_op_v6 final : public op_base, public variable_holder_part {
 public:
  variable_read_op_v6() = default;
  variable_read_op_v6(const graph::output_port& initial_value,
                      std::shared_ptr<graph::state_variable> variable);
  explicit variable_read_op_v6(std::shared_ptr<graph::state_variable> variable);
  INFERIUM_OP_TABLE_RECORD(variable_read_op_v6)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host_with_context(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                     const core::property_map& context) const override;
  // The evaluation takes every element type: it copies bytes.
  bool has_evaluate() const override { return true; }
};

}  // namespace inferium::ops
