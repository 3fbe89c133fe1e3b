/*
 * Validates a block-folding node and works out its output shape; no tensor is folded here.
 * Construction stores the four attribute lists and then validates, which checks the element types
 * of the two integer inputs and hands the input shapes to the free shape function. That function
 * checks the lists first, then the input shapes, and then fills in the output dimensions as far as
 * the constant inputs allow, leaving the rest dynamic. Cloning goes back through the factory and
 * the constructor, so a copy is validated against its new inputs.
 */
#include "inferium/ops/convolution/sliding_block_fold_op.hpp"

#include <optional>

#include "inferium/graph/node_check_with_inputs.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/convolution/windowed_op_base.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/input_value_ranges.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

sliding_block_fold_op::sliding_block_fold_op(const graph::output_port& columns,
                                             const graph::output_port& output_size,
                                             const graph::output_port& block_size,
                                             std::vector<std::int64_t> strides,
                                             std::vector<std::int64_t> dilations,
                                             std::vector<std::int64_t> pads_begin,
                                             std::vector<std::int64_t> pads_end)
    : op_base({columns, output_size, block_size}),
      strides_(std::move(strides)),
      dilations_(std::move(dilations)),
      pads_begin_(std::move(pads_begin)),
      pads_end_(std::move(pads_end)) {
  // Must come after the lists are stored, because the shape rule reads all four of them.
  run_validation();
}

// An unknown columns dimension or constant value skips the checks that need it, and the output
// dimension it would give stays dynamic. The result is laid out as [C, H, W], or [N, C, H, W] for
// batched columns.
std::vector<core::partial_shape> sliding_block_fold_output_shapes(
    const sliding_block_fold_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 3, "the operation takes 3 inputs, not ", shapes.size());
  // Every spatial rule reads entries 0 and 1 of each list and divides by the strides.
  for (const std::vector<std::int64_t>* list :
       {&node.strides(), &node.dilations(), &node.pads_begin(), &node.pads_end()}) {
    INFERIUM_NODE_CHECK(node, list->size() == 2,
                        "the strides, dilations and paddings must hold 2 values each");
  }
  INFERIUM_NODE_CHECK(node, node.strides()[0] > 0 && node.strides()[1] > 0, "the strides must be positive");
  INFERIUM_NODE_CHECK(node, node.dilations()[0] > 0 && node.dilations()[1] > 0,
                      "the dilations must be positive");
  const core::partial_shape& columns = shapes[0];
  const core::dimension rank = core::partial_shape_rank(columns);
  // An unknown rank passes, since it may still turn out to be 2 or 3.
  INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes,
                                  core::dimension_compatible(rank, core::dimension_from_length(2)) ||
                                      core::dimension_compatible(rank, core::dimension_from_length(3)),
                                  "the columns must be 2-D or 3-D, not ", columns);
  // An input of unknown rank is let through, but once the rank is known the shape must be exactly
  // [2]; a one-dimensional shape of unknown length fails as well.
  for (std::size_t i = 1; i < 3; ++i) {
    const core::partial_shape& s = shapes[i];
    if (!core::partial_shape_rank_is_static(s)) continue;
    const bool two =
        core::partial_shape_is_static(s) && core::partial_shape_to_lengths(s) == core::static_shape{2};
    if (i == 1) {
      INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, two, "the output size must hold 2 values, not ", s);
    } else {
      INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, two, "the block size must hold 2 values");
    }
  }
  // Without the rank it is open whether a batch axis comes first, so not even the output rank can
  // be given.
  if (!core::partial_shape_rank_is_static(columns)) return {core::partial_shape_make_dynamic()};
  // b shifts the axis indices past the batch axis: [N, C * K, L] gives b = 1 and 4 output
  // dimensions, [C * K, L] gives b = 0 and 3.
  const std::size_t b = core::partial_shape_static_rank(columns) == 3 ? 1 : 0;
  std::vector<core::dimension> dims(3 + b);
  if (b == 1) dims[0] = core::partial_shape_at(columns, 0);
  optional_value_list<std::int64_t> block = input_constant_values(node, 2, accessor);
  // A constant with too few values counts as not found, which keeps the reads of entries 0 and 1
  // below in range.
  if (block.found && block.values.size() < 2) block.found = false;
  if (block.found) {
    // Positive sizes also keep the product k below from being 0, so the remainder and the division
    // are defined.
    INFERIUM_NODE_CHECK(node, block.values[0] > 0 && block.values[1] > 0,
                        "the block size must be positive, not ", block.values[0], "x", block.values[1]);
  }
  const core::dimension& values = core::partial_shape_at(columns, static_cast<std::int64_t>(b));
  // Dividing by the block area leaves the channels: 48 values with a 2x2 block give k = 4 and 12
  // channels, while 50 values leave a remainder of 2 and fail.
  if (block.found && core::dimension_is_static(values)) {
    std::int64_t k = 0;
    INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(block.values[0], block.values[1], &k),
                        "the block is too large");
    const std::int64_t x = core::dimension_length(values);
    INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, x % k == 0, "the block values per position (", x,
                                    ") are not a multiple of the block size");
    dims[b] = core::dimension_from_length(x / k);
  }
  // The size may be known for one axis only, so each dimension is copied as it stands; with no
  // constant at all both spatial dimensions stay dynamic.
  const std::optional<core::partial_shape> size = input_constant_as_partial_shape(node, 1, accessor);
  if (size) {
    INFERIUM_NODE_CHECK(
        node, core::partial_shape_rank_is_static(*size) && core::partial_shape_static_rank(*size) == 2,
        "the output size must hold 2 values");
    dims[b + 1] = core::partial_shape_at(*size, 0);
    dims[b + 2] = core::partial_shape_at(*size, 1);
  }
  const core::dimension& positions = core::partial_shape_at(columns, static_cast<std::int64_t>(b) + 1);
  // The position count can be checked only when L, both sizes and the block are known. For size
  // 4x5, block 2x3, unit strides and dilations and no padding, the axes have 4 - 2 + 1 = 3 and 5 -
  // 3 + 1 = 3 positions, so L must be 9.
  if (core::dimension_is_static(positions) && size && core::partial_shape_is_static(*size) && block.found) {
    std::int64_t expected = 1;
    bool fits = true;
    for (std::size_t i = 0; i < 2; ++i) {
      // Windows along axis i: (size + paddings - dilated extent) / stride + 1, in signed arithmetic
      // so that a window longer than the padded axis counts no positions.
      const std::int64_t padded =
          core::dimension_length(core::partial_shape_at(*size, static_cast<std::int64_t>(i))) +
          node.pads_begin()[i] + node.pads_end()[i];
      // The extent runs from the first to the last cell a dilated window touches: 3 values at
      // dilation 2 cover 2 * 2 + 1 = 5 cells.
      const std::int64_t extent = node.dilations()[i] * (block.values[i] - 1) + 1;
      // The explicit test is needed because integer division truncates toward zero: padded 2,
      // extent 3 and stride 2 would otherwise give 0 + 1 = 1 position instead of none.
      const std::int64_t n = padded < extent ? 0 : (padded - extent) / node.strides()[i] + 1;
      // Once a product overflows, fits stays false and the short circuit skips further
      // multiplication. An axis with no positions makes the expected count 0.
      fits = fits && !__builtin_mul_overflow(expected, n, &expected);
    }
    INFERIUM_NODE_CHECK(node, fits, "the block count is too large");
    const std::int64_t actual = core::dimension_length(positions);
    INFERIUM_NODE_CHECK_WITH_INPUTS(
        node, shapes, actual == expected,
        "the columns' last dimension must be the number of blocks sliding over the sizes: ", expected,
        ", got: ", actual);
  }
  return {core::partial_shape_from_dimensions(std::move(dims))};
}

void sliding_block_fold_op::validate_node() {
  const core::element_type t1 = input_element_type(1), t2 = input_element_type(2);
  // Comparing t2 with t1 rejects a mix of i32 and i64; an element type that is not yet known is
  // rejected too.
  INFERIUM_NODE_CHECK(*this, (t1 == core::element_type_i32 || t1 == core::element_type_i64) && t2 == t1,
                      "the output size (", t1, ") and the block size (", t2,
                      ") must both be i32 or both i64");
  // The output keeps the element type of the columns.
  set_output_type(0, input_element_type(0),
                  sliding_block_fold_output_shapes(*this, graph::node_input_partial_shapes(*this),
                                                   empty_tensor_accessor())[0]);
}

// Nothing is tested here; the rules on list length and on positive strides and dilations apply
// when the shape rule next runs.
bool sliding_block_fold_op::visit_attributes(core::attribute_visitor& visitor) {
  visit_int64_list_attribute(visitor, strides_attribute_name, strides_);
  visit_int64_list_attribute(visitor, dilations_attribute_name, dilations_);
  visit_int64_list_attribute(visitor, padding_begin_attribute_name, pads_begin_);
  visit_int64_list_attribute(visitor, padding_end_attribute_name, pads_end_);
  return true;
}

graph::node_ptr sliding_block_fold_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // The lists are copied into by-value parameters, so this node keeps its own.
  return make_sliding_block_fold_op(inputs.at(0), inputs.at(1), inputs.at(2), strides_, dilations_,
                                    pads_begin_, pads_end_);
}

std::shared_ptr<sliding_block_fold_op> make_sliding_block_fold_op(const graph::output_port& columns,
                                                                  const graph::output_port& output_size,
                                                                  const graph::output_port& block_size,
                                                                  std::vector<std::int64_t> strides,
                                                                  std::vector<std::int64_t> dilations,
                                                                  std::vector<std::int64_t> pads_begin,
                                                                  std::vector<std::int64_t> pads_end) {
  return std::make_shared<sliding_block_fold_op>(columns, output_size, block_size, std::move(strides),
                                                 std::move(dilations), std::move(pads_begin),
                                                 std::move(pads_end));
}

}  // namespace inferium::ops

// The default constructor leaves the lists empty and does not validate, so a node made that way
// needs its inputs and 2 values in each list before validation can pass.
INFERIUM_OP_DEFAULT_FACTORY(sliding_block_fold_op, inferium::ops::sliding_block_fold_op)
