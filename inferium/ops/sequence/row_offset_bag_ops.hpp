#pragma once
// Row bags delimited by a per-bag list: rows of a table (input 0) picked by indices (input 1) and
// grouped into bags by the list of each bag's first index (input 2); one output row per bag. An
// optional default index (input 3, for empty bags) and per-index weights (input 4, summing only)
// complete the inputs. Two classes share the base: one always sums, the other keeps a mode.
// Host evaluation: bag b holds indices offsets[b] up to the next offset (or the end); an empty bag
// takes the default row (zeros without one, or for a default index of -1).

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(row_offset_bag_base)
INFERIUM_OP_DECLARE(row_offset_bag_op)
INFERIUM_OP_DECLARE(row_offset_bag_mode_op)

// How the rows of a bag are combined.
enum class row_offset_bag_mode : std::int32_t { sum = 0, mean = 1 };
INFERIUM_API const core::enum_text_table& row_offset_bag_mode_names();

// Name of the mode attribute, shared with the fixed-size bags.
inline constexpr const char* row_bag_mode_attribute_name = "reduction";

class INFERIUM_API row_offset_bag_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return row_offset_bag_base_type_info(); }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // f32, f64, i32 and i64 tables directly; f16 and bf16 through 32-bit floats.
  bool has_evaluate() const override;
  // Offsets must rise within the indices and every index must address a table row (check
  // failures otherwise).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  row_offset_bag_mode mode() const { return mode_; }

 protected:
  row_offset_bag_base() = default;
  // Three to five inputs. The class's constructor validates, once its own type is in place.
  row_offset_bag_base(const graph::output_port_list& inputs, row_offset_bag_mode mode);
  row_offset_bag_base(const row_offset_bag_base& other) = default;
  // A general error for any count other than 3, 4 or 5.
  static void check_copy_input_count(const graph::output_port_list& inputs);

  row_offset_bag_mode mode_ = row_offset_bag_mode::sum;
};

// Always sums: the mode stays 0 and is not visited.
class INFERIUM_API row_offset_bag_op final : public row_offset_bag_base {
 public:
  row_offset_bag_op() = default;
  row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                    const graph::output_port& offsets);
  row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                    const graph::output_port& offsets, const graph::output_port& default_index);
  row_offset_bag_op(const graph::output_port& table, const graph::output_port& indices,
                    const graph::output_port& offsets, const graph::output_port& default_index,
                    const graph::output_port& weights);
  explicit row_offset_bag_op(const graph::output_port_list& inputs);

  INFERIUM_OP_TABLE_RECORD(row_offset_bag_op)
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

class INFERIUM_API row_offset_bag_mode_op final : public row_offset_bag_base {
 public:
  row_offset_bag_mode_op() = default;
  row_offset_bag_mode_op(const graph::output_port_list& inputs, row_offset_bag_mode mode);

  INFERIUM_OP_TABLE_RECORD(row_offset_bag_mode_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

// One output shape from the input shapes; failures name the node.
INFERIUM_API std::vector<core::partial_shape> row_offset_bag_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes);

// [number of bags] followed by the table's dimensions from 1 on; the number of bags is dimension
// 0 of `bags` (open when its rank is). A table of dynamic rank gives a dynamic-rank shape; a
// scalar table is a check failure naming the node.
INFERIUM_API core::partial_shape row_bag_output_shape(const graph::node_base& node,
                                                      const core::partial_shape& table,
                                                      const core::partial_shape& bags);

// Shared by the row-bag evaluations: whether a table type is evaluated, and the one value of a
// default-index tensor.
INFERIUM_API bool row_bag_table_type_evaluated(core::element_type type);
INFERIUM_API std::int64_t row_bag_default_row(const core::tensor_handle& tensor);

}  // namespace inferium::ops
