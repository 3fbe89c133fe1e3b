/*
 * Makes replacement graph inputs, or edits existing inputs in place, and files each change in the
 * caller's plan. The concatenating, flattening and gathering operations check their arguments,
 * build an unconnected input of the derived shape, record its sources and return it; the caller
 * then connects it. The transposing and 16-bit float operations record under the edited input
 * itself. Argument checks precede the first write to the plan, so a rejected argument leaves both
 * plan and graph as they were. Merge candidates are merely collected, with no node made or
 * changed.
 */
#include "inferium/plugin/device_steps/input_repack_plan.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/graph_input_node.hpp"

namespace inferium::transformations {
namespace {

// The device steps' shared source path; the lines below are fixed.
constexpr const char* repack_source = "inferium/plugin/device_steps/device_steps.cpp";

[[noreturn]] void fail(int line, const std::string& message) {
  core::throw_general_error(repack_source, line, message);
}

// A null node and a node of another kind end in the same throw. Several callers drop the returned
// reference and use the call purely as an argument check.
graph::graph_input_node& as_input(const graph::node_ptr& node, const char* role) {
  auto* in = node ? dynamic_cast<graph::graph_input_node*>(node.get()) : nullptr;
  if (!in) INFERIUM_THROW("The input repack plan expects a graph input as ", role);
  return *in;
}

graph::node_ptr new_input(core::element_type type, const core::static_shape& shape) {
  return graph::make_graph_input_node(type, core::partial_shape_from_static_shape(shape));
}

// The sizes come from the first input; the other one contributes its rank to the test. For example
// {32, 4, 64} with {32, 4, 1} gives {32, 256}, while {32, 256} with {32, 1} stays {32, 256}. Mixed
// ranks throw.
core::static_shape flattened_shape(const core::static_shape& first, const core::static_shape& other, int line,
                                   const char* other_role) {
  if (first.size() == 3 && other.size() == 3) return {first[0], first[1] * first[2]};
  if (first.size() == 2 && other.size() == 2) return first;
  fail(line, "Flattened input: the first input " + core::static_shape_text(first) + " and the " + other_role +
                 " " + core::static_shape_text(other) + " must both have rank 3 or both rank 2");
}

}  // namespace

graph::node_ptr plan_concatenated_input(input_repack_plan& plan, std::vector<graph::node_ptr> list,
                                        std::int64_t axis) {
  if (list.empty()) INFERIUM_THROW("Concatenated input: the list of inputs is empty");
  as_input(list.front(), "the first concatenated input");
  core::static_shape s = list.front()->single_output_static_shape();
  if (axis < 0 || static_cast<std::uint64_t>(axis) >= s.size())
    INFERIUM_THROW("Concatenated input: axis ", axis, " is not a dimension index of ",
                   core::static_shape_text(s));
  const core::element_type type = list.front()->single_output_element_type();
  std::uint64_t total = 0;
  // The first input goes through the loop too: it matches itself and adds its own axis size.
  // Inputs {2, 8} and {3, 8} along axis 0 give a total of 5 and the new shape {5, 8}.
  for (const auto& node : list) {
    as_input(node, "a concatenated input");
    const core::static_shape& shape = node->single_output_static_shape();
    if (shape.size() != s.size())
      fail(51, "Concatenated input: rank of " + core::static_shape_text(shape) + " differs from " +
                   core::static_shape_text(s));
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (static_cast<std::int64_t>(i) == axis) {
        total += shape[i];
      } else if (shape[i] != s[i]) {
        fail(54, "Concatenated input: " + core::static_shape_text(shape) + " differs from " +
                     core::static_shape_text(s) + " outside the concatenation axis");
      }
    }
    if (node->single_output_element_type() != type)
      fail(59, "Concatenated input: element type " +
                   core::element_type_name(node->single_output_element_type()) + " differs from " +
                   core::element_type_name(type));
  }
  s[static_cast<std::size_t>(axis)] = total;
  graph::node_ptr made = new_input(type, s);
  plan.concatenated_inputs[made] = {std::move(list), axis};
  return made;
}

graph::node_ptr plan_flattened_input(input_repack_plan& plan, graph::node_ptr first, graph::node_ptr second,
                                     graph::node_ptr third, core::element_type type) {
  as_input(first, "the first flattened input");
  as_input(third, "the third flattened input");
  if (second) as_input(second, "the second flattened input");
  const core::static_shape shape = flattened_shape(first->single_output_static_shape(),
                                                   third->single_output_static_shape(), 81, "third input");
  graph::node_ptr made = new_input(type, shape);
  if (!made) fail(84, "Flattened input: no new input was made");
  plan.flattened_inputs[made] = {std::move(first), std::move(second), std::move(third)};
  return made;
}

graph::node_ptr plan_flattened_input_no_middle(input_repack_plan& plan, graph::node_ptr first,
                                               graph::node_ptr second, core::element_type type) {
  as_input(first, "the first flattened input");
  as_input(second, "the second flattened input");
  const core::static_shape shape = flattened_shape(first->single_output_static_shape(),
                                                   second->single_output_static_shape(), 101, "second input");
  graph::node_ptr made = new_input(type, shape);
  if (!made) fail(104, "Flattened input: no new input was made");
  // The second input goes into the third slot, so both flattening operations leave the same role
  // there and an empty middle marks the shorter form.
  plan.flattened_inputs[made] = {std::move(first), nullptr, std::move(second)};
  return made;
}

// A table {1000, 64} read with an index {1, 5} gives {1, 5, 64}: five rows of 64 values under a
// leading 1.
graph::node_ptr plan_gathered_input(input_repack_plan& plan, graph::node_ptr table, graph::node_ptr index) {
  as_input(table, "the gathered table");
  as_input(index, "the gather index");
  const core::static_shape& t = table->single_output_static_shape();
  const core::static_shape& i = index->single_output_static_shape();
  if (t.size() != 2)
    fail(113, "Gathered input: the table " + core::static_shape_text(t) + " must have rank 2");
  if (i.size() != 2)
    fail(114, "Gathered input: the index " + core::static_shape_text(i) + " must have rank 2");
  if (i[0] != 1) fail(115, "Gathered input: the index " + core::static_shape_text(i) + " must have one row");
  graph::node_ptr made = new_input(table->single_output_element_type(), {1, i[1], t[1]});
  // The plan holds one gathered input, so a later call replaces this record. Having no map key,
  // the new node is stored as the first of the three.
  plan.gathered_input = input_triple{made, std::move(table), std::move(index)};
  return made;
}

// Dimension k of the new shape is the old dimension order[k], so {32, 4, 64} with the order {1, 0,
// 2} becomes {4, 32, 64}. Negative entries count from the end and are recorded as given.
void plan_transposed_input(input_repack_plan& plan, graph::node_ptr input, std::vector<std::int64_t> order) {
  auto& in = as_input(input, "the transposed input");
  const core::static_shape s = input->single_output_static_shape();
  const auto rank = static_cast<std::int64_t>(s.size());
  if (static_cast<std::int64_t>(order.size()) != rank)
    INFERIUM_THROW("Transposed input: an order of ", order.size(), " entries does not permute ",
                   core::static_shape_text(s));
  core::static_shape permuted;
  permuted.reserve(order.size());
  std::vector<bool> taken(order.size(), false);
  for (std::int64_t position : order) {
    const std::int64_t p = position < 0 ? position + rank : position;
    // With as many entries as dimensions, refusing repeats is enough to make the order a full
    // permutation.
    if (p < 0 || p >= rank || taken[static_cast<std::size_t>(p)])
      INFERIUM_THROW("Transposed input: order entry ", position, " is not an unused dimension index of ",
                     core::static_shape_text(s));
    taken[static_cast<std::size_t>(p)] = true;
    permuted.push_back(s[static_cast<std::size_t>(p)]);
  }
  // The order is recorded before the shape store, whose errors leave the shape unchanged.
  plan.transposed_inputs[input] = std::move(order);
  in.set_shape_checked(core::partial_shape_from_static_shape(permuted));
  in.revalidate();
}

void plan_merge_candidate(input_repack_plan& plan, const graph::output_port& activation, std::int64_t axis,
                          input_triple triple) {
  // The first candidate for a key creates its group; later ones are appended, so a group keeps the
  // order of the calls.
  plan.merge_groups[{activation, axis}].push_back(std::move(triple));
}

void plan_f16_input(input_repack_plan& plan, graph::node_ptr input) {
  auto& in = as_input(input, "the 16-bit float input");
  // Runs before the type is changed, and emplace keeps an existing entry, so retyping the same
  // input twice still leaves its first type on record instead of f16.
  plan.f16_input_former_types.emplace(input, input->single_output_element_type());
  plan.f16_inputs.insert(input);
  in.set_declared_element_type(core::element_type_f16);
  in.revalidate();
}

}  // namespace inferium::transformations
