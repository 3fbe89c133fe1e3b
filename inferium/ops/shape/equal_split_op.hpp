#pragma once
// Cuts a tensor along one axis into a fixed number of parts of equal length: part i takes the
// slice [i L / n, (i + 1) L / n) of the axis of length L. The axis is input 1 (an integral
// scalar, usually constant); the part count n is an attribute, and the node has n outputs of the
// data's element type and one common shape.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(equal_split_op)

inline constexpr const char* equal_split_parts_name = "num_splits";
// Every part is an output of its own; a count beyond this is refused before any output is made,
// so that a corrupt attribute cannot make the node allocate millions of outputs.
inline constexpr std::uint64_t equal_split_part_limit = std::uint64_t{1} << 16;

class INFERIUM_API equal_split_op final : public op_base {
 public:
  equal_split_op() = default;
  equal_split_op(const graph::output_port& data, const graph::output_port& axis, std::uint64_t part_count);

  INFERIUM_OP_TABLE_RECORD(equal_split_op)
  // The axis input must be of an integral type and the part count between 1 and the limit; then
  // every output gets the data's element type and the part shape.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;

  std::uint64_t part_count() const { return part_count_; }
  void set_part_count(std::uint64_t n) { part_count_ = n; }

 private:
  std::uint64_t part_count_ = 0;
};

// The n part shapes of a split of input_shapes[0] along the axis value of input 1. Exactly two
// shapes are needed and input 1 must be a scalar (or of dynamic rank). With a known axis and a
// static data rank the axis length L must be a multiple of n (static L) or reach at least n
// (interval L; the part is [lo / n, hi / n] in integer division); an
// unknown axis gives parts of the data's rank with every dimension dynamic. A part count of 0 or
// above the limit, a data scalar and an axis outside the rank are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> infer_equal_split_shapes(
    const equal_split_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<equal_split_op> make_equal_split_op(const graph::output_port& data,
                                                                 const graph::output_port& axis,
                                                                 std::uint64_t part_count);

}  // namespace inferium::ops
