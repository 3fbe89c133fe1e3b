/*
 * These read-only tests and one accessor let a step judge a match and still reject it with the
 * graph untouched.
 */
#include "inferium/plugin/device_steps/device_step_checks.hpp"

#include "inferium/ops/gather/gather_op_base.hpp"

namespace inferium::transformations {

bool has_static_shape(const graph::output_port& value) {
  return !value.empty() && core::partial_shape_is_static(value.partial_shape());
}

bool gathers_leading_rows(const graph::node_base* node) {
  const auto* gather = dynamic_cast<const ops::gather_op_base*>(node);
  if (gather == nullptr) return false;
  // The rank test stands ahead of the axis and batch-count calls, so those run only when the data
  // input's rank is known.
  if (!core::partial_shape_rank_is_static(gather->input_partial_shape(0))) return false;
  return gather->gather_axis_if_constant() == 0 && gather->gather_normalized_batch_count() == 0;
}

graph::output_port input_value(const graph::node_base& node, std::uint64_t i) {
  return graph::output_port(node.input_source_node(i), node.input_source(i).index());
}

bool each_read_once(std::initializer_list<graph::output_port> values) {
  // A value with no reader fails just like one with two, while an empty list passes.
  for (const auto& v : values) {
    if (v.empty() || v.target_inputs().size() != 1) return false;
  }
  return true;
}

}  // namespace inferium::transformations
