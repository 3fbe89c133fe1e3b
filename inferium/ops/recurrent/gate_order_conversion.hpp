#pragma once
// Re-orders the four gate blocks stacked along one axis of a recurrent weight or bias tensor from
// one gate format to another: an equal split into four parts, the parts placed where the target
// format keeps their gates, and a concatenation along the same axis.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/ops/recurrent/recurrent_op_base.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"

namespace inferium::ops {

// The position in format `to` of the gate that stands at position `position` in format `from`.
// Unknown codes and positions outside 0..3 are check failures.
INFERIUM_API std::int64_t gate_order_target_position(gate_order_format from, gate_order_format to,
                                                     std::int64_t position);

// The concatenation node that holds the input re-ordered from `from` to `to` along `axis`. Both
// codes are checked before any node is built; the axis and the divisibility of its length by 4
// are checked by the split node.
INFERIUM_API std::shared_ptr<concatenation_op> convert_gate_order(const graph::output_port& input,
                                                                  gate_order_format from,
                                                                  gate_order_format to, std::int64_t axis);

}  // namespace inferium::ops
