/*
 * Inspects nodes and their constant operands for rewrite steps, and folds, copies or walks graph
 * pieces on their behalf. Class tests go through castable, which turns an empty handle into false.
 * Folding and cloning only hand back a node; connecting it to the readers is left to the caller.
 * Both specialised walks are walk_producers with another skip rule, and the visited set belongs to
 * the caller and carries over from one walk to the next.
 */
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"

#include <deque>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::transformations {

namespace {

constexpr const char* fold_output_count_text = "folding needs a node with one output; outputs: ";
constexpr const char* graph_input_reached_text = "the walk reached a graph input: ";

bool castable(const graph::node_base* node, const core::type_info_record& target) {
  return node != nullptr && node->node_type_info().is_castable(target);
}

}  // namespace

graph::node_ptr try_fold_single_output(const graph::node_ptr& node) {
  const std::uint64_t count = node->output_count();
  INFERIUM_CHECK(count == 1, fold_output_count_text, count);
  graph::output_port_list outputs(1);
  graph::output_port_list inputs;
  inputs.reserve(node->input_count());
  for (std::uint64_t i = 0; i < node->input_count(); ++i) {
    inputs.emplace_back(node->input_source_node(i), node->input_source(i).index());
  }
  // The result counts only when folding reports success and has filled the slot. Otherwise the
  // caller gets its own node back, so a different handle means that it folded.
  if (node->fold_constants(outputs, inputs) && !outputs[0].empty()) return outputs[0].node_shared();
  return node;
}

graph::node_ptr clone_and_fold(const graph::node_ptr& node, const graph::output_port_list& inputs) {
  return try_fold_single_output(node->copy_with_new_inputs(inputs));
}

bool run_on_bodies(const graph::node_ptr& node,
                   const std::function<bool(const std::shared_ptr<graph::model>&)>& run) {
  const ops::multi_body_op_base* owner = ops::as_multi_body_op(node.get());
  if (owner == nullptr) return false;
  bool changed = false;
  const std::vector<ops::body_model_ptr> bodies = owner->multi_body_op_bodies();
  for (const ops::body_model_ptr& body : bodies) {
    if (body && run(body)) changed = true;
  }
  return changed;
}

bool run_step_on_bodies(model_step& step, const graph::node_ptr& node) {
  return run_on_bodies(
      node, [&step](const std::shared_ptr<graph::model>& body) { return step.run_on_model(body); });
}

// The readers are collected into a separate vector, so a caller can rewire them while going
// through it. A node that reads through two inputs appears twice.
std::vector<graph::input_port> node_reader_inputs(const graph::node_ptr& node) {
  std::vector<graph::input_port> readers;
  for (std::uint64_t i = 0; i < node->output_count(); ++i) {
    for (const graph::input_port& reader : node->output_target_inputs(i)) readers.push_back(reader);
  }
  return readers;
}

bool constant_all_values_equal(const graph::output_port& port, const std::int64_t& value) {
  const std::shared_ptr<graph::constant_node> constant =
      graph::constant_from_source(graph::const_output_port(port));
  if (!constant) return false;
  for (std::int64_t v : graph::constant_values_as_vector<std::int64_t>(*constant)) {
    if (v != value) return false;
  }
  return true;
}

bool is_dequantizing_multiply(const graph::output_port& port) {
  const graph::node_base* multiply = port.node();
  if (!castable(multiply, ops::multiply_op_type_info()) || multiply->input_count() == 0) return false;
  const graph::node_base* first = multiply->input_source_node_ptr(0);
  const graph::node_base* conversion = nullptr;
  // With a subtraction in between, only its input 0 is followed; a conversion feeding input 1 does
  // not count.
  if (castable(first, ops::subtraction_op_type_info())) {
    if (first->input_count() == 0) return false;
    const graph::node_base* source = first->input_source_node_ptr(0);
    if (is_element_type_conversion_op(source)) conversion = source;
  } else if (is_element_type_conversion_op(first)) {
    conversion = first;
  }
  if (conversion == nullptr || conversion->input_count() == 0) return false;
  // Converting u8 to f32 passes; f16 to f32 does not, because the source is already real.
  return !core::element_type_is_real(conversion->input_element_type(0)) &&
         core::element_type_is_real(conversion->output_element_type(0));
}

// Which input the constant feeds is not looked at. For subtraction and division the caller must
// pass the second operand, since x - 0 is x but 0 - x is not.
bool constant_operand_is_neutral(const graph::node_ptr& node, const graph::output_port& constant_port,
                                 const graph::output_port& data_port) {
  const bool adds = castable(node.get(), ops::element_wise_add_type_info()) ||
                    castable(node.get(), ops::subtraction_op_type_info());
  const bool scales = castable(node.get(), ops::multiply_op_type_info()) ||
                      castable(node.get(), ops::division_op_type_info());
  if (!adds && !scales) return false;
  if (is_dequantizing_multiply(node->default_output_port())) return false;
  const std::shared_ptr<graph::constant_node> constant = graph::cast_to_constant(constant_port.node_shared());
  if (!constant || !constant->all_elements_identical()) return false;
  const core::static_shape& sizes = constant_port.static_shape();
  // A scalar has no sizes and counts as 1 element, while {2, 0} gives 0 and is turned away before
  // at(0) below needs an element.
  std::uint64_t elements = 1;
  for (std::uint64_t size : sizes) elements *= size;
  // A constant without elements has no value to compare.
  if (elements == 0) return false;
  switch (constant_port.element_type().id()) {
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::f64:
    case core::element_code::i8:
    case core::element_code::i16:
    case core::element_code::i32:
    case core::element_code::i64:
    case core::element_code::u8:
    case core::element_code::u16:
    case core::element_code::u32:
    case core::element_code::u64:
      break;
    default:
      return false;
  }
  // One element is enough because all are identical. Narrowing to float rounds first: an f64 of 1
  // + 1e-9 becomes 1.0f and counts as neutral for a multiplication.
  const float value = static_cast<float>(graph::constant_values_as_vector<double>(*constant, 1).at(0));
  if (!(value == (scales ? 1.0f : 0.0f))) return false;
  const std::size_t constant_rank = sizes.size();
  // A scalar cannot change the other operand's shape, so it passes even when the data rank is
  // dynamic.
  if (constant_rank == 0) return true;
  const core::partial_shape& data = data_port.partial_shape();
  if (!core::partial_shape_rank_is_static(data)) return false;
  const std::size_t data_rank = core::partial_shape_static_rank(data);
  if (data_rank < constant_rank) return false;
  // Sizes are compared from the last dimension backwards. For constant {3, 1} over data {2, 3, 4},
  // the 1 is skipped and the 3 matches data dimension 1. Over {2, 1, 4} the 3 would stretch that
  // dimension, so the answer is false. A dynamic data dimension fails too, as its interval is not
  // that single value.
  for (std::size_t i = 0; i < constant_rank; ++i) {
    const std::uint64_t size = sizes[constant_rank - 1 - i];
    if (size == 1) continue;
    const core::dimension& d = core::partial_shape_at(data, static_cast<std::int64_t>(data_rank - 1 - i));
    if (!core::interval_equal(d.interval, core::interval_from_value(static_cast<std::int64_t>(size))))
      return false;
  }
  return true;
}

bool is_elementwise_add_op(graph::node_ptr node) {
  return castable(node.get(), ops::element_wise_add_type_info());
}
bool is_elementwise_subtract_op(graph::node_ptr node) {
  return castable(node.get(), ops::subtraction_op_type_info());
}
bool is_elementwise_multiply_op(graph::node_ptr node) {
  return castable(node.get(), ops::multiply_op_type_info());
}
bool is_elementwise_divide_op(graph::node_ptr node) {
  return castable(node.get(), ops::division_op_type_info());
}

bool is_gather_family_op(graph::node_ptr node) {
  return castable(node.get(), ops::gather_op_base_type_info());
}

bool is_element_type_conversion_op(const graph::node_base* node) {
  return castable(node, ops::element_type_conversion_op::type_info());
}

graph::node_ptr cast_to_gather_family(graph::node_ptr node) {
  return castable(node.get(), ops::gather_op_base_type_info()) ? node : nullptr;
}

graph::node_ptr cast_to_shape_of_family(graph::node_ptr node) {
  return castable(node.get(), ops::shape_of_op_base_type_info()) ? node : nullptr;
}

void walk_producers(graph::node_base* start, visited_node_set& visited, node_visit_function visit,
                    node_skip_function skip) {
  if (start == nullptr) return;
  visited.insert(start);
  // Used as a stack: producers are pushed and popped at the front. For inputs A and B, B and what
  // lies behind it come before A, without recursion on deep graphs.
  std::deque<graph::node_base*> work{start};
  while (!work.empty()) {
    graph::node_base* node = work.front();
    work.pop_front();
    if (skip(node)) continue;
    visit(node);
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      graph::node_base* producer = node->input_source_node_ptr(i);
      // Nodes are entered when queued, not when visited, so a producer shared by several nodes is
      // queued once. A skipped node stays in the set as well, and a later walk over that set does
      // not reach it through a reader, even under another skip rule.
      if (producer != nullptr && visited.insert(producer).second) work.push_front(producer);
    }
  }
}

void walk_producers_skipping_shape_of(graph::node_base* start, visited_node_set& visited,
                                      node_visit_function visit) {
  walk_producers(start, visited, std::move(visit), [](graph::node_base* node) {
    return castable(node, ops::shape_of_op_type_info()) || castable(node, ops::shape_of_typed_op_type_info());
  });
}

void walk_producers_rejecting_graph_inputs(graph::node_base* start, visited_node_set& visited,
                                           node_visit_function visit) {
  // The check sits in the skip rule, so it runs before visit sees the node. Nodes met earlier in
  // the walk have already been visited when it fails.
  walk_producers(start, visited, std::move(visit), [](graph::node_base* node) {
    INFERIUM_CHECK(dynamic_cast<const graph::graph_input_node*>(node) == nullptr, graph_input_reached_text,
                   node->given_name());
    return false;
  });
}

// Three values give shape {3}; an empty list gives {0}, a constant without elements rather than a
// scalar.
std::shared_ptr<graph::constant_node> make_index_constant(const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values);
}

}  // namespace inferium::transformations
