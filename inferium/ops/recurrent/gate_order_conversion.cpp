#include "inferium/ops/recurrent/gate_order_conversion.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"

namespace inferium::ops {

namespace {

constexpr std::uint64_t gate_count = 4;
// Element type of the scalar axis constant that the conversion builds.
constexpr core::element_type gate_axis_type = core::element_type_i64;

}  // namespace

std::int64_t gate_order_target_position(gate_order_format from, gate_order_format to, std::int64_t position) {
  INFERIUM_CHECK(position >= 0 && position < static_cast<std::int64_t>(gate_count), "Gate position ",
                 position, " is outside 0..3");
  // A row names the gate (by its index in the first format) that stands at each position; the
  // part at `position` holds gate from_row[position] and moves to where the target row has it.
  const std::vector<std::int64_t>& from_row = gate_order_positions(from);
  const std::vector<std::int64_t>& to_row = gate_order_positions(to);
  const std::int64_t gate = from_row[static_cast<std::size_t>(position)];
  for (std::size_t p = 0; p < to_row.size(); ++p) {
    if (to_row[p] == gate) return static_cast<std::int64_t>(p);
  }
  INFERIUM_CHECK(false, "Gate ", gate, " has no position in gate format ", static_cast<std::int32_t>(to));
  return -1;
}

std::shared_ptr<concatenation_op> convert_gate_order(const graph::output_port& input, gate_order_format from,
                                                     gate_order_format to, std::int64_t axis) {
  // Both rows are looked up before anything is built.
  gate_order_positions(from);
  gate_order_positions(to);
  auto axis_node = make_constant_node_from_int64_values(gate_axis_type, {}, {axis});
  auto split = make_equal_split_op(input, axis_node->output_port(0), gate_count);
  graph::output_port_list parts(gate_count);
  for (std::uint64_t i = 0; i < gate_count; ++i) {
    const auto target =
        static_cast<std::size_t>(gate_order_target_position(from, to, static_cast<std::int64_t>(i)));
    parts[target] = split->output_port(i);
  }
  return make_concatenation_op(parts, axis);
}

}  // namespace inferium::ops
