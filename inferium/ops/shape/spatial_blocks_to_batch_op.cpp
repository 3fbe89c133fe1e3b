/*
 * Computes the output shape, and on the host the values, of padding the non-batch axes, cutting
 * them into blocks and moving the positions within a block into the batch axis. One shape rule
 * serves two callers: validate_node passes an empty accessor and tolerates lists whose values are
 * unknown, leaving dimensions dynamic, while evaluate_on_host passes the input tensors and needs
 * fixed lengths for the kernel. Inputs 1 to 3 are parallel lists with one entry per data axis, the
 * batch axis included.
 */
#include "inferium/ops/shape/spatial_blocks_to_batch_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/spatial_blocks_to_batch_kernel.hpp"

namespace inferium::ops {

namespace {

// The kernel is told the element size in whole bytes, so a type of, say, 4 bits does not qualify.
// The width is queried last, after string, undefined and dynamic types have been ruled out.
bool whole_byte_type(core::element_type type) {
  return type != core::element_type_string && type.id() != core::element_code::undefined &&
         type.id() != core::element_code::dynamic && core::element_type_bit_width(type) % 8 == 0;
}

// Indexed by input number; the data entry keeps the three list names at positions 1 to 3.
constexpr const char* input_names[] = {"data", "block", "pads begin", "pads end"};

}  // namespace

spatial_blocks_to_batch_op::spatial_blocks_to_batch_op(const graph::output_port& data,
                                                       const graph::output_port& block,
                                                       const graph::output_port& pads_begin,
                                                       const graph::output_port& pads_end)
    : op_base({data, block, pads_begin, pads_end}) {
  // The block and both pad inputs are marked before validation runs; the data input is not.
  for (std::uint64_t i = 1; i <= 3; ++i) graph::add_input_marker_attribute(input_port(i));
  run_validation();
}

// Example: data [2, 3, 5, 6], block [1, 1, 2, 3], pads begin [0, 0, 1, 0] and pads end all 0. The
// block product is 6, so the batch becomes 12; the other axes become 3 / 1 = 3, (5 + 1) / 2 = 3
// and 6 / 3 = 2, giving [12, 3, 3, 2].
std::vector<core::partial_shape> infer_spatial_blocks_to_batch_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, input_shapes.size() == 4, "");
  // Merging lets partly known list shapes complete one another: if one list is known to have shape
  // [4], the others may still be open, but a list of shape [3] makes the merge fail.
  core::partial_shape merged = input_shapes[2];
  const bool merges = core::partial_shape_merge_into(merged, input_shapes[3]) &&
                      core::partial_shape_merge_into(merged, input_shapes[1]);
  INFERIUM_NODE_CHECK(node, merges, "Blocks ", input_shapes[1], ", pads begin ", input_shapes[2],
                      " and pads end ", input_shapes[3], " must have one shape");
  INFERIUM_NODE_CHECK(
      node, core::dimension_compatible(core::partial_shape_rank(merged), core::dimension_from_length(1)),
      "Blocks and pads must be one-dimensional lists, not of rank ", core::partial_shape_rank(merged));
  const core::partial_shape& data = input_shapes[0];
  // The list lengths can only be compared with a known data rank, so data of unknown rank is
  // passed through after the checks on the list shapes alone.
  if (!core::partial_shape_rank_is_static(data)) return {data};
  const std::size_t r = core::partial_shape_static_rank(data);
  INFERIUM_NODE_CHECK(node, r >= 2, "The data must have rank 2 or more, not ", r);
  // Slot 0 stays unused so that a list's index equals its input number.
  optional_value_list<std::int64_t> lists[4];
  for (std::uint64_t i = 1; i <= 3; ++i) {
    lists[i] = input_constant_values(node, i, accessor);
    // A list whose values are not known yet passes here; one that is found must cover every data
    // axis, which makes the indexing by axis below valid.
    INFERIUM_NODE_CHECK(node, !lists[i].found || lists[i].values.size() == r, "The ", input_names[i],
                        " list holds ", lists[i].values.size(), " values where the data has ", r, " axes");
  }
  const optional_value_list<std::int64_t>& block = lists[1];
  const optional_value_list<std::int64_t>& begin = lists[2];
  const optional_value_list<std::int64_t>& end = lists[3];
  std::vector<core::dimension> out(r);
  // The batch dimension depends on the block values alone, so it is set even while the pads are
  // unknown. Entry 0 is part of the product, and each multiplication is checked because a wrapped
  // product would pass as a plausible batch size.
  if (block.found) {
    std::int64_t product = 1;
    for (std::size_t i = 0; i < r; ++i) {
      INFERIUM_NODE_CHECK(node, block.values[i] >= 0, "Block values must not be negative, not ",
                          block.values[i]);
      INFERIUM_NODE_CHECK(node, !__builtin_mul_overflow(product, block.values[i], &product),
                          "The product of the block values exceeds 64 bits");
    }
    out[0] = core::dimension_multiply(core::partial_shape_at(data, 0), core::dimension_from_length(product));
  }
  for (std::size_t i = 1; i < r; ++i) {
    if (!block.found || !begin.found || !end.found) continue;  // stays fully dynamic
    const std::int64_t b = block.values[i];
    // The product loop above lets a block of 0 through, so this check is what protects the
    // divisions by b below.
    INFERIUM_NODE_CHECK(node, b >= 1, "The block of a spatial axis must be at least 1");
    const std::int64_t pb = begin.values[i];
    const std::int64_t pe = end.values[i];
    std::int64_t pads = 0;
    // The signs are tested before the sum, and pads receives its value inside the condition, so it
    // is meaningful only once the check has passed.
    INFERIUM_NODE_CHECK(node, pb >= 0 && pe >= 0 && !__builtin_add_overflow(pb, pe, &pads), "Axis ", i,
                        " has pads ", pb, " and ", pe, ", which are not two non-negative lengths");
    const core::dimension padded =
        core::dimension_add(core::partial_shape_at(data, i), core::dimension_from_length(pads));
    const std::int64_t lower = core::dimension_min_length(padded);
    if (padded.interval.max == core::interval_unbounded) {
      // The lower bound is divided by b and rounded up: a padded length of at least 7 with b = 4
      // gives (7 - 1) / 4 + 1 = 2 blocks. Subtracting 1 first avoids the overflow that adding b -
      // 1 could cause, and 0 is handled apart because the formula would turn it into 1.
      out[i] = core::dimension_from_bounds(lower == 0 ? 0 : (lower - 1) / b + 1, core::interval_unbounded);
      continue;
    }
    // For a bounded axis an empty quotient means that no padded length in the range is a multiple
    // of b. A range with some multiple passes, and the exact length is checked when evaluation
    // runs this rule on fixed shapes.
    out[i] = core::dimension_divide(padded, b);
    INFERIUM_NODE_CHECK(node, !core::interval_is_empty(out[i].interval), "The padded axis ", i,
                        " of length [", lower, ", ", core::dimension_max_length(padded),
                        "] holds no multiple of its block ", b);
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

// The list types are checked before shape inference, which reads the lists as 64-bit integers.
void spatial_blocks_to_batch_op::validate_node() {
  for (std::uint64_t i = 1; i <= 3; ++i) {
    INFERIUM_NODE_CHECK(*this, core::element_type_is_integral_number(input_element_type(i)), "The ",
                        input_names[i], " list must be of an integral type, not ", input_element_type(i),
                        " as given");
  }
  const std::vector<core::partial_shape> shapes = infer_spatial_blocks_to_batch_shape(
      *this, graph::node_input_partial_shapes(*this), empty_tensor_accessor());
  set_output_type(0, input_element_type(0), shapes[0]);
}

// Cloning goes through the constructor, so the new node gets its input markers and is validated
// against the new inputs.
graph::node_ptr spatial_blocks_to_batch_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_spatial_blocks_to_batch_op(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3));
}

// Decides from the data shape known to the node; element types and list values are examined only
// in evaluate_on_host.
bool spatial_blocks_to_batch_op::has_evaluate() const {
  const core::partial_shape& data = input_partial_shape(0);
  return core::partial_shape_is_static(data) &&
         (core::partial_shape_static_rank(data) == 4 || core::partial_shape_static_rank(data) == 5);
}

// Unsupported element types and data ranks return false, whereas a wrong tensor count, a
// mismatched output type or invalid list values are check failures.
bool spatial_blocks_to_batch_op::evaluate_on_host(graph::tensor_list& outputs,
                                                  const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "Spatial blocks to batch writes one tensor, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 4, "Spatial blocks to batch reads four tensors, not ", inputs.size());
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (!whole_byte_type(type)) return false;
  for (std::size_t i = 1; i <= 3; ++i) {
    if (!core::element_type_is_integral_number(core::tensor_handle_element_type(inputs[i]))) return false;
  }
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  if (data_shape.size() < 3 || data_shape.size() > 5) return false;
  INFERIUM_CHECK(core::tensor_handle_element_type(outputs[0]) == type, "The output is of type ",
                 core::tensor_handle_element_type(outputs[0]), " where the data is of type ", type);
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  // With this accessor the rule sees the actual list values, and the tensor shapes are fixed, so
  // the inferred shape can be converted to plain lengths.
  const vector_tensor_accessor accessor(inputs);
  const core::static_shape out_shape =
      core::partial_shape_to_lengths(infer_spatial_blocks_to_batch_shape(*this, shapes, accessor)[0]);
  // Shape inference has already established that each list holds one value per data axis, so entry
  // 0 exists in all three.
  const std::vector<std::int64_t> block = tensor_int64_values(inputs[1]);
  const std::vector<std::int64_t> begin = tensor_int64_values(inputs[2]);
  const std::vector<std::int64_t> end = tensor_int64_values(inputs[3]);
  // The rule above keeps the data batch for pads on axis 0 and lets a block of 0 zero it; neither
  // has a rearrangement, so both are refused here.
  INFERIUM_NODE_CHECK(*this, block.at(0) == 1 && begin.at(0) == 0 && end.at(0) == 0,
                      "The batch axis takes block 1 and no pads, not block ", block.at(0), " and pads ",
                      begin.at(0), ", ", end.at(0));
  // The output takes its final shape before its data pointer is fetched for the kernel; a pointer
  // taken earlier might not belong to storage of that size.
  core::tensor_handle_set_shape(outputs[0], out_shape);
  return spatial_blocks_to_batch_kernel(core::tensor_handle_data(inputs[0]), data_shape,
                                        core::tensor_handle_data(outputs[0]), out_shape,
                                        core::element_type_byte_size(type), block, begin, end);
}

std::shared_ptr<spatial_blocks_to_batch_op> make_spatial_blocks_to_batch_op(
    const graph::output_port& data, const graph::output_port& block, const graph::output_port& pads_begin,
    const graph::output_port& pads_end) {
  return std::make_shared<spatial_blocks_to_batch_op>(data, block, pads_begin, pads_end);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(spatial_blocks_to_batch_op, inferium::ops::spatial_blocks_to_batch_op)
