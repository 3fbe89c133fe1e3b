#pragma once
// Gather by index tuples: the last axis of the indices (input 1) holds coordinates into the data
// (input 0); each tuple picks one element, or the slice of the data's remaining trailing axes. The
// first `batch_axis_count` axes are shared by data and indices. Two versions over one base: the
// earlier collapses the batch axes of the output into one, the later keeps them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(index_tuple_gather_base)

// Hands the unsigned count over as a signed 64-bit integer; a negative value read back is a check
// failure.
INFERIUM_API void visit_batch_axis_count(core::attribute_visitor& visitor, const std::string& name,
                                         std::uint64_t& field);

class INFERIUM_API index_tuple_gather_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(index_tuple_gather_base)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("batch_dims", &index_tuple_gather_base::batch_axis_count_, &visit_batch_axis_count));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  std::uint64_t batch_axis_count() const { return batch_axis_count_; }

 protected:
  index_tuple_gather_base() = default;
  index_tuple_gather_base(const graph::output_port& data, const graph::output_port& indices,
                          std::uint64_t batch_axis_count);
  void check_index_type() const;
  std::uint64_t batch_axis_count_ = 0;
};

INFERIUM_OP_DECLARE(index_tuple_gather_op_v5)

class INFERIUM_API index_tuple_gather_op_v5 final : public index_tuple_gather_base {
 public:
  index_tuple_gather_op_v5() = default;
  index_tuple_gather_op_v5(const graph::output_port& data, const graph::output_port& indices,
                           std::uint64_t batch_axis_count);
  INFERIUM_OP_TABLE_RECORD(index_tuple_gather_op_v5)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_OP_DECLARE(index_tuple_gather_op_v8)

class INFERIUM_API index_tuple_gather_op_v8 final : public index_tuple_gather_base {
 public:
  index_tuple_gather_op_v8() = default;
  index_tuple_gather_op_v8(const graph::output_port& data, const graph::output_port& indices,
                           std::uint64_t batch_axis_count);
  INFERIUM_OP_TABLE_RECORD(index_tuple_gather_op_v8)
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// The output shape with separate batch axes; failures are check failures naming the node.
INFERIUM_API core::partial_shape index_tuple_gather_infer_shape(
    const index_tuple_gather_base& node, const std::vector<core::partial_shape>& input_shapes);
// The same with two or more batch axes collapsed into their product.
INFERIUM_API core::partial_shape index_tuple_gather_v5_infer_shape(
    const index_tuple_gather_base& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
