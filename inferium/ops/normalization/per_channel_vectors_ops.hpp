#pragma once
// A data tensor of rank 2 or more with four per-channel vectors (one value per entry of axis 1)
// and a non-negative epsilon; the output has the data's type and shape. The first version takes
// the data as its third input, the later one as its first. Shape and type rules only.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(per_channel_vectors_op_v1)
INFERIUM_OP_DECLARE(per_channel_vectors_op_v5)

// Shared by both versions: the epsilon, its visit and validation over the data's input position.
class INFERIUM_API per_channel_vectors_op_common : public op_base {
 public:
  double epsilon() const { return epsilon_; }
  bool visit_attributes(core::attribute_visitor& visitor) override;

 protected:
  per_channel_vectors_op_common() = default;
  per_channel_vectors_op_common(const graph::output_port_list& inputs, double epsilon)
      : op_base(inputs), epsilon_(epsilon) {}
  // `data` is the data's input position; the vectors are the other four, in input order.
  void validate_with_data_at(std::uint64_t data);

  double epsilon_ = 0.0;
};

class INFERIUM_API per_channel_vectors_op_v1 final : public per_channel_vectors_op_common {
 public:
  per_channel_vectors_op_v1() = default;
  // Input order: a, b, data, c, d.
  per_channel_vectors_op_v1(const graph::output_port& data, const graph::output_port& a,
                            const graph::output_port& b, const graph::output_port& c,
                            const graph::output_port& d, double epsilon);
  INFERIUM_OP_TABLE_RECORD(per_channel_vectors_op_v1)
  void validate_node() override { validate_with_data_at(2); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API per_channel_vectors_op_v5 final : public per_channel_vectors_op_common {
 public:
  per_channel_vectors_op_v5() = default;
  // Input order: data, a, b, c, d.
  per_channel_vectors_op_v5(const graph::output_port& data, const graph::output_port& a,
                            const graph::output_port& b, const graph::output_port& c,
                            const graph::output_port& d, double epsilon);
  INFERIUM_OP_TABLE_RECORD(per_channel_vectors_op_v5)
  void validate_node() override { validate_with_data_at(0); }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// Shapes in the order data, a, b, c, d.
INFERIUM_API core::partial_shape per_channel_vectors_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);
// Shapes in the first version's input order.
INFERIUM_API core::partial_shape per_channel_vectors_infer_shape_v1_order(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
