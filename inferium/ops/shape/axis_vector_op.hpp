#pragma once
// Reversing the leading part of the rows of a tensor: input 1 is a vector of lengths that runs
// along `vector_axis` of input 0, and each entry tells how much of the row along `second_axis`
// is reversed. The output has the data's element type and shape (the dimension at the vector axis
// narrowed by the vector's length). The class has no host evaluation.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(axis_vector_op)

class INFERIUM_API axis_vector_op final : public op_base {
 public:
  axis_vector_op() = default;
  axis_vector_op(const graph::output_port& data, const graph::output_port& vector, std::int64_t vector_axis,
                 std::int64_t second_axis);

  INFERIUM_OP_TABLE_RECORD(axis_vector_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("batch_axis", &axis_vector_op::vector_axis_, &core::visit_int64_field),
        attribute_field("seq_axis", &axis_vector_op::second_axis_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  std::int64_t vector_axis() const { return vector_axis_; }
  std::int64_t second_axis() const { return second_axis_; }
  // `second_axis` in [0, rank) as of the last validation with a static data rank (0 before).
  std::int64_t second_axis_normalized() const { return second_axis_normalized_; }
  // `vector_axis` checked against input 0's rank, which must be static.
  std::int64_t normalized_vector_axis() const;

 private:
  std::int64_t vector_axis_ = 0;
  std::int64_t second_axis_ = 1;
  std::int64_t second_axis_normalized_ = 0;
};

// The output shape (one) from the two input shapes; failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> axis_vector_shape_infer(
    const axis_vector_op& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<axis_vector_op> make_axis_vector_op(const graph::output_port& data,
                                                                 const graph::output_port& vector,
                                                                 std::int64_t vector_axis,
                                                                 std::int64_t second_axis);

}  // namespace inferium::ops
