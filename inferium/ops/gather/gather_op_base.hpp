#pragma once
// Gather: slices of the data (input 0) picked along one axis (input 2, a scalar or one-element
// list) by a tensor of indices (input 1), optionally per batch: the first `batch_dimension_count`
// dimensions of data and indices are shared and the gather runs once per batch position. The
// output is data dimensions [0, axis), indices dimensions [batch, rank), data dimensions after the
// axis. Three registered versions over one base: the first always has batch count 0 and checks
// no index types; the later two take a batch count and require integer indices and axis.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(gather_op_base)

// Largest signed 64-bit value: what gather_axis_if_constant answers for an axis that is not known.
inline constexpr std::int64_t gather_unknown_axis = std::numeric_limits<std::int64_t>::max();

class INFERIUM_API gather_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(gather_op_base)
  void validate_node() override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;

  std::int64_t batch_dimension_count() const { return batch_dimension_count_; }
  void set_batch_dimension_count(std::int64_t count) { batch_dimension_count_ = count; }
  // The first value of the constant axis input, made non-negative against a static data rank; a
  // non-constant axis input is a check failure.
  std::int64_t gather_axis_value() const;
  // The axis when input 2 is a constant, else gather_unknown_axis.
  std::int64_t gather_axis_if_constant() const;
  // The batch count made non-negative against a static indices rank (kept negative otherwise).
  std::int64_t gather_normalized_batch_count() const;

 protected:
  gather_op_base() = default;
  gather_op_base(const graph::output_port& data, const graph::output_port& indices,
                 const graph::output_port& axis, std::int64_t batch_dimension_count);
  // The index and axis element types of the later versions: integer types (or dynamic).
  void check_index_types() const;
  std::int64_t batch_dimension_count_ = 0;

 private:
  bool fold_from_concatenation(graph::output_port_list& outputs) const;
};

// Output shapes (one) of the gather node from its input shapes, the axis read through the
// accessor. Every failure is a check failure naming the node.
INFERIUM_API std::vector<core::partial_shape> gather_shape_infer(
    const gather_op_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);
// Data dimensions [0, axis), indices dimensions [batch, rank), data dimensions (axis, rank).
INFERIUM_API core::static_shape gather_output_shape(const core::static_shape& data,
                                                    const core::static_shape& indices, std::int64_t axis,
                                                    std::int64_t batch_count);

}  // namespace inferium::ops
