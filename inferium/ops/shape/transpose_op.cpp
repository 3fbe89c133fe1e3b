/*
 * Permutes the axes of a tensor, both as a shape computation and as a copy on host tensors. The
 * order is passed by reference through the permute functions: an empty one is filled in with the
 * reversed axes, and evaluation then gives that same vector to the copy, so the shape has to be
 * computed first. Shape inference falls back to rank-only results while the order or the data's
 * rank is unknown. Four-bit elements take their own copy loop, since two of them share a byte.
 * Bounds and symbols are propagated only under a condition on the order input.
 */
#include "inferium/ops/shape/transpose_op.hpp"

#include <sstream>
#include <unordered_set>

#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/value_bounds.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/reference/transpose_copy.hpp"

namespace inferium::ops {

namespace {

std::string order_text(const std::vector<std::int64_t>& order) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < order.size(); ++i) out << (i ? ", " : "") << order[i];
  out << "]";
  return out.str();
}

// Fills an empty order with the reversed axes, else checks that it is a permutation of [0, rank).
void settle_order(const graph::node_base& node, std::size_t rank, std::vector<std::int64_t>& order,
                  const std::string& data_text) {
  if (order.empty()) {
    // Rank 3 gives [2, 1, 0]. The caller's vector is changed, and later steps index it by axis, so
    // it must not stay empty for data with axes.
    for (std::size_t i = rank; i > 0; --i) order.push_back(static_cast<std::int64_t>(i - 1));
    return;
  }
  // No duplicates, one entry per axis and each entry in range together make a permutation. For
  // rank 3, [0, 0, 2] fails on duplicates and [0, 1, 3] on range. Negative axes are not counted
  // from the end but refused.
  const std::unordered_set<std::int64_t> distinct(order.begin(), order.end());
  bool valid = distinct.size() == order.size() && order.size() == rank;
  for (std::int64_t v : order) valid = valid && v >= 0 && v < static_cast<std::int64_t>(rank);
  INFERIUM_NODE_CHECK(node, valid, "the axis order ", order_text(order),
                      " is not a permutation of the axes of ", data_text);
}

bool nibble_type(core::element_type t) { return t == core::element_type_i4 || t == core::element_type_u4; }

}  // namespace

// Requires data of static rank. Output axis k takes dimension order[k], so [2, ?, 5] with order
// [2, 0, 1] becomes [5, 2, ?]; dynamic dimensions move along unchanged.
core::partial_shape permute_partial_shape(const graph::node_base& node, const core::partial_shape& data,
                                          std::vector<std::int64_t>& order) {
  const std::size_t rank = core::partial_shape_static_rank(data);
  settle_order(node, rank, order, core::partial_shape_to_text(data));
  std::vector<core::dimension> dims;
  dims.reserve(rank);
  for (std::int64_t k : order) dims.push_back(core::partial_shape_at(data, k));
  return core::partial_shape_from_dimensions(std::move(dims));
}

// Counterpart for concrete lengths, used by evaluation. On return the order is a full permutation
// even if it came in empty.
core::static_shape permute_static_shape(const graph::node_base& node, const core::static_shape& data,
                                        std::vector<std::int64_t>& order) {
  std::ostringstream text;
  core::shape_print(text, data);
  settle_order(node, data.size(), order, text.str());
  core::static_shape out;
  out.reserve(data.size());
  for (std::int64_t k : order) out.push_back(data[static_cast<std::size_t>(k)]);
  return out;
}

std::vector<core::partial_shape> transpose_shape_infer(const graph::node_base& node,
                                                       const std::vector<core::partial_shape>& input_shapes,
                                                       const tensor_accessor& accessor) {
  INFERIUM_CHECK(input_shapes.size() == 2, "transpose takes two inputs");
  const core::partial_shape& data = input_shapes[0];
  const core::partial_shape& order_shape = input_shapes[1];
  if (core::partial_shape_rank_is_static(order_shape)) {
    if (core::partial_shape_static_rank(order_shape) != 1) {
      graph::check_failure_with_input(__FILE__, __LINE__, "order rank == 1", node, input_shapes,
                                      "the axis order must be a one-dimensional list");
    }
    const core::dimension& n = core::partial_shape_at(order_shape, 0);
    // A length of 0 is allowed for any data rank because an empty order stands for reversing the
    // axes.
    if (!core::dimension_compatible(n, core::partial_shape_rank(data)) &&
        !core::interval_equal(n.interval, {0, 0})) {
      graph::check_failure_with_input(__FILE__, __LINE__, "order length compatible with the data rank", node,
                                      input_shapes, "the axis order must have one entry per data axis");
    }
  }
  optional_value_list<std::int64_t> order = input_constant_values(node, 1, accessor);
  if (order.found) {
    if (core::partial_shape_rank_is_static(data)) return {permute_partial_shape(node, data, order.values)};
    // Reversing an unknown number of axes says nothing about the result, not even its rank.
    if (order.values.empty()) return {core::partial_shape_make_dynamic()};
    // A non-empty order has one entry per axis, so its size gives the rank although the data's is
    // unknown. Its entries are not checked as a permutation until the data's rank is known.
    return {core::partial_shape_dynamic_of_rank(
        core::dimension_from_length(static_cast<std::int64_t>(order.values.size())))};
  }
  // The order's values are unknown, but a permutation keeps the number of axes, so the data's rank
  // carries over.
  return {core::partial_shape_dynamic_of_rank(core::partial_shape_rank(data))};
}

// Expects an order already settled to a permutation and an output shape permuted by it. Walks the
// output in row-major order and looks up the source element for each position. The buffers must
// not overlap, as source nibbles are still read after output bytes are written.
void transpose_nibbles(const void* source, void* destination, const core::static_shape& input_shape,
                       const std::vector<std::int64_t>& order, const core::static_shape& output_shape) {
  const std::size_t rank = input_shape.size();
  std::vector<std::uint64_t> in_strides(rank, 1);
  // Strides count elements, not bytes: input [2, 3, 4] gives [12, 4, 1].
  for (std::size_t i = rank; i-- > 1;) in_strides[i - 1] = in_strides[i] * input_shape[i];
  // A zero dimension makes the total 0 and nothing is written; a scalar has an empty shape, keeps
  // the total at 1 and copies one nibble.
  std::uint64_t total = 1;
  for (std::uint64_t n : output_shape) total *= n;
  const auto* in = static_cast<const std::uint8_t*>(source);
  auto* out = static_cast<std::uint8_t*>(destination);
  std::vector<std::uint64_t> coord(rank, 0);
  for (std::uint64_t e = 0; e < total; ++e) {
    std::uint64_t from = 0;
    // Input [2, 3] with order [1, 0] has strides [3, 1] and output [3, 2]. Output element 1 sits
    // at (0, 1), so it comes from 0 * 1 + 1 * 3 = element 3, the high half of input byte 1.
    for (std::size_t k = 0; k < rank; ++k) from += coord[k] * in_strides[static_cast<std::size_t>(order[k])];
    const std::uint8_t value = (from % 2 == 0) ? (in[from / 2] & 0x0f) : (in[from / 2] >> 4);
    std::uint8_t& byte = out[e / 2];
    // Even elements fill the low half and odd ones the high half, and the other half is preserved:
    // writing 0xA as an odd element into 0x35 gives 0xA5. With an odd total the high half of the
    // last byte keeps its previous content.
    byte = (e % 2 == 0) ? static_cast<std::uint8_t>((byte & 0xf0) | value)
                        : static_cast<std::uint8_t>((byte & 0x0f) | (value << 4));
    // Advances the output coordinate like an odometer, last axis fastest: in output [3, 2], (0, 1)
    // overflows to (1, 0). It keeps the coordinate in step with e.
    for (std::size_t k = rank; k-- > 0;) {
      if (++coord[k] < output_shape[k]) break;
      coord[k] = 0;
    }
  }
}

transpose_op::transpose_op(const graph::output_port& data, const graph::output_port& order)
    : op_base({data, order}) {
  run_validation();
}

void transpose_op::validate_node() {
  const core::element_type order_type = input_element_type(1);
  // An order type that is not yet known passes, so a graph with unresolved types can still be
  // validated.
  INFERIUM_NODE_CHECK(
      *this, !core::element_type_is_static(order_type) || core::element_type_is_integral_number(order_type),
      "the axis order must be of an integer type, not ", order_type);
  set_input_flag_a(1, true);
  const std::vector<core::partial_shape> shapes = graph::node_input_partial_shapes(*this);
  set_output_type(0, input_element_type(0), transpose_shape_infer(*this, shapes, empty_tensor_accessor())[0]);
}

graph::node_ptr transpose_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  return make_transpose_op(inputs.at(0), inputs.at(1));
}

bool transpose_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "transpose writes exactly one output tensor");
  INFERIUM_CHECK(inputs.size() == 2, "transpose reads exactly two input tensors");
  if (core::element_type_is_real(core::tensor_handle_element_type(inputs[1]))) return false;
  std::vector<std::int64_t> order = tensor_int64_values(inputs[1]);
  const core::static_shape& in_shape = core::tensor_handle_shape(inputs[0]);
  // Also checks the order and fills an empty one in place. Both copies below index the order by
  // axis, so this has to run before them.
  const core::static_shape out_shape = permute_static_shape(*this, in_shape, order);
  core::tensor_handle_set_shape(outputs[0], out_shape);
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (nibble_type(type)) {
    // Packed elements move one nibble at a time for every rank: a byte-wise copy would move two
    // neighbours together and address twice as many bytes as the buffers hold.
    transpose_nibbles(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[0]), in_shape,
                      order, out_shape);
  } else {
    transpose_copy_by_value(core::tensor_handle_data(inputs[0]), core::tensor_handle_data(outputs[0]),
                            in_shape, core::element_type_byte_size(type), order, out_shape);
  }
  return true;
}

bool transpose_op::has_evaluate() const {
  return core::element_type_is_integral_number(input_element_type(1));
}

// The gate is on the order, not on the data: the order decides where elements land, so bounds of
// the data can be permuted only under one agreed order. If the gate fails, evaluation is not
// attempted and the outputs stay untouched.
bool transpose_op::compute_lower_values(graph::tensor_list& outputs) const {
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_lower_bounds(*this, outputs);
}

bool transpose_op::compute_upper_values(graph::tensor_list& outputs) const {
  return input_descriptor(1).bounds_share_data() && graph::evaluate_node_on_upper_bounds(*this, outputs);
}

// Symbols follow their elements to new positions, so they depend on the order in the same way as
// the bounds.
bool transpose_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  return input_descriptor(1).bounds_share_data() && graph::propagate_value_symbols(*this, {0}, symbols);
}

std::shared_ptr<transpose_op> make_transpose_op(const graph::output_port& data,
                                                const graph::output_port& order) {
  return std::make_shared<transpose_op>(data, order);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(transpose_op, inferium::ops::transpose_op)
