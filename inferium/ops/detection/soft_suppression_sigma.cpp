/*
 * Answers true only for a zero that can be read from the node's inputs now; a missing or still
 * unknown value yields false, never an error.
 */
#include "inferium/ops/detection/soft_suppression_sigma.hpp"

#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

bool soft_suppression_sigma_is_constant_zero(const graph::node_base& node) {
  if (node.input_count() < 6) return false;
  const optional_value_list<float> values = input_constant_float_values(node, 5, empty_tensor_accessor());
  if (!values.found) return false;
  return values.values.at(0) == 0.0f;
}

}  // namespace inferium::ops
