#pragma once
// Normalisation of a data tensor [N, C, ...] over groups of channels with a per-channel scale and
// bias of length C. A graph-level description: output 0 has the data's element type and shape; no
// host evaluation.

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(group_normalization_op)

class INFERIUM_API group_normalization_op final : public op_base {
 public:
  // The operation-set form: no input, not validated, 0 groups and epsilon 0.
  group_normalization_op() = default;
  group_normalization_op(const graph::output_port& data, const graph::output_port& scale,
                         const graph::output_port& bias, std::int64_t group_count, double epsilon);

  INFERIUM_OP_TABLE_RECORD(group_normalization_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("num_groups", &group_normalization_op::group_count_, &visit_int64_attribute),
        attribute_field("epsilon", &group_normalization_op::normalization_epsilon_, &visit_double_attribute));
  }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  std::int64_t group_count() const { return group_count_; }
  double normalization_epsilon() const { return normalization_epsilon_; }

 private:
  std::int64_t group_count_ = 0;
  double normalization_epsilon_ = 0.0;
};

// The output shape (a copy of the data's) after the checks on the group count and on the scale
// and bias shapes; every failure is a check failure naming the node.
INFERIUM_API std::vector<core::partial_shape> group_normalization_shape_infer(
    const group_normalization_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<group_normalization_op> make_group_normalization_op(
    const graph::output_port& data, const graph::output_port& scale, const graph::output_port& bias,
    std::int64_t group_count, double epsilon);

}  // namespace inferium::ops
