#pragma once
// Row bags of fixed size: rows of a table (input 0) picked by a 2-D index list (input 1) whose
// every row is one bag; one output row per bag. Optional weights of the index list's shape
// (input 2, summing only) complete the inputs. Two classes share the base: one always sums, the
// other keeps a mode. Host evaluation combines the rows that each row of the index list names.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(row_fixed_bag_base)
INFERIUM_OP_DECLARE(row_fixed_bag_op)
INFERIUM_OP_DECLARE(row_fixed_bag_mode_op)

// How the rows of a bag are combined; the same names as the bags by offsets.
enum class row_fixed_bag_mode : std::int32_t { sum = 0, mean = 1 };
INFERIUM_API const core::enum_text_table& row_fixed_bag_mode_names();

class INFERIUM_API row_fixed_bag_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return row_fixed_bag_base_type_info(); }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // f32, f64, i32 and i64 tables directly; f16 and bf16 through 32-bit floats.
  bool has_evaluate() const override;
  // Every index must address a table row (a check failure otherwise).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  row_fixed_bag_mode mode() const { return mode_; }

 protected:
  row_fixed_bag_base() = default;
  // Two or three inputs. The class's constructor validates, once its own type is in place.
  row_fixed_bag_base(const graph::output_port_list& inputs, row_fixed_bag_mode mode)
      : op_base(inputs), mode_(mode) {}
  row_fixed_bag_base(const row_fixed_bag_base& other) = default;
  // A general error for any count other than 2 or 3.
  static void check_copy_input_count(const graph::output_port_list& inputs);

  row_fixed_bag_mode mode_ = row_fixed_bag_mode::sum;
};

// Always sums: the mode stays 0 and is not visited.
class INFERIUM_API row_fixed_bag_op final : public row_fixed_bag_base {
 public:
  row_fixed_bag_op() = default;
  row_fixed_bag_op(const graph::output_port& table, const graph::output_port& indices);
  row_fixed_bag_op(const graph::output_port& table, const graph::output_port& indices,
                   const graph::output_port& weights);
  explicit row_fixed_bag_op(const graph::output_port_list& inputs);

  INFERIUM_OP_TABLE_RECORD(row_fixed_bag_op)
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API row_fixed_bag_mode_op final : public row_fixed_bag_base {
 public:
  row_fixed_bag_mode_op() = default;
  row_fixed_bag_mode_op(const graph::output_port_list& inputs, row_fixed_bag_mode mode);

  INFERIUM_OP_TABLE_RECORD(row_fixed_bag_mode_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// One output shape from the input shapes; failures name the node.
INFERIUM_API std::vector<core::partial_shape> row_fixed_bag_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
