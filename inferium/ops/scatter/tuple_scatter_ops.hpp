#pragma once
// Scatter by index tuples: the output is a copy of the data (input 0) into which slices of the
// updates (input 2) are written at the positions that the index tuples (input 1, i32 or i64; the
// last axis holds the tuples) give in the data's first axes. The updates are shaped as the
// indices without their last axis, then the data's axes after the tuple length. The earlier form
// only writes; the later one can combine each written value with the value already there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/tuple_scatter_kernels.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(tuple_scatter_op_base)

// Names of the reductions, in value order; all but `subtract` share their texts with the axis
// scatter's reductions.
INFERIUM_API const core::enum_text_table& tuple_scatter_reduction_names();
INFERIUM_API void visit_tuple_scatter_reduction(core::attribute_visitor& visitor, const std::string& name,
                                                tuple_scatter_reduction& field);

class INFERIUM_API tuple_scatter_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(tuple_scatter_op_base)
  // Indices compatible with i32 or i64, data and updates of types that merge; the output has the
  // merged type and the data's shape.
  void validate_node() override;
  // Output boolean, f16, f32, i32, i64, u32 or u64 with indices of i32 or i64.
  bool has_evaluate() const override;

 protected:
  tuple_scatter_op_base() = default;
  tuple_scatter_op_base(const graph::output_port& data, const graph::output_port& indices,
                        const graph::output_port& updates);
  bool evaluate_with(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                     tuple_scatter_reduction reduction) const;
};

INFERIUM_OP_DECLARE(tuple_scatter_op)

class INFERIUM_API tuple_scatter_op final : public tuple_scatter_op_base {
 public:
  tuple_scatter_op() = default;
  tuple_scatter_op(const graph::output_port& data, const graph::output_port& indices,
                   const graph::output_port& updates);
  INFERIUM_OP_TABLE_RECORD(tuple_scatter_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

INFERIUM_OP_DECLARE(tuple_scatter_op_v2)

class INFERIUM_API tuple_scatter_op_v2 final : public tuple_scatter_op_base {
 public:
  tuple_scatter_op_v2() = default;
  tuple_scatter_op_v2(const graph::output_port& data, const graph::output_port& indices,
                      const graph::output_port& updates, tuple_scatter_reduction reduction);
  INFERIUM_OP_TABLE_RECORD(tuple_scatter_op_v2)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("reduction", &tuple_scatter_op_v2::reduction_, &visit_tuple_scatter_reduction));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  tuple_scatter_reduction reduction() const { return reduction_; }

 private:
  tuple_scatter_reduction reduction_ = tuple_scatter_reduction::none;
};

INFERIUM_API std::shared_ptr<tuple_scatter_op> make_tuple_scatter_op(const graph::output_port& data,
                                                                     const graph::output_port& indices,
                                                                     const graph::output_port& updates);
INFERIUM_API std::shared_ptr<tuple_scatter_op_v2> make_tuple_scatter_op_v2(const graph::output_port& data,
                                                                           const graph::output_port& indices,
                                                                           const graph::output_port& updates,
                                                                           tuple_scatter_reduction reduction);

// The output shape (one) from the three input shapes; failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> tuple_scatter_shape_infer(
    const tuple_scatter_op_base& node, const std::vector<core::partial_shape>& shapes);

}  // namespace inferium::ops
