#pragma once
// Writing a block of update values (input 1) into a strided region of the data (input 0): the
// region is chosen axis by axis by start, stop and step lists (inputs 2 to 4) over the axes of the
// optional input 5 (axes 0, 1, ... without it), as a slice chooses it, and the output has the
// data's element type and shape. The class has no attributes and no host evaluation; its shape
// inference checks that the updates have the shape of the region, as far as shapes, constants and
// value bounds tell.

#include <array>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(strided_region_update_op)

// Names of inputs 2 to 5 in messages: entry i - 2 names input i.
inline constexpr std::array<const char*, 4> strided_region_update_input_names = {"start", "stop", "step",
                                                                                 "axes"};

class INFERIUM_API strided_region_update_op final : public op_base {
 public:
  // The operation-set form: no inputs, not validated.
  strided_region_update_op() = default;
  strided_region_update_op(const graph::output_port& data, const graph::output_port& updates,
                           const graph::output_port& start, const graph::output_port& stop,
                           const graph::output_port& step);
  strided_region_update_op(const graph::output_port& data, const graph::output_port& updates,
                           const graph::output_port& start, const graph::output_port& stop,
                           const graph::output_port& step, const graph::output_port& axes);

  INFERIUM_OP_TABLE_RECORD(strided_region_update_op)
  // Inputs 2 onwards must be of integer (or dynamic) type; then the shape rule.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
};

INFERIUM_API std::shared_ptr<strided_region_update_op> make_strided_region_update_op(
    const graph::output_port& data, const graph::output_port& updates, const graph::output_port& start,
    const graph::output_port& stop, const graph::output_port& step);
INFERIUM_API std::shared_ptr<strided_region_update_op> make_strided_region_update_op(
    const graph::output_port& data, const graph::output_port& updates, const graph::output_port& start,
    const graph::output_port& stop, const graph::output_port& step, const graph::output_port& axes);

// One output shape from five or six input shapes.
INFERIUM_API std::vector<core::partial_shape> infer_strided_region_update_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
