/*
 * Derives output bounds for a two-input node by evaluating it at the corners of its input
 * intervals and reducing the results to an element-wise minimum and maximum. The reduction is
 * built from small mask and choice helpers, which run temporary operations on host tensors and
 * return an empty handle when a step cannot be evaluated. A mask of unbounded input elements then
 * overrides the computed extremes. The same file tests tensors for a largest or zero value by
 * folding an equality between constants.
 */
#include "inferium/ops/framework/corner_bounds.hpp"

#include <cstring>
#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/comparison/equality_op.hpp"
#include "inferium/ops/comparison/less_op.hpp"
#include "inferium/ops/logical/logical_and_op.hpp"
#include "inferium/ops/logical/logical_or_op.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "inferium/ops/selection/select_op.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::ops {

namespace {

constexpr const char* equality_not_folded_message = "The value test could not compare the tensor";

// Carries over only the element type and static shape; the values reach the operation later, as
// evaluation inputs.
graph::output_port input_for(const core::tensor_handle& t) {
  auto input =
      graph::make_graph_input_node(core::tensor_handle_element_type(t),
                                   core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  return input->output_port(0);
}

// Evaluates a temporary operation, built over graph inputs shaped like the tensors, on the tensors
// into a fresh output of its inferred type and shape.
template <typename Op>
core::tensor_handle evaluate_temporary(const graph::tensor_list& inputs,
                                       const core::broadcast_spec& spec = default_broadcast_spec) {
  // An empty handle from an earlier step makes this one empty too, so helpers can be nested and
  // the caller need only test the final result.
  for (const core::tensor_handle& t : inputs) {
    if (!core::handle_is_set(t)) return {};
  }
  graph::output_port_list ports;
  for (const core::tensor_handle& t : inputs) ports.push_back(input_for(t));
  std::shared_ptr<Op> op;
  if constexpr (std::is_same_v<Op, select_op>) {
    op = std::make_shared<Op>(ports[0], ports[1], ports[2], spec);
  } else {
    op = std::make_shared<Op>(ports[0], ports[1], spec);
  }
  const core::partial_shape& shape = op->output_partial_shape(0);
  // The output is allocated before evaluation, which takes exact lengths.
  if (!core::partial_shape_is_static(shape)) return {};
  graph::tensor_list outputs = {core::tensor_handle_allocate(
      op->output_element_type(0), core::partial_shape_to_lengths(shape), core::make_default_allocator())};
  if (!op->evaluate_on_host(outputs, inputs)) return {};
  return outputs[0];
}

// Allocates a tensor of the same type and shape without copying the values; an unset handle stays
// unset.
core::tensor_handle like(const core::tensor_handle& t) {
  if (!core::handle_is_set(t)) return {};
  return core::tensor_handle_allocate(core::tensor_handle_element_type(t), core::tensor_handle_shape(t),
                                      core::make_default_allocator());
}

// Some element of the boolean mask is set.
bool mask_has_true(const core::tensor_handle& mask) {
  const auto* bytes = static_cast<const std::uint8_t*>(core::tensor_handle_data(mask));
  const std::uint64_t n = core::tensor_handle_element_count(mask);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

// Folds an equality between two temporary constants and scans the resulting mask, so elements are
// compared by the equality operation's own rules. A fold that does not succeed is a check failure,
// not a false answer.
bool tensor_has_value(const core::tensor_handle& tensor, const core::tensor_handle& value) {
  auto data = std::make_shared<graph::constant_node>(tensor);
  auto reference = std::make_shared<graph::constant_node>(value);
  auto equal = make_equality_op(data, reference);
  graph::output_port_list folded(1);
  INFERIUM_CHECK(equal->fold_constants(folded, {data->output_port(0), reference->output_port(0)}),
                 equality_not_folded_message);
  auto mask = graph::cast_to_constant(folded[0].node_shared());
  INFERIUM_CHECK(mask != nullptr, equality_not_folded_message);
  // The or over every axis of the mask.
  const core::tensor_handle bytes =
      core::tensor_handle_wrap_memory(core::element_type_boolean, mask->output_static_shape(0), mask->data());
  return mask_has_true(bytes);
}

}  // namespace

bool tensor_list_less(const graph::tensor_list& a, const graph::tensor_list& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unset handles count as null, so two lists that are unset at the same position tie there and
    // the next position decides.
    const void* x = core::handle_is_set(a[i]) ? core::tensor_handle_data(a[i]) : nullptr;
    const void* y = core::handle_is_set(b[i]) ? core::tensor_handle_data(b[i]) : nullptr;
    // std::less orders unrelated pointers consistently, which the built-in comparison does not
    // promise and a std::set needs.
    if (x != y) return std::less<const void*>()(x, y);
  }
  return false;
}

core::tensor_handle host_equal_mask(const core::tensor_handle& a, const core::tensor_handle& b) {
  return evaluate_temporary<equality_op>({a, b});
}

core::tensor_handle host_less_mask(const core::tensor_handle& a, const core::tensor_handle& b) {
  return evaluate_temporary<less_op>({a, b});
}

core::tensor_handle host_logical_and(const core::tensor_handle& a, const core::tensor_handle& b) {
  return evaluate_temporary<logical_and_op>({a, b});
}

core::tensor_handle host_select(const core::tensor_handle& condition, const core::tensor_handle& x,
                                const core::tensor_handle& y) {
  return evaluate_temporary<select_op>({condition, x, y});
}

// Through the comparison and choice operations.
core::tensor_handle host_extreme(const core::tensor_handle& a, const core::tensor_handle& b, bool maximum) {
  // Swapping the operands turns less-than into greater-than. For a = 3 and b = 5, the maximum
  // tests 5 < 3, which is false, and so picks b. Equal elements are taken from b as well.
  const core::tensor_handle a_first = maximum ? host_less_mask(b, a) : host_less_mask(a, b);
  return host_select(a_first, a, b);
}

core::tensor_handle element_type_max_value_scalar(core::element_type type) {
  const core::tensor_handle one = graph::element_type_max_value_tensor(type);
  if (!core::handle_is_set(one)) return {};
  core::tensor_handle scalar = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  // The length is the scalar's own size, so one element is copied whatever the shape of the source
  // tensor.
  std::memcpy(core::tensor_handle_data(scalar), core::tensor_handle_data(one),
              core::tensor_handle_byte_size(scalar));
  // The one-bit type's largest value is written as a whole byte.
  if (type.id() == core::element_code::u1)
    *static_cast<std::uint8_t*>(core::tensor_handle_data(scalar)) = 127;
  return scalar;
}

core::tensor_handle element_type_zero_scalar(core::element_type type) {
  // Having a largest value serves as the test for a numeric type.
  if (!core::handle_is_set(graph::element_type_max_value_tensor(type))) return {};
  core::tensor_handle scalar = core::tensor_handle_allocate(type, {}, core::make_default_allocator());
  // Zero is the all-zero pattern in every numeric type.
  std::memset(core::tensor_handle_data(scalar), 0, core::tensor_handle_byte_size(scalar));
  return scalar;
}

bool tensor_has_max_value(const core::tensor_handle& tensor) {
  const core::tensor_handle max =
      graph::element_type_max_value_tensor(core::tensor_handle_element_type(tensor));
  INFERIUM_CHECK(core::handle_is_set(max), equality_not_folded_message);
  return tensor_has_value(tensor, max);
}

bool tensor_has_zero_value(const core::tensor_handle& tensor) {
  const core::element_type type = core::tensor_handle_element_type(tensor);
  // A one-element tensor is enough, as the equality compares it with each element of the other
  // side.
  core::tensor_handle zero = core::tensor_handle_allocate(type, {1}, core::make_default_allocator());
  std::memset(core::tensor_handle_data(zero), 0, core::tensor_handle_byte_size(zero));
  return tensor_has_value(tensor, zero);
}

bool evaluate_bounds_by_corners(const graph::node_base& node, graph::tensor_list& lower,
                                graph::tensor_list& upper) {
  INFERIUM_CHECK(lower.size() == upper.size());
  INFERIUM_CHECK(node.input_count() == 2);
  core::tensor_handle low[2];
  core::tensor_handle high[2];
  // Both bounds of an input are evaluated before its descriptor is read, because the descriptor is
  // where the results are picked up. One missing bound ends the work before lower or upper is
  // touched.
  for (std::uint64_t k = 0; k < 2; ++k) {
    const graph::const_output_port port = node.input_source(k);
    evaluate_output_lower_bound(port);
    evaluate_output_upper_bound(port);
    low[k] = port.descriptor().lower_value();
    high[k] = port.descriptor().upper_value();
    if (!core::handle_is_set(low[k]) || !core::handle_is_set(high[k])) return false;
  }
  // Bounds known exactly share their buffer, so their combinations collapse.
  std::set<graph::tensor_list, decltype(&tensor_list_less)> corners(&tensor_list_less);
  // The set compares data addresses, not numbers: two exact inputs leave one corner, one exact
  // input leaves two, and none leaves four. Equal values in separate buffers remain separate
  // corners.
  corners.insert({low[0], low[1]});
  corners.insert({low[0], high[1]});
  corners.insert({high[0], low[1]});
  corners.insert({high[0], high[1]});
  if (corners.size() == 1) {
    const graph::tensor_list& inputs = *corners.begin();
    // A single corner gives the exact result, so it is written straight into the caller's tensors,
    // with no reduction or unbounded mask. Both evaluations run even if the first one fails.
    const bool upper_done = node.evaluate_on_host(upper, inputs);
    const bool lower_done = node.evaluate_on_host(lower, inputs);
    return upper_done && lower_done;
  }
  std::vector<graph::tensor_list> results;
  for (const graph::tensor_list& inputs : corners) {
    graph::tensor_list outputs;
    // Scratch outputs take their type and shape from lower, so the caller's tensors stay unwritten
    // until each corner has been evaluated.
    for (const core::tensor_handle& t : lower) outputs.push_back(like(t));
    if (!node.evaluate_on_host(outputs, inputs)) return false;
    results.push_back(std::move(outputs));
  }
  // The type of the lower bound stands for the whole input; the mask below compares the upper
  // bound with the same maximum.
  const core::tensor_handle max0 =
      graph::element_type_max_value_tensor(core::tensor_handle_element_type(low[0]));
  const core::tensor_handle max1 =
      graph::element_type_max_value_tensor(core::tensor_handle_element_type(low[1]));
  if (!core::handle_is_set(max0) || !core::handle_is_set(max1)) return false;
  // Each input's mask has that input's shape; the two are joined under the node's own broadcast
  // rule (an axis-aligned second input does not line up with the first from the right), which
  // gives the output's shape.
  const auto* broadcasting = dynamic_cast<const broadcasting_node*>(&node);
  const core::broadcast_spec spec =
      broadcasting ? broadcasting->get_broadcast_spec() : default_broadcast_spec;
  // An element is marked when the lower or upper bound of either contributing input element equals
  // its type's largest value. With an f32 input bounded by [2, largest], the mask is set there
  // even though the lower bound is finite.
  const core::tensor_handle unbounded = evaluate_temporary<logical_or_op>(
      {logical_or_of_boolean_tensors(host_equal_mask(low[0], max0), host_equal_mask(high[0], max0)),
       logical_or_of_boolean_tensors(host_equal_mask(low[1], max1), host_equal_mask(high[1], max1))},
      spec);
  // Storing bounds changes the output descriptor, although the node arrives as const.
  graph::node_base& owner = const_cast<graph::node_base&>(node);
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Both extremes start from the first corner, which exists because at least two corners remain
    // here. For a product of [-2, 3] and [4, 5] the corners are -8, -10, 12 and 15, which reduce
    // to [-10, 15].
    core::tensor_handle least = results[0][i];
    core::tensor_handle most = results[0][i];
    for (std::size_t r = 1; r < results.size(); ++r) {
      least = host_extreme(least, results[r][i], false);
      most = host_extreme(most, results[r][i], true);
    }
    if (core::handle_is_set(most) && core::handle_is_set(upper[i])) {
      const core::tensor_handle top =
          element_type_max_value_scalar(core::tensor_handle_element_type(upper[i]));
      // The scalar broadcasts over the mask, so marked elements become the largest value and the
      // others keep the computed maximum.
      const core::tensor_handle chosen = host_select(unbounded, top, most);
      // An empty result leaves both upper[i] and its descriptor as they were.
      if (core::handle_is_set(chosen)) {
        core::tensor_handle_copy_into(chosen, upper[i]);
        owner.output_descriptor(i).set_value_tensor_2(upper[i]);
      }
    }
    // The lower side mirrors the upper one, with 0 in the marked elements and the descriptor's
    // other slot as the target.
    if (core::handle_is_set(least) && core::handle_is_set(lower[i])) {
      const core::tensor_handle zero = element_type_zero_scalar(core::tensor_handle_element_type(lower[i]));
      const core::tensor_handle chosen = host_select(unbounded, zero, least);
      if (core::handle_is_set(chosen)) {
        core::tensor_handle_copy_into(chosen, lower[i]);
        owner.output_descriptor(i).set_value_tensor_1(lower[i]);
      }
    }
  }
  return true;
}

}  // namespace inferium::ops
