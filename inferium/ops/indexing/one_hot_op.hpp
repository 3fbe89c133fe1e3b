#pragma once
// One-hot encoding: for every index of input 0 (i32 or i64) a vector of `depth` (input 1, a
// scalar) elements along a new axis, holding the on value (input 2) at the index and the off value
// (input 3) everywhere else; indices outside [0, depth) give only off values. The output has the
// on value's element type; its layout is the index dimensions before the axis, then depth, then the
// rest. A negative axis counts from the end of the output rank and is stored normalised.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(one_hot_op)

class INFERIUM_API one_hot_op final : public op_base {
 public:
  one_hot_op() = default;
  one_hot_op(const graph::output_port& indices, const graph::output_port& depth,
             const graph::output_port& on_value, const graph::output_port& off_value, std::int64_t axis);

  INFERIUM_OP_TABLE_RECORD(one_hot_op)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  std::int64_t axis() const { return axis_; }
  // Stores the axis and normalises it at once.
  void set_axis(std::int64_t axis);
  // A negative axis becomes axis + rank + 1 when input 0's rank is static (an axis outside the
  // output rank is a check failure); otherwise it stays.
  void normalize_axis();

 private:
  std::int64_t axis_ = 0;
};

inline std::shared_ptr<one_hot_op> make_one_hot_op(const graph::output_port& indices,
                                                   const graph::output_port& depth,
                                                   const graph::output_port& on_value,
                                                   const graph::output_port& off_value, std::int64_t axis) {
  return std::make_shared<one_hot_op>(indices, depth, on_value, off_value, axis);
}

// The output shape from the four input shapes; the depth comes from the accessor, a constant
// source or the depth input's bounds, else it is fully dynamic.
INFERIUM_API core::partial_shape one_hot_shape_infer(const one_hot_op& node,
                                                     const std::vector<core::partial_shape>& shapes,
                                                     const tensor_accessor& accessor);

// The values of input `port` as a static shape of non-negative lengths: from the accessor, a
// constant source or the input's value bounds, in that order; none when no source has them. A
// negative value is a check failure naming the node.
INFERIUM_API std::optional<core::partial_shape> input_values_as_non_negative_shape(
    const graph::node_base& node, std::uint64_t port, const tensor_accessor& accessor);

// `count` elements of `data` as non-negative 64-bit values (floats are tested against 0, then
// truncated); a value below 0 is a check failure naming the node, an unsupported type a general
// error naming it.
INFERIUM_API std::vector<std::int64_t> non_negative_values_from_data(core::element_type type,
                                                                     const void* data, std::uint64_t count,
                                                                     const graph::node_base& node);

}  // namespace inferium::ops
