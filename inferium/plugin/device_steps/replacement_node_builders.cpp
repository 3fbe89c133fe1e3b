/*
 * Turns node pointers into ports and hands them to the operations' own factories, so that a
 * rewrite step can assemble a replacement out of nodes alone. Node operands pass through
 * output_port_from_node, while the few builders that take a port accept an output other than the
 * default one. Several builders only forward to another: the add and slice forms over nodes end in
 * the forms over ports, and make_multiply_op_b ends in construct_multiply_op_from_nodes. Nothing
 * is kept between calls, and no builder connects its result to existing readers; that stays with
 * the caller.
 */
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"

#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/shape/equal_split_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::transformations {

namespace {

// Shapes are lined up from their last dimension, so {8, 1, 4} with {3, 4} gives {8, 3, 4}. The
// add, multiply and subtract builders share this one value, which keeps their broadcasting alike.
constexpr core::broadcast_spec numpy_broadcast{core::broadcast_kind::right_aligned, 0};

}  // namespace

graph::output_port output_port_from_node(const graph::node_ptr& node) {
  // The test keeps a null node from being dereferenced here. The empty port then travels on into
  // the operation being built, so a caller that cannot do without the node has to test it
  // beforehand.
  return node ? node->default_output_port() : graph::output_port{};
}

// The first operand is a port because it may be an output other than its node's default one;
// make_add_op is the same call with the default output filled in.
graph::node_ptr make_add_op_from_port(const graph::output_port& a, const graph::node_ptr& b) {
  return ops::make_element_wise_add_op(a, output_port_from_node(b), numpy_broadcast);
}

graph::node_ptr make_add_op(const graph::node_ptr& a, const graph::node_ptr& b) {
  return make_add_op_from_port(output_port_from_node(a), b);
}

graph::node_ptr make_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b) {
  return ops::make_multiply_op(output_port_from_node(a), output_port_from_node(b), numpy_broadcast);
}

// Gives the same operands and broadcasting as make_multiply_op_from_nodes, but reaches the node by
// direct construction and not through ops::make_multiply_op.
graph::node_ptr make_multiply_op_b(const graph::node_ptr& a, const graph::node_ptr& b) {
  return construct_multiply_op_from_nodes(a, b);
}

// The second operand keeps the output index held in its port; passing the port's node instead
// would fall back to the default output.
graph::node_ptr make_multiply_op_with_port(const graph::node_ptr& a, const graph::output_port& b) {
  return ops::make_multiply_op(output_port_from_node(a), b, numpy_broadcast);
}

graph::node_ptr make_subtract_op(const graph::node_ptr& a, const graph::node_ptr& b) {
  return ops::make_subtraction_op(output_port_from_node(a), output_port_from_node(b), numpy_broadcast);
}

// The transpose flags concern the last two dimensions of each operand. For example data {1, 5, 64}
// times weights {32, 64} fits only with transpose_b set, and gives {1, 5, 32}.
graph::node_ptr make_matrix_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b,
                                                   const bool& transpose_a, const bool& transpose_b) {
  return ops::make_matrix_multiply_op(output_port_from_node(a), output_port_from_node(b), transpose_a,
                                      transpose_b);
}

// The axes are a graph input and not a list of numbers, so the caller makes a constant for them
// first. Summing {2, 3, 4} over axis 1 gives {2, 1, 4} with keep_dimensions and {2, 4} without.
graph::node_ptr make_reduce_sum_op(const graph::node_ptr& data, const graph::node_ptr& axes,
                                   const bool& keep_dimensions) {
  return ops::make_sum_reduction_op(output_port_from_node(data), output_port_from_node(axes),
                                    keep_dimensions);
}

graph::node_ptr make_reshape_op(const graph::node_ptr& data, const graph::node_ptr& target_shape,
                                const bool& special_zero) {
  return ops::make_shape_reinterpret_op(output_port_from_node(data), output_port_from_node(target_shape),
                                        special_zero);
}

graph::node_ptr make_slice_op(const graph::output_port& data, const graph::node_ptr& start,
                              const graph::node_ptr& stop, const graph::node_ptr& step) {
  return ops::make_slice_op(data, output_port_from_node(start), output_port_from_node(stop),
                            output_port_from_node(step));
}

graph::node_ptr make_split_op(const graph::node_ptr& data, const graph::node_ptr& axis,
                              const std::int64_t& parts) {
  // Tested before the cast below: a count of -1 would turn into 18446744073709551615 as an
  // unsigned number, and a count of 0 cannot divide an axis.
  INFERIUM_CHECK(parts > 0, "A split needs at least one part, not ", parts);
  return ops::make_equal_split_op(output_port_from_node(data), output_port_from_node(axis),
                                  static_cast<std::uint64_t>(parts));
}

graph::node_ptr make_transpose_op(const graph::node_ptr& data, const graph::node_ptr& order) {
  return ops::make_transpose_op(output_port_from_node(data), output_port_from_node(order));
}

std::shared_ptr<graph::constant_node> make_constant_from_uint64_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::uint64_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values);
}

std::shared_ptr<graph::constant_node> make_constant_filled_with_int32(core::element_type type,
                                                                      const core::static_shape& shape,
                                                                      std::int32_t value) {
  // The one-element vector relies on the fill rule for constants: the value 7 with shape {2, 3}
  // becomes six sevens.
  return std::make_shared<graph::constant_node>(type, shape, std::vector<std::int32_t>{value});
}

// Signed counterpart of make_constant_from_uint64_values, for lists that may hold negative entries
// such as -1.
std::shared_ptr<graph::constant_node> make_constant_from_int32_values(
    core::element_type type, const core::static_shape& shape, const std::vector<std::int32_t>& values) {
  return std::make_shared<graph::constant_node>(type, shape, values);
}

graph::node_ptr construct_multiply_op_from_nodes(const graph::node_ptr& a, const graph::node_ptr& b) {
  return std::make_shared<ops::multiply_op>(output_port_from_node(a), output_port_from_node(b),
                                            numpy_broadcast);
}

graph::node_ptr construct_reshape_op_from_nodes(const graph::node_ptr& data,
                                                const graph::node_ptr& target_shape,
                                                const bool& special_zero) {
  return make_reshape_op(data, target_shape, special_zero);
}

// Slices the default output of the data node; for another output call make_slice_op with the port
// itself.
graph::node_ptr construct_slice_op_from_nodes(const graph::node_ptr& data, const graph::node_ptr& start,
                                              const graph::node_ptr& stop, const graph::node_ptr& step) {
  return make_slice_op(output_port_from_node(data), start, stop, step);
}

std::shared_ptr<match_context> make_match_context(const graph::node_ptr& root, const char* name) {
  // Has to come before the conversion below, because building a std::string from a null pointer is
  // undefined behaviour.
  INFERIUM_CHECK(name != nullptr, "A match context needs a name");
  return std::make_shared<match_context>(root, std::string(name));
}

// Looks up with find because one absent alternative is the normal case, and if both are present
// the first wins. The result refers to the entry inside the map, so it must not be used after the
// map is gone or the entry is erased.
const graph::output_port& matched_value_of_either(const pattern_value_map& map, const graph::node_ptr& first,
                                                  const graph::node_ptr& second) {
  if (auto found = map.find(first); found != map.end()) return found->second;
  if (auto found = map.find(second); found != map.end()) return found->second;
  std::ostringstream message;
  message << "Neither alternative of the pattern matched; the second alternative is ";
  // The second pattern node may itself be null, so it is described only after this test.
  if (second) {
    graph::node_describe(message, *second);
  } else {
    message << "missing";
  }
  INFERIUM_TRACE(1, message.str());
  INFERIUM_THROW(message.str());
}

void append_convolution_type_record(std::vector<core::type_info_record>& types) {
  const core::type_info_record& record = ops::convolution_op::type_info();
  // The returned hash is dropped: the call is made for the record itself, and it stands before the
  // push so that the list's copy is taken afterwards.
  core::type_info_record_hash(record);
  types.push_back(record);
}

}  // namespace inferium::transformations
