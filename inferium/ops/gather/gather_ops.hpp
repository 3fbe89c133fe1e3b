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
#include "inferium/ops/attribute_fields.hpp"
#include "inferium/ops/broadcast_rules.hpp"
#include "inferium/ops/op_base.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(gather_op_base)
INFERIUM_OP_DECLARE(gather_op_1)
INFERIUM_OP_DECLARE(gather_op_2)
INFERIUM_OP_DECLARE(gather_op_3)

class gather_op_base : public op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(gather_op_base)
  void validate_node() override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const;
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

 protected:
  gather_op_base() = default;
  gather_op_base(const graph::output_port& data, const graph::output_port& indices, const graph::output_port& axis,
                 std::int64_t batch_dimension_count);
  std::int64_t batch_dimension_count_ = 0;

 private:
  bool fold_from_concatenation(graph::output_port_list& outputs) const;
};

// Output shapes (one) of the gather node from its input shapes, the axis read through the
// accessor. Every failure is a check failure naming the node.
std::vector<core::partial_shape> gather_shape_infer(const gather_op_base& node,
                                                    const std::vector<core::partial_shape>& input_shapes,
                                                    const tensor_accessor& accessor);
// Data dimensions [0, axis), indices dimensions [batch, rank), data dimensions (axis, rank).
core::static_shape gather_output_shape(const core::static_shape& data, const core::static_shape& indices,
                                       std::int64_t axis, std::int64_t batch_count);

// Copies the selected slices; an index outside [-A, A) leaves the zero value of the type in its
// slice. `element_size` bytes per element; strings when `is_string`. Shapes must fit: the caller
// has checked axis and batch count against them.
void gather_copy_kernel(const void* data, const void* indices, bool indices_64bit, void* output,
                        const core::static_shape& data_shape, const core::static_shape& indices_shape,
                        const core::static_shape& output_shape, std::uint64_t axis, std::uint64_t batch_count,
                        std::uint64_t element_size, bool is_string);

// Largest signed 64-bit value: what gather_axis_if_constant answers for an axis that is not known.
inline constexpr std::int64_t gather_unknown_axis = std::numeric_limits<std::int64_t>::max();

// Versions 2 and 3 check the index and axis element types before the shared inference and visit
// their batch count.
class gather_op_1 final : public gather_op_base {
 public:
  gather_op_1() = default;
  gather_op_1(const graph::output_port& data, const graph::output_port& indices, const graph::output_port& axis);
  INFERIUM_OP_TABLE_RECORD(gather_op_1)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  std::int64_t gather_axis_if_constant() const;
  std::int64_t gather_normalized_batch_count() const;
};

class gather_op_2 final : public gather_op_base {
 public:
  gather_op_2() = default;
  gather_op_2(const graph::output_port& data, const graph::output_port& indices, const graph::output_port& axis,
              std::int64_t batch_dimension_count);
  INFERIUM_OP_TABLE_RECORD(gather_op_2)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("batch_dims", &gather_op_2::batch_dimension_count_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  std::int64_t gather_axis_if_constant() const;
  std::int64_t gather_normalized_batch_count() const;
};

class gather_op_3 final : public gather_op_base {
 public:
  gather_op_3() = default;
  gather_op_3(const graph::output_port& data, const graph::output_port& indices, const graph::output_port& axis,
              std::int64_t batch_dimension_count);
  INFERIUM_OP_TABLE_RECORD(gather_op_3)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("batch_dims", &gather_op_3::batch_dimension_count_, &core::visit_int64_field));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  std::int64_t gather_axis_if_constant() const;
  std::int64_t gather_normalized_batch_count() const;
};

std::shared_ptr<gather_op_1> make_gather_op_1(const graph::output_port& data, const graph::output_port& indices,
                                              const graph::output_port& axis);
std::shared_ptr<gather_op_2> make_gather_op_2(const graph::output_port& data, const graph::output_port& indices,
                                              const graph::output_port& axis, std::int64_t batch_dimension_count);
std::shared_ptr<gather_op_3> make_gather_op_3(const graph::output_port& data, const graph::output_port& indices,
                                              const graph::output_port& axis, std::int64_t batch_dimension_count);

}  // namespace inferium::ops
