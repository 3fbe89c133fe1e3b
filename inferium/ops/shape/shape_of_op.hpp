#pragma once
// The shape of the input as signed 64-bit values.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/shape/shape_of_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(shape_of_op)

// Fixed signed 64-bit output.
class INFERIUM_API shape_of_op final : public shape_of_op_base {
 public:
  static constexpr core::element_type output_type = core::element_type_i64;
  shape_of_op() = default;
  explicit shape_of_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(shape_of_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<shape_of_op> make_shape_of_op(const graph::output_port& data);

}  // namespace inferium::ops
