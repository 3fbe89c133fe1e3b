#pragma once
// The third gather version: as the second, registered from a later set.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/gather/gather_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(gather_op_3)

class INFERIUM_API gather_op_3 final : public gather_op_base {
 public:
  gather_op_3() = default;
  gather_op_3(const graph::output_port& data, const graph::output_port& indices,
              const graph::output_port& axis, std::int64_t batch_dimension_count);
  INFERIUM_OP_TABLE_RECORD(gather_op_3)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("batch_dims", &gather_op_3::batch_dimension_count_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<gather_op_3> make_gather_op_3(const graph::output_port& data,
                                                           const graph::output_port& indices,
                                                           const graph::output_port& axis,
                                                           std::int64_t batch_dimension_count);

}  // namespace inferium::ops
