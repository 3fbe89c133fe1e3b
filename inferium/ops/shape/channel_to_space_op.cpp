/*
 * Turns a channel-to-space node's input shape into its output shape and runs the byte copy that
 * fills the output. One shape rule, channel_to_space_output_shapes, serves both paths: validation
 * feeds it the possibly partial shape from the graph, host evaluation the real shape of the input
 * tensor. Block size and mode are the state they share, and the block size must be in place before
 * the shape rule runs. The mode affects only the order of the copied elements, not the shape.
 */
#include "inferium/ops/shape/channel_to_space_op.hpp"

#include <limits>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

const core::enum_text_table& channel_to_space_mode_table() {
  // The numbers must equal the enumerator values of block_layout_mode, because the functions below
  // cast between the enumeration and these entries with no other mapping.
  static const core::enum_text_table table("channel_to_space_block_layout_mode",
                                           {{"blocks_first", 0}, {"depth_first", 1}});
  return table;
}

void channel_to_space_mode_check(block_layout_mode value) {
  // Only the lookup's failure matters here; the name it returns is dropped.
  core::enum_value_to_name(channel_to_space_mode_table(), static_cast<std::int32_t>(value));
}

block_layout_mode channel_to_space_mode_from_name(const std::string& text) {
  return static_cast<block_layout_mode>(core::enum_value_from_name(channel_to_space_mode_table(), text));
}

channel_to_space_op::channel_to_space_op(const graph::output_port& data, block_layout_mode mode,
                                         std::uint64_t block_size)
    : op_base({data}), block_size_(block_size), mode_(mode) {
  run_validation();
}

std::vector<core::partial_shape> channel_to_space_output_shapes(
    const channel_to_space_op& node, const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 1, "the operation takes 1 input, not ", shapes.size());
  core::partial_shape out = shapes[0];
  if (!core::partial_shape_rank_is_static(out)) return {out};
  const std::size_t rank = core::partial_shape_static_rank(out);
  INFERIUM_NODE_CHECK(node, rank >= 3, "the input must have rank 3 or more, not ", rank);
  const std::uint64_t b = node.block_size();
  INFERIUM_NODE_CHECK(node, b != 0, "the block size must not be 0");
  // Block size and divisor are cast to signed 64-bit for the dimension arithmetic below, so both
  // must fit that type first.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  INFERIUM_NODE_CHECK(node, b <= largest, "the block size ", b, " is too large");
  // b^(rank - 2), exactly: a floating power would round large blocks.
  std::uint64_t divisor = 1;
  for (std::size_t i = 2; i < rank; ++i) {
    // Both tests are needed. With block size 2^32 and rank 4 the second product is 2^64 and
    // overflows; with 2^21 and rank 5 the third is 2^63, which fits the unsigned type but not the
    // signed one.
    INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(divisor, b, &divisor) && divisor <= largest,
                        "the block size ", b, " to the power of ", rank - 2, " is too large");
  }
  const core::dimension channels = core::partial_shape_at(out, 1);
  // For [1, 8, 2, 3] and block size 2 the divisor is 2^2 = 4, giving [1, 2, 4, 6]. Six channels
  // would fail the check below, as 6 is no multiple of 4.
  const core::dimension divided = core::dimension_divide(channels, static_cast<std::int64_t>(divisor));
  INFERIUM_NODE_CHECK(node, !core::interval_is_empty(divided.interval), "the channel count [",
                      core::dimension_min_length(channels), ", ", core::dimension_max_length(channels),
                      "] holds no multiple of ", divisor);
  core::partial_shape_at_mutable(out, 1) = divided;
  for (std::size_t i = 2; i < rank; ++i) {
    core::dimension& d = core::partial_shape_at_mutable(out, static_cast<std::int64_t>(i));
    d = core::dimension_multiply(d, core::dimension_from_length(static_cast<std::int64_t>(b)));
  }
  return {out};
}

void channel_to_space_op::validate_node() {
  set_output_type(0, input_element_type(0),
                  channel_to_space_output_shapes(*this, graph::node_input_partial_shapes(*this))[0]);
}

bool channel_to_space_op::visit_attributes(core::attribute_visitor& visitor) {
  std::int64_t block = static_cast<std::int64_t>(block_size_);
  visit_int64_attribute(visitor, "block_size", block);
  // The signed round trip keeps every bit, so a block size of -1 becomes 2^64 - 1, which the shape
  // rule refuses as too large once the rank is known.
  block_size_ = static_cast<std::uint64_t>(block);
  visit_enum_text_attribute(visitor, "mode", mode_, channel_to_space_mode_table());
  return true;
}

graph::node_ptr channel_to_space_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_channel_to_space_op(inputs.at(0), mode_, block_size_);
}

// Looks at the graph's shape only. evaluate_on_host can still return false for an element type
// that it cannot move as whole bytes.
bool channel_to_space_op::has_evaluate() const {
  return input_count() == 1 && core::partial_shape_is_static(input_partial_shape(0));
}

bool channel_to_space_op::evaluate_on_host(graph::tensor_list& outputs,
                                           const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "channel to space has one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 1, "channel to space takes one input, not ", inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const std::uint64_t element_size = core::element_type_byte_size(type);
  // Sub-byte and text elements cannot be moved as whole bytes.
  if (element_size == 0 || core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string) {
    return false;
  }
  const core::static_shape& in_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape out_shape = core::partial_shape_to_lengths_strict(
      channel_to_space_output_shapes(*this, {core::partial_shape_from_static_shape(in_shape)})[0]);
  core::tensor_handle_set_shape(outputs[0], out_shape);
  // The copy moves raw bytes and converts nothing, so input and output must share one element
  // type.
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, "channel to space writes ", type,
                 " elements, not ", core::tensor_handle_element_type(outputs[0]));
  depth_to_space_copy(core::tensor_handle_data(inputs[0]), in_shape, core::tensor_handle_data(outputs[0]),
                      block_size_, mode_, element_size);
  return true;
}

std::shared_ptr<channel_to_space_op> make_channel_to_space_op(const graph::output_port& data,
                                                              block_layout_mode mode,
                                                              std::uint64_t block_size) {
  return std::make_shared<channel_to_space_op>(data, mode, block_size);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(channel_to_space_op, inferium::ops::channel_to_space_op)
