/*
 * Rearranges a tensor so that parts of its batch axis become blocks along the other axes, and cuts
 * crops from the result. One shape rule serves both validation, which has no tensors, and
 * evaluate_on_host, which supplies the real lists. The evaluation sets the output shape from that
 * rule before it calls the kernel, and the kernel depends on this because it reads the output
 * lengths from the tensor. The kernel then walks the output elements in order and computes for
 * each the data element it comes from.
 */
#include "inferium/ops/shape/batch_to_spatial_blocks_op.hpp"

#include <cstring>

#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/message_writers.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

batch_to_spatial_blocks_op::batch_to_spatial_blocks_op(const graph::output_port& data,
                                                       const graph::output_port& block_sizes,
                                                       const graph::output_port& crops_begin,
                                                       const graph::output_port& crops_end)
    : op_base({data, block_sizes, crops_begin, crops_end}) {
  // Inputs 1 to 3 are the lists; the data, input 0, gets no marker.
  for (std::uint64_t i = 1; i <= 3; ++i) graph::add_input_marker_attribute(input_port(i));
  run_validation();
}

// Fills in the batch axis once the block sizes are known and the other axes once both crop lists
// are known. What cannot be derived stays an unknown dimension.
std::vector<core::partial_shape> batch_to_spatial_blocks_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 4, "the operation takes 4 inputs, not ", shapes.size());
  // After the two merges this holds what the three list shapes say together: if one is {3} and the
  // others have unknown lengths, it is {3}.
  core::partial_shape lists = shapes[2];
  INFERIUM_NODE_CHECK(
      node,
      core::partial_shape_merge_into(lists, shapes[3]) && core::partial_shape_merge_into(lists, shapes[1]),
      composed_message(stream_three_partial_shapes_message, "the block sizes ", shapes[1], ", start crops ",
                       shapes[2], " and end crops ", shapes[3]) +
          " must have one shape");
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(lists), core::dimension_from_length(1)),
      "the block sizes and crops must be 1-D, not of rank ", core::partial_shape_rank(lists));
  const core::partial_shape& data = shapes[0];
  if (!core::partial_shape_rank_is_static(data)) return {core::partial_shape_make_dynamic()};
  const std::size_t r = core::partial_shape_static_rank(data);
  // The later reads of element 0 of a list depend on this: a list that is used has exactly r
  // values, so it is not empty.
  INFERIUM_NODE_CHECK(node, r >= 2, "the data must have rank 2 or more, not ", r);
  if (core::partial_shape_is_static(lists)) {
    INFERIUM_NODE_CHECK(
        node, core::dimension_length(core::partial_shape_at(lists, 0)) == static_cast<std::int64_t>(r),
        composed_message(stream_text_dimension_text_dimension, "the block sizes and crops hold ",
                         core::partial_shape_at(lists, 0), " values for data of rank ",
                         core::dimension_from_length(static_cast<std::int64_t>(r))));
  }
  // A list of another length than the rank counts as unknown here (its shape was not static); it
  // is never read past its end.
  auto read = [&](std::uint64_t i) {
    optional_value_list<std::int64_t> v = input_constant_values(node, i, accessor);
    if (v.found && v.values.size() != r) v.found = false;
    return v;
  };
  // The dimensions start out unknown, and the steps below replace those they can derive.
  std::vector<core::dimension> out(r);
  const optional_value_list<std::int64_t> blocks = read(1);
  if (blocks.found) {
    std::int64_t product = 1;
    for (std::int64_t b : blocks.values) {
      // Tested before the multiplication, so the product is at least 1 when the batch is divided
      // by it.
      INFERIUM_NODE_CHECK(node, b >= 1, "every block size must be at least 1");
      INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(product, b, &product),
                          "the block sizes' product is too large");
    }
    // The batch axis takes no block of its own: the elements of one block come from the batch.
    INFERIUM_NODE_CHECK(node, blocks.values[0] == 1, "the block size of the batch axis must be 1, not ",
                        blocks.values[0]);
    const core::dimension& batch = core::partial_shape_at(data, 0);
    // With block sizes {1, 2, 3} the product is 6, and a batch of 12 becomes 2.
    out[0] = core::dimension_divide(batch, product);
    // An empty interval means that no permitted batch divides evenly: a batch of 5 with product 2
    // has no result, nor has a range of 5 to 7 with product 4.
    INFERIUM_NODE_CHECK(node, !core::interval_is_empty(out[0].interval), "the batch [",
                        core::dimension_min_length(batch), ", ", core::dimension_max_length(batch),
                        "] holds no multiple of the block product ", product);
  }
  const optional_value_list<std::int64_t> begin = read(2);
  const optional_value_list<std::int64_t> end = read(3);
  // The output length needs the sum of both crops, so one known list alone leaves these axes
  // unknown.
  if (begin.found && end.found) {
    for (std::int64_t c : begin.values) INFERIUM_NODE_CHECK(node, c >= 0, "crops must not be negative");
    for (std::int64_t c : end.values) INFERIUM_NODE_CHECK(node, c >= 0, "crops must not be negative");
    INFERIUM_NODE_CHECK(node, begin.values[0] == 0 && end.values[0] == 0, "the batch axis cannot be cropped");
    for (std::size_t k = 1; k < r; ++k) {
      std::int64_t crop = 0;
      // Both crops can be valid int64 values while their sum is not.
      INFERIUM_NODE_CHECK(node, !__builtin_add_overflow(begin.values[k], end.values[k], &crop),
                          "crops too large");
      const core::dimension& d = core::partial_shape_at(data, static_cast<std::int64_t>(k));
      core::dimension grown;
      if (blocks.found) {
        // A data length of 3 with block size 2 grows to 6; crops of 1 and 2 then leave 3.
        grown = core::dimension_multiply(d, core::dimension_from_length(blocks.values[k]));
        // Only a fully known length can be compared with the crop here. A crop equal to the length
        // is allowed and gives an empty axis.
        INFERIUM_NODE_CHECK(
            node, !(core::dimension_is_static(grown) && core::dimension_length(grown) < crop),
            composed_message(stream_text_int_text_int_text_text_int, "axis ", static_cast<std::int64_t>(k),
                             " of ", core::dimension_length(grown), " elements cannot lose", " the crops' ",
                             crop));
      } else {
        // The block size is unknown but at least 1, so the grown axis is no shorter than the data
        // axis.
        grown = core::dimension_multiply(d, core::dimension_from_bounds(1, -1));
      }
      out[k] = core::dimension_subtract(grown, core::dimension_from_length(crop));
    }
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

void batch_to_spatial_blocks_op::validate_node() {
  core::element_type merged = core::element_type_dynamic;
  const core::element_type t1 = input_element_type(1), t2 = input_element_type(2), t3 = input_element_type(3);
  // Types that are still dynamic merge with any other, so the check fails only on a real conflict
  // between the lists.
  INFERIUM_NODE_CHECK(
      *this, core::element_type_merge(merged, t2, t3) && core::element_type_merge(merged, merged, t1),
      composed_message(stream_three_element_types_message, "the block sizes (", t1, "), start crops (", t2,
                       ") and end crops (", t3) +
          ") must share one element type");
  INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(merged),
                      "the block sizes and crops must be integers, not ", merged);
  set_output_type(0, input_element_type(0),
                  batch_to_spatial_blocks_infer_shape(*this, graph::node_input_partial_shapes(*this),
                                                      empty_tensor_accessor())[0]);
}

graph::node_ptr batch_to_spatial_blocks_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return std::make_shared<batch_to_spatial_blocks_op>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3));
}

// Judges by shapes alone: the data must be static with rank 2 or more, and the block list must
// hold at least one value per data axis. The element type is left to the kernel, which returns
// false for those it cannot copy.
bool batch_to_spatial_blocks_op::has_evaluate() const {
  if (input_count() != 4) return false;
  const core::partial_shape& data = input_partial_shape(0);
  if (!core::partial_shape_is_static(data) || core::partial_shape_static_rank(data) < 2) return false;
  const core::partial_shape& blocks = input_partial_shape(1);
  if (!core::partial_shape_is_static(blocks)) return false;
  std::uint64_t n = 1;
  for (std::uint64_t d : core::partial_shape_to_lengths(blocks)) n *= d;
  return n >= core::partial_shape_static_rank(data);
}

bool batch_to_spatial_blocks_op::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "batch to spatial blocks has one output, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 4, "batch to spatial blocks takes 4 inputs, not ", inputs.size());
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs)
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  const vector_tensor_accessor accessor(inputs);
  // The strict conversion needs static dimensions. They follow from the real tensors, since the
  // accessor supplies the values of the three lists.
  const core::static_shape shape =
      core::partial_shape_to_lengths_strict(batch_to_spatial_blocks_infer_shape(*this, shapes, accessor)[0]);
  core::tensor_handle_set_shape(outputs[0], shape);
  return batch_to_spatial_blocks_kernel(outputs, inputs);
}

// Expects the output shape to be set already. Returns false for input it does not handle and fails
// a check when shapes and lists contradict each other.
bool batch_to_spatial_blocks_kernel(graph::tensor_list& outputs, const graph::tensor_list& inputs) {
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  const std::uint64_t size = core::element_type_byte_size(type);
  // Elements are copied as raw bytes, which rules out strings and packed types of less than a
  // byte.
  if (size == 0 || core::element_type_bit_width(type) % 8 != 0 || type == core::element_type_string)
    return false;
  const core::static_shape& in = core::tensor_handle_shape(inputs[0]);
  const std::size_t r = in.size();
  const std::vector<std::int64_t> b = graph::tensor_values_as_int64(inputs[1]);
  const std::vector<std::int64_t> cb = graph::tensor_values_as_int64(inputs[2]);
  const std::vector<std::int64_t> ce = graph::tensor_values_as_int64(inputs[3]);
  // The loops below index the lists by data axis; further values in a longer list are ignored.
  if (b.size() < r || cb.size() < r || ce.size() < r) return false;
  const core::static_shape& out = core::tensor_handle_shape(outputs[0]);
  INFERIUM_CHECK(out.size() == r && core::tensor_handle_element_type(outputs[0]) == type,
                 "batch to spatial blocks: the output does not match the data");
  // The output's lengths follow from the data and the lists; checked again so that no index
  // below can leave either tensor.
  std::uint64_t product = 1;
  for (std::size_t k = 1; k < r; ++k) product *= static_cast<std::uint64_t>(b[k]);
  INFERIUM_CHECK(b[0] == 1 && cb[0] == 0 && ce[0] == 0 && in[0] % product == 0 && out[0] == in[0] / product,
                 "batch to spatial blocks: the batch does not split into the blocks");
  for (std::size_t k = 1; k < r; ++k) {
    // The uncropped length must come out on both sides: crops 1 and 2 with an output of 3 make 6,
    // as do a data length of 3 and a block size of 2.
    INFERIUM_CHECK(static_cast<std::uint64_t>(cb[k]) + out[k] + static_cast<std::uint64_t>(ce[k]) ==
                       in[k] * static_cast<std::uint64_t>(b[k]),
                   "batch to spatial blocks: axis ", k, " does not match the crops");
  }
  std::uint64_t count = 1;
  for (std::uint64_t d : out) count *= d;
  // An empty output has no element to copy, and the loop below would otherwise have to start from
  // an index that does not exist.
  if (count == 0) return true;
  std::vector<std::uint64_t> in_strides(r, 1);
  // Strides count elements, not bytes: data of shape {4, 2, 3} has strides {6, 3, 1}.
  for (std::size_t k = r - 1; k-- > 0;) in_strides[k] = in_strides[k + 1] * in[k + 1];
  const auto* src = static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0]));
  auto* dst = static_cast<std::uint8_t*>(core::tensor_handle_data(outputs[0]));
  const std::uint64_t batch = in[0];
  std::vector<std::uint64_t> y(r, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Output (y_0, .., y_r-1) reads data (beta, x_1, .., x_r-1): o_k = y_k + crop_k, x_k = o_k / b_k and
    // the block offsets j_k = o_k % b_k form the outer part of the batch index, axis 1 outermost.
    std::uint64_t beta = y[0];
    // Starts as the whole batch and is divided by each block size, ending at the output batch.
    // With batch 4 and blocks {1, 2, 2}, output (0, 1, 0) without crops has scale 2 at axis 1, so
    // beta is 2 and the element comes from data batch index 2.
    std::uint64_t scale = batch;
    std::uint64_t offset = 0;
    for (std::size_t k = 1; k < r; ++k) {
      // The crop is added back first, because blocks are counted from the start of the uncropped
      // axis.
      const std::uint64_t o = y[k] + static_cast<std::uint64_t>(cb[k]);
      const auto bk = static_cast<std::uint64_t>(b[k]);
      scale /= bk;
      beta += (o % bk) * scale;
      offset += (o / bk) * in_strides[k];
    }
    offset += beta * in_strides[0];
    std::memcpy(dst + i * size, src + offset * size, size);
    // Steps y to the next output index with the last axis fastest, in line with i: an axis that
    // reaches its length returns to 0 and carries into the one before.
    for (std::size_t k = r; k-- > 0;) {
      if (++y[k] < out[k]) break;
      y[k] = 0;
    }
  }
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(batch_to_spatial_blocks_op, inferium::ops::batch_to_spatial_blocks_op)
