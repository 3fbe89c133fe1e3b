/*
 * Infers the shape of the block rearrangement and runs it on host tensors. One shape function
 * serves both paths: validation passes it the node's input shape, which may be partly dynamic, and
 * evaluation passes the shape of the actual tensor, so a length unknown in the graph is still
 * checked against the block size before bytes move. Evaluation resizes the output first and then
 * hands the work to a byte kernel. Block size and mode are node state, exposed to attribute
 * visitors and carried over to clones.
 */
#include "inferium/ops/shape/spatial_blocks_to_channels_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/reshuffle_copy.hpp"

namespace inferium::ops {

namespace {

// Undefined, dynamic and string types are ruled out by identity before the width is looked at. A
// 4-bit type then fails with 4 % 8 = 4, because the kernel is given an element size in whole
// bytes.
bool whole_byte_type(core::element_type type) {
  return type != core::element_type_string && type.id() != core::element_code::undefined &&
         type.id() != core::element_code::dynamic && core::element_type_bit_width(type) % 8 == 0;
}

}  // namespace

const core::enum_text_table& block_order_mode_names() {
  // The numbers must equal the enumerator values of block_order_mode, since the text is mapped to
  // the field through them.
  static const core::enum_text_table table("spatial_blocks_to_channels_block_order",
                                           {{"blocks_first", 0}, {"depth_first", 1}});
  return table;
}

void visit_block_order_mode(core::attribute_visitor& visitor, const std::string& name,
                            block_order_mode& field) {
  visit_enum_text_attribute(visitor, name, field, block_order_mode_names());
}

spatial_blocks_to_channels_op::spatial_blocks_to_channels_op(const graph::output_port& data,
                                                             block_order_mode mode, std::uint64_t block_size)
    : op_base({data}), block_size_(block_size), mode_(mode) {
  // Both members are initialised before this body runs, so validation sees the final block size.
  run_validation();
}

// With b = 2 a shape [1, 3, 4, 6] has two spatial axes, so the growth is 2 * 2 = 4 and the result
// is [1, 12, 2, 3]. The batch axis is left as it is.
std::vector<core::partial_shape> infer_spatial_blocks_to_channels_shape(
    const spatial_blocks_to_channels_op& node, const std::vector<core::partial_shape>& input_shapes) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 1, "");
  core::partial_shape result = input_shapes[0];
  // Without a rank the power b^(rank-2) is unknown, so the shape goes back unchanged and the block
  // size is not checked yet.
  if (!core::partial_shape_rank_is_static(result)) return {result};
  const std::size_t r = core::partial_shape_static_rank(result);
  INFERIUM_NODE_CHECK(node, r >= 3, "The data must have rank 3 or more, not ", r);
  const std::uint64_t b = node.block_size();
  // Has to come before the spatial loop, which divides by the block size.
  INFERIUM_NODE_CHECK(node, b != 0, "The block size must not be ", b);
  std::int64_t growth = 1;
  // The block size is unsigned while dimensions are signed, so its range is tested before the cast
  // below; a value out of range skips the loop and fails the check after it.
  bool fits = b <= static_cast<std::uint64_t>(core::interval_unbounded);
  for (std::size_t i = 2; i < r && fits; ++i)
    fits = !__builtin_mul_overflow(growth, static_cast<std::int64_t>(b), &growth);
  INFERIUM_NODE_CHECK(node, fits, "The block size ", b, " to the power ", r - 2, " exceeds 64 bits");
  core::partial_shape_at_mutable(result, 1) =
      core::dimension_multiply(core::partial_shape_at(result, 1), core::dimension_from_length(growth));
  for (std::size_t i = 2; i < r; ++i) {
    const core::dimension d = core::partial_shape_at(result, static_cast<std::int64_t>(i));
    const auto bs = static_cast<std::int64_t>(b);
    // An axis without an upper limit keeps none, and its lower bound is divided rounding up: at
    // least 5 elements with b = 2 gives (5 - 1) / 2 + 1 = 3 blocks. Zero is handled apart because
    // (0 - 1) / 2 truncates to 0 and the formula would claim at least 1.
    if (d.interval.max == core::interval_unbounded) {
      const std::int64_t lower = core::dimension_min_length(d);
      core::partial_shape_at_mutable(result, static_cast<std::int64_t>(i)) =
          core::dimension_from_bounds(lower == 0 ? 0 : (lower - 1) / bs + 1, core::interval_unbounded);
      continue;
    }
    // An empty quotient means no length in the interval is divisible, as with a fixed length of 5
    // and b = 2.
    const core::dimension q = core::dimension_divide(d, bs);
    INFERIUM_NODE_CHECK(node, !core::interval_is_empty(q.interval), "Spatial axis ", i, " of length [",
                        core::dimension_min_length(d), ", ", core::dimension_max_length(d),
                        "] holds no multiple of the block size ", b);
    core::partial_shape_at_mutable(result, static_cast<std::int64_t>(i)) = q;
  }
  return {result};
}

void spatial_blocks_to_channels_op::validate_node() {
  const std::vector<core::partial_shape> shapes =
      infer_spatial_blocks_to_channels_shape(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, input_element_type(0), shapes[0]);
}

// The visitor may read or replace the value, so the signed copy is written back after the visit. A
// negative value turns into a huge unsigned one, which shape inference refuses once the rank is
// known. Nothing is revalidated here.
bool spatial_blocks_to_channels_op::visit_attributes(core::attribute_visitor& visitor) {
  auto value = static_cast<std::int64_t>(block_size_);
  visit_int64_attribute(visitor, spatial_blocks_block_size_name, value);
  block_size_ = static_cast<std::uint64_t>(value);
  visit_block_order_mode(visitor, spatial_blocks_mode_name, mode_);
  return true;
}

graph::node_ptr spatial_blocks_to_channels_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  INFERIUM_CHECK(inputs.size() == 1, "Spatial blocks to channels takes one input, not ", inputs.size());
  return make_spatial_blocks_to_channels_op(inputs[0], mode_, block_size_);
}

bool spatial_blocks_to_channels_op::has_evaluate() const { return whole_byte_type(input_element_type(0)); }

bool spatial_blocks_to_channels_op::evaluate_on_host(graph::tensor_list& outputs,
                                                     const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1 && inputs.size() == 1,
                 "Spatial blocks to channels evaluates one input tensor into one output tensor");
  // The kernel call below maps every mode but blocks_first to depth_first, so an unlisted value
  // has to be stopped here.
  INFERIUM_NODE_CHECK(*this,
                      mode_ == block_order_mode::blocks_first || mode_ == block_order_mode::depth_first,
                      "The block order mode ", static_cast<std::int32_t>(mode_), " has no rearrangement");
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (!whole_byte_type(type)) return false;
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, "The output is of type ",
                 core::tensor_handle_element_type(outputs[0]), " where the data is of type ", type);
  const core::static_shape& shape = core::tensor_handle_shape(inputs[0]);
  // Repeats the inference on the real lengths, which makes the rank, block size and divisibility
  // checks apply to this tensor even if the node was validated with dynamic dimensions.
  const core::static_shape out_shape = core::partial_shape_to_lengths(
      infer_spatial_blocks_to_channels_shape(*this, {core::partial_shape_from_static_shape(shape)})[0]);
  // The byte kernel writes the inferred shape's element count, so the output takes that shape.
  core::tensor_handle_set_shape(outputs[0], out_shape);
  // With C = 3, b = 2 and rank 4, block index 1 of channel 2 belongs in new channel 1 * 3 + 2 = 5
  // for blocks_first and in 2 * 4 + 1 = 9 for depth_first.
  space_to_depth_copy(core::tensor_handle_data(inputs[0]), shape, core::tensor_handle_data(outputs[0]),
                      block_size_,
                      mode_ == block_order_mode::blocks_first ? block_layout_mode::blocks_first
                                                              : block_layout_mode::depth_first,
                      core::element_type_byte_size(type));
  return true;
}

std::shared_ptr<spatial_blocks_to_channels_op> make_spatial_blocks_to_channels_op(
    const graph::output_port& data, block_order_mode mode, std::uint64_t block_size) {
  return std::make_shared<spatial_blocks_to_channels_op>(data, mode, block_size);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(spatial_blocks_to_channels_op, inferium::ops::spatial_blocks_to_channels_op)
