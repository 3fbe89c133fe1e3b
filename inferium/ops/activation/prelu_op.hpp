#pragma once
// The parametric rectifier: data where it is not negative, data * slope where it is. A
// one-dimensional slope as long as the data's channel axis (axis 1, or 0 for one-dimensional data)
// applies per channel; any other slope broadcasts numpy-style and must keep the data's shape. The
// output has the data's element type and shape; f32 and i8 evaluate directly, the 16-bit floats
// through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(prelu_op)

class INFERIUM_API prelu_op final : public op_base {
 public:
  prelu_op() = default;
  prelu_op(const graph::output_port& data, const graph::output_port& slope);

  INFERIUM_OP_TABLE_RECORD(prelu_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

inline std::shared_ptr<prelu_op> make_prelu_op(const graph::output_port& data,
                                               const graph::output_port& slope) {
  return std::make_shared<prelu_op>(data, slope);
}

}  // namespace inferium::ops
