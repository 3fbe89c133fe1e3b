#pragma once
// Running sums of input 0 along the axis given by input 1 (i32 or i64; a negative axis counts from
// the end). Exclusive sums leave out the element itself; reverse sums run from the end of the
// axis. The output has the data's type and shape; f32 evaluates on the host, in single precision
// in the walking order.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(cumulative_sum_op)

class INFERIUM_API cumulative_sum_op final : public op_base {
 public:
  cumulative_sum_op() = default;
  cumulative_sum_op(const graph::output_port& data, const graph::output_port& axis, bool exclusive,
                    bool reverse);
  // The axis input is a new scalar constant 0.
  cumulative_sum_op(const graph::output_port& data, bool exclusive, bool reverse);

  INFERIUM_OP_TABLE_RECORD(cumulative_sum_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool exclusive() const { return exclusive_; }
  bool reverse() const { return reverse_; }

  static auto attribute_fields() {
    return std::make_tuple(attribute_field("exclusive", &cumulative_sum_op::exclusive_),
                           attribute_field("reverse", &cumulative_sum_op::reverse_));
  }

 private:
  bool exclusive_ = false;
  bool reverse_ = false;
};

// The f32 running sums of `data` (shape `shape`) along `axis`, which must lie in [-rank, rank).
INFERIUM_API void cumulative_sum_f32_kernel(const float* data, std::int64_t axis, float* out,
                                            const core::static_shape& shape, bool exclusive, bool reverse);

}  // namespace inferium::ops
