#pragma once
// The variant-flag operation whose flag is 0.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/variant_flag/variant_flag_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(variant_flag_zero)

class INFERIUM_API variant_flag_zero_op : public variant_flag_op_base {
 public:
  // The operation-set form: flag 0 until constructed over inputs.
  variant_flag_zero_op() = default;
  explicit variant_flag_zero_op(const graph::output_port& input);
  variant_flag_zero_op(const graph::output_port& first, const graph::output_port& second);

  static const core::type_info_record& type_info();
  const core::type_info_record& node_type_info() const override { return type_info(); }
  // One or two inputs; the flag comes from the class, not from the copied node.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

}  // namespace inferium::ops
