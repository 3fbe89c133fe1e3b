#pragma once
// The broadcasting base of the two-input operations on integer and boolean elements: the broadcast
// specification behind the node part and an output inference that refuses real element types.
// Constructors never validate; the concrete class's constructor validates last.

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(broadcast_op_base4)

class INFERIUM_API broadcast_op_base4 : public broadcasting_node {
 public:
  static const core::type_info_record& type_info() { return broadcast_op_base4_type_info(); }
  // boolean_or_integer_binary_infer.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Whether host evaluation handles input 0's element type.
  bool has_evaluate() const override { return false; }

 protected:
  // Numpy-style broadcasting, axis 0.
  broadcast_op_base4() : broadcasting_node(default_broadcast_spec) {}
  explicit broadcast_op_base4(const core::broadcast_spec& spec) : broadcasting_node(spec) {}
  broadcast_op_base4(const graph::output_port& first, const graph::output_port& second,
                     const core::broadcast_spec& spec)
      : broadcasting_node(graph::output_port_list{first, second}, spec) {}
};

// The shape of the two shift classes: the base with the shift's element-type rule
// (integer_shift_infer). It has no record of its own; the shift classes' records name
// broadcast_op_base4 as their parent.
class INFERIUM_API integer_shift_op_base : public broadcast_op_base4 {
 public:
  void validate_node() override;

 protected:
  using broadcast_op_base4::broadcast_op_base4;
};

// The merged element type of the two inputs must not be a static real type (boolean, every
// integer type and the dynamic type pass); output 0 gets it and the broadcast shape.
INFERIUM_API void boolean_or_integer_binary_infer(broadcasting_node& node);
// The merged element type must be a static integer type or dynamic (boolean and real types fail);
// output 0 gets it and the broadcast shape. Both shift operations use it.
INFERIUM_API void integer_shift_infer(broadcasting_node& node);

// The message of a real element type given to an operation of the family (also used by the
// one-input member).
extern INFERIUM_API const char* const non_real_type_message;

}  // namespace inferium::ops
