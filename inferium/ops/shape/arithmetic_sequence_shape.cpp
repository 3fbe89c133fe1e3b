/*
 * Works out how many elements a sequence from start toward stop by step has and returns that as a
 * one-dimensional shape. Constant inputs are checked and, for integral output, truncated; with all
 * three known the count is computed, otherwise the length stays unknown. Two helpers serve
 * evaluation, one turning tensors into the input shapes this rule takes, the other multiplying a
 * resulting shape out to an element count.
 */
#include "inferium/ops/shape/arithmetic_sequence_shape.hpp"

#include <cmath>

#include "inferium/ops/framework/input_constant_readers.hpp"

namespace inferium::ops {

std::vector<core::partial_shape> sequence_input_shapes(const graph::tensor_list& inputs) {
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  return shapes;
}

std::uint64_t sequence_length(const core::static_shape& s) {
  // Starting at one gives a scalar shape one element, while a zero dimension makes the product
  // zero.
  std::uint64_t n = 1;
  for (std::uint64_t d : s) n *= d;
  return n;
}

std::vector<core::partial_shape> arithmetic_sequence_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes, bool integral,
    bool zero_step_allowed, const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 3, "");
  const char* names[3] = {"start", "stop", "step"};
  for (std::size_t i = 0; i < 3; ++i) {
    INFERIUM_NODE_CHECK(
        node,
        core::dimension_compatible(core::partial_shape_rank(input_shapes[i]), core::dimension_from_length(0)),
        "the ", names[i], " of a sequence must be a scalar");
  }
  optional_value_list<double> values[3];
  for (std::uint64_t i = 0; i < 3; ++i) {
    values[i] = input_constant_double_values(node, i, accessor);
    if (!values[i].found) continue;
    // The shapes checked above may be partly unknown, so the constant itself must also hold
    // exactly one value.
    INFERIUM_NODE_CHECK(node, values[i].values.size() == 1, "");
    const double v = values[i].values[0];
    if (i == 2 && !zero_step_allowed) {
      INFERIUM_NODE_CHECK(node, std::isfinite(v) && v != 0.0,
                          "the step of a sequence must be finite and non-zero");
    } else {
      INFERIUM_NODE_CHECK(node, std::isfinite(v), "the ", names[i], " of a sequence must be finite");
    }
    // Truncating before the count makes 0.5, 5.9 and 2.7 act as 0, 5 and 2, which gives ceil(5 /
    // 2) = 3 elements.
    if (integral) values[i].values[0] = std::trunc(v);
  }
  if (values[0].found && values[1].found && values[2].found) {
    const double start = values[0].values[0];
    const double stop = values[1].values[0];
    const double step = values[2].values[0];
    std::uint64_t count = 0;
    // A zero step (allowed) gives the empty sequence; no division by zero is made.
    if (step != 0.0) {
      // A stop equal to start, or lying against the direction of the step, gives no elements.
      // Without this test the absolute values below would count 5 down to 0 by a step of 1 as
      // five.
      const bool empty = (step > 0 && start >= stop) || (step < 0 && start <= stop);
      const double span = empty ? 0.0 : stop - start;
      const double quotient = std::ceil(std::fabs(span) / std::fabs(step));
      // The limit is tested while the count is still a double, so a span that overflows to
      // infinity fails here and the cast below gets a value that fits.
      INFERIUM_NODE_CHECK(node, quotient <= static_cast<double>(arithmetic_sequence_max_length),
                          "a sequence of ", quotient, " elements is longer than ",
                          arithmetic_sequence_max_length);
      count = static_cast<std::uint64_t>(quotient);
    }
    return {core::partial_shape_from_static_shape({count})};
  }
  core::dimension length;
  if (node.input_count() == 3 && values[2].found && values[2].values[0] == 1.0 && values[0].found &&
      values[0].values[0] == 0.0) {
    // 0, 1, ... stop - 1 is exactly as long as the stop value.
    const std::vector<core::symbol_ref>& symbols = node.input_descriptor(1).value_symbols();
    if (!symbols.empty() && symbols[0] != nullptr) core::dimension_set_symbol(length, symbols[0]);
  }
  return {core::partial_shape_from_dimensions({length})};
}

}  // namespace inferium::ops
