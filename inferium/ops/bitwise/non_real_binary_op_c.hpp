#pragma once
// The bitwise exclusive or of two broadcast integer or boolean inputs: the node's shape and type rules
// (a real element type is refused); it has no host evaluation.

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/bitwise/broadcast_op_base4.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(non_real_binary_op_c)

class INFERIUM_API non_real_binary_op_c final : public broadcast_op_base4 {
 public:
  // The operation-set form: numpy-style broadcasting, no inputs, not validated.
  non_real_binary_op_c() = default;
  non_real_binary_op_c(const graph::output_port& first, const graph::output_port& second,
                       const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(non_real_binary_op_c)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("auto_broadcast", &non_real_binary_op_c::spec_));
  }

  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

inline std::shared_ptr<non_real_binary_op_c> make_non_real_binary_op_c(
    const graph::output_port& first, const graph::output_port& second,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<non_real_binary_op_c>(first, second, spec);
}

}  // namespace inferium::ops
