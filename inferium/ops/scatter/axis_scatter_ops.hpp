#pragma once
// Scatter along one axis: the output is a copy of the data (input 0) into which every element of
// the updates (input 2) is written at the position of the matching indices element (input 1),
// with the component on the axis (input 3, a scalar or the first value of a 1-D tensor) replaced
// by the index value. The earlier form only writes (later writes win); the later form can combine
// the written values with what is there under a reduction and can leave the data's own values at
// the written positions out of it.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/axis_scatter_kernels.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(axis_scatter_op_base)

// Names of the reductions, in value order.
INFERIUM_API const core::enum_text_table& axis_scatter_reduction_names();
INFERIUM_API void visit_axis_scatter_reduction(core::attribute_visitor& visitor, const std::string& name,
                                               axis_scatter_reduction& field);

class INFERIUM_API axis_scatter_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(axis_scatter_op_base)
  // Indices and axis of a type that is not real, data and updates of types that merge; the output
  // has the merged type and the data's shape.
  void validate_node() override;
  // Value symbols of the data and the updates flow into the output.
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  // Output types f16, f32, i16, i32, i64, u32, u64 with integer indices of 8 to 64 bits.
  bool has_evaluate() const override;

 protected:
  axis_scatter_op_base() = default;
  axis_scatter_op_base(const graph::output_port& data, const graph::output_port& indices,
                       const graph::output_port& updates, const graph::output_port& axis);
  bool evaluate_with(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                     axis_scatter_reduction reduction, bool include_initial_values) const;
};

INFERIUM_OP_DECLARE(axis_scatter_op)

class INFERIUM_API axis_scatter_op final : public axis_scatter_op_base {
 public:
  axis_scatter_op() = default;
  axis_scatter_op(const graph::output_port& data, const graph::output_port& indices,
                  const graph::output_port& updates, const graph::output_port& axis);
  INFERIUM_OP_TABLE_RECORD(axis_scatter_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_OP_DECLARE(axis_scatter_op_v2)

class INFERIUM_API axis_scatter_op_v2 final : public axis_scatter_op_base {
 public:
  axis_scatter_op_v2() = default;
  axis_scatter_op_v2(const graph::output_port& data, const graph::output_port& indices,
                     const graph::output_port& updates, const graph::output_port& axis,
                     axis_scatter_reduction reduction, bool include_initial_values);
  INFERIUM_OP_TABLE_RECORD(axis_scatter_op_v2)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("reduction", &axis_scatter_op_v2::reduction_, &visit_axis_scatter_reduction),
        attribute_field("use_init_val", &axis_scatter_op_v2::include_initial_values_));
  }
  // The mean of boolean data is refused, then the base's validation runs.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // The base's types, or boolean output.
  bool has_evaluate() const override;

  axis_scatter_reduction reduction() const { return reduction_; }
  bool include_initial_values() const { return include_initial_values_; }

 private:
  axis_scatter_reduction reduction_ = axis_scatter_reduction::none;
  bool include_initial_values_ = true;
};

INFERIUM_API std::shared_ptr<axis_scatter_op> make_axis_scatter_op(const graph::output_port& data,
                                                                   const graph::output_port& indices,
                                                                   const graph::output_port& updates,
                                                                   const graph::output_port& axis);
INFERIUM_API std::shared_ptr<axis_scatter_op_v2> make_axis_scatter_op_v2(
    const graph::output_port& data, const graph::output_port& indices, const graph::output_port& updates,
    const graph::output_port& axis, axis_scatter_reduction reduction, bool include_initial_values);

// The output shape (one) from the four input shapes; a constant axis (through the accessor or a
// constant producer) is checked against the data's rank. Failures are check failures naming the
// node.
INFERIUM_API std::vector<core::partial_shape> axis_scatter_shape_infer(
    const axis_scatter_op_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

// The axis of an evaluation from the axis tensor, normalised against `data_rank`: its type must be
// an integral number type and it must hold a value (check failures), the first value must lie
// in [-rank, rank) or be 0 (a check failure naming the node).
INFERIUM_API std::int64_t axis_scatter_read_axis(const graph::node_base& node,
                                                 const core::tensor_handle& axis, std::uint64_t data_rank);

}  // namespace inferium::ops
