#pragma once
// Pooling whose output spatial size is given as data: input 1 holds the output length of every
// spatial axis of the data input [N, C, spatial...] (one to three spatial axes). The averaging
// form has one output; the maximum form adds a second output of the same shape holding indices
// into the input, of a chosen 32- or 64-bit index type.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(adaptive_pool_op)
INFERIUM_OP_DECLARE(adaptive_pool_with_indices_op)

class INFERIUM_API adaptive_pool_op final : public op_base {
 public:
  adaptive_pool_op() = default;
  adaptive_pool_op(const graph::output_port& data, const graph::output_port& output_size);
  INFERIUM_OP_TABLE_RECORD(adaptive_pool_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor&) override { return true; }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API adaptive_pool_with_indices_op final : public op_base {
 public:
  adaptive_pool_with_indices_op() = default;
  adaptive_pool_with_indices_op(const graph::output_port& data, const graph::output_port& output_size,
                                core::element_type index_type = core::element_type_i64);
  INFERIUM_OP_TABLE_RECORD(adaptive_pool_with_indices_op)
  core::element_type index_type() const { return index_type_; }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  core::element_type index_type_ = core::element_type_i64;
};

// [N, C, output sizes...]: the sizes from the accessor's tensor or a constant producer, fully
// dynamic spatial lengths otherwise; a data shape of dynamic rank gives a dynamic rank.
INFERIUM_API core::partial_shape adaptive_pool_output_shapes(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);
INFERIUM_API std::vector<core::partial_shape> adaptive_pool_output_shapes_one(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);
INFERIUM_API std::vector<core::partial_shape> adaptive_pool_output_shapes_two(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
