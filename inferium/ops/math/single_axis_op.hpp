#pragma once
// An operation along one axis of its input (the logarithm of the normalised exponential along
// `axis`). A graph-level description: the axis must lie in [-rank, rank - 1] for a static rank;
// output 0 has the input's element type and shape. No host evaluation.

#include <cstdint>
#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(single_axis_op)

class INFERIUM_API single_axis_op final : public op_base {
 public:
  // The operation-set form: axis 1.
  single_axis_op() = default;
  single_axis_op(const graph::output_port& x, std::int64_t axis);

  INFERIUM_OP_TABLE_RECORD(single_axis_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("axis", &single_axis_op::axis_, &visit_int64_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  std::int64_t axis() const { return axis_; }

 private:
  std::int64_t axis_ = 1;
};

inline std::shared_ptr<single_axis_op> make_single_axis_op(const graph::output_port& x, std::int64_t axis) {
  return std::make_shared<single_axis_op>(x, axis);
}

}  // namespace inferium::ops
