#pragma once
// Row bags by segment identifiers: rows of a table (input 0) picked by indices (input 1), each
// belonging to the segment named by the matching identifier (input 2); one output row per segment
// (input 3, the segment count). An optional default index (input 4) and per-index weights
// (input 5) complete the inputs. Host evaluation sums the rows of each segment; an empty segment
// takes the default row (zeros without one, or for a default index of -1).

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(row_segment_bag_op)

class INFERIUM_API row_segment_bag_op final : public op_base {
 public:
  row_segment_bag_op() = default;
  explicit row_segment_bag_op(const graph::output_port_list& inputs);

  INFERIUM_OP_TABLE_RECORD(row_segment_bag_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // f32, f64, i32 and i64 tables directly; f16 and bf16 through 32-bit floats.
  bool has_evaluate() const override;
  // Segment identifiers must lie below the segment count and every index must address a table
  // row (check failures otherwise).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
};

// One output shape: [segment count] followed by the table's dimensions from 1 on.
INFERIUM_API std::vector<core::partial_shape> row_segment_bag_infer_shape(
    const row_segment_bag_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
