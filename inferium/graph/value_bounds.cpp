#include "inferium/graph/value_bounds.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "inferium/core/errors.hpp"
#include "inferium/graph/bound_walk_declines.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/op_type_info.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/tensor_descriptor.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/skip_invalidation.hpp"
#include "inferium/graph/half_compression_marks.hpp"

namespace inferium::graph {

namespace {

constexpr const char* bound_walk_cycle_message = "The graph holds a cycle through node ";

// Which bounds one evaluation of a node computes.
enum class bound_request { both, lower, upper };

bool has_bound(const graph::tensor_descriptor& d, bound_request request) {
  switch (request) {
    case bound_request::lower:
      return core::handle_is_set(d.lower_value());
    case bound_request::upper:
      return core::handle_is_set(d.upper_value());
    case bound_request::both:
      break;
  }
  return core::handle_is_set(d.lower_value()) && core::handle_is_set(d.upper_value());
}

// The first version of the shape-reading operation; the later one is the graph folder's record.
const core::type_info_record& shape_reading_op_v1_type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r(graph::shape_of_op_type_info().name, "opset1", &graph::common_op_type_info());
    r.get_hash();
    return r;
  }();
  return record;
}

// For every output a tensor of its element type and shape; a one-axis empty tensor that
// evaluation may reshape when the shape is not static; an empty handle for a dynamic or undefined
// element type.
graph::tensor_list make_bound_output_tensors(const graph::node_base& node) {
  graph::tensor_list tensors;
  tensors.reserve(node.output_count());
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    const core::element_type type = node.output_element_type(k);
    if (type.code() <= 1) {
      tensors.emplace_back();
      continue;
    }
    const core::partial_shape& shape = node.output_partial_shape(k);
    const core::static_shape lengths =
        core::partial_shape_is_static(shape) ? core::partial_shape_to_lengths(shape) : core::static_shape{0};
    tensors.push_back(core::tensor_handle_allocate(type, lengths, core::make_default_allocator()));
  }
  return tensors;
}

bool node_inputs_have_equal_bounds(const graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    if (!d.bounds_share_data() && !tensors_equal(d.lower_value(), d.upper_value())) return false;
  }
  return true;
}

// Stores one evaluation's bounds. Exact inputs give an exact value, stored once for both bounds;
// otherwise bounds with equal contents are stored as one tensor, so that the value counts as known.
void store_output_bounds(graph::node_base& node, bound_request request, const graph::tensor_list& lower,
                         const graph::tensor_list& upper, graph::symbol_lists& symbols) {
  const bool exact = node_inputs_have_equal_bounds(node);
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    graph::tensor_descriptor& d = node.output_descriptor(i);
    const graph::tensor_list& first = request == bound_request::upper ? upper : lower;
    if (i < first.size() && core::handle_is_set(first[i])) {
      const core::tensor_handle& t = first[i];
      if (exact) {
        d.set_value_tensor_1(t);
        d.set_value_tensor_2(t);
      } else if (request == bound_request::both) {
        if (i < upper.size() && core::handle_is_set(upper[i])) {
          d.set_value_tensor_1(t);
          d.set_value_tensor_2(tensors_equal(t, upper[i]) ? t : upper[i]);
        }
      } else if (request == bound_request::lower) {
        d.set_value_tensor_1(t);
        if (tensors_equal(t, d.upper_value())) d.set_value_tensor_2(t);
      } else {
        d.set_value_tensor_2(t);
        if (tensors_equal(t, d.lower_value())) d.set_value_tensor_1(t);
      }
    }
    if (i < symbols.size() && !symbols[i].empty() && d.value_symbols().empty()) {
      d.set_value_symbols(symbols[i]);
      graph::ensure_value_symbols(d);
    }
  }
}

std::uint64_t bound_elements(const core::tensor_handle& t) {
  return core::handle_is_set(t) ? core::tensor_handle_element_count(t) : 0;
}

// Large bounds of an input whose only reader is this node are not needed any more.
void release_large_input_bounds(graph::node_base& node) {
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    graph::node_base* source = node.input_source_node_ptr(i);
    if (source == nullptr) continue;
    const std::uint64_t index = node.input_source(i).index();
    graph::tensor_descriptor& d = source->output_descriptor(index);
    const bool large = bound_elements(d.lower_value()) > kept_input_bound_elements ||
                       bound_elements(d.upper_value()) > kept_input_bound_elements;
    if (large && source->output_target_inputs(index).size() == 1) d.invalidate_values();
  }
}

// A constant whose values are all known hands its runtime attributes to the readers of its other
// outputs.
void merge_runtime_attributes_after_bounds(graph::node_base& node, const graph::const_output_port& port) {
  if (dynamic_cast<const graph::constant_node*>(&node) == nullptr) return;
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    if (!node.output_descriptor(k).bounds_share_data()) return;
  }
  // The port's readers are gathered when another output has a reader (a constant has one output).
  std::unordered_set<const graph::node_base*> readers_of_port;
  bool readers_gathered = false;
  const graph::node_ptr self = node.self();
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    if (port.node() == &node && port.index() == k) continue;
    for (const graph::input_port& in : node.output_target_inputs(k)) {
      if (!readers_gathered) {
        for (const auto& reader : port.target_inputs()) readers_of_port.insert(reader.node());
        readers_gathered = true;
      }
      if (readers_of_port.count(in.node()) != 0) continue;
      const graph::node_ptr reader = in.node()->self();
      graph::copy_runtime_attributes_from_node_list({self, reader}, reader);
    }
  }
}

void evaluate_bounds_through(const graph::const_output_port& port, bound_request request) {
  if (port.empty() || has_bound(port.descriptor(), request)) return;
  std::vector<graph::node_base*> order;
  if (!collect_bound_evaluation_order(port, order)) return;
  for (graph::node_base* node : order) {
    graph::tensor_list lower;
    graph::tensor_list upper;
    if (request != bound_request::upper) {
      lower = make_bound_output_tensors(*node);
      if (!node->compute_lower_values(lower)) return;
    }
    // A constant gives both bounds by one and the same evaluation, and without inputs its bounds
    // are stored as one exact value, the lower one: the upper one is not computed a second time.
    const bool constant_pair =
        request == bound_request::both && typeid(*node) == typeid(graph::constant_node);
    if (request != bound_request::lower && !constant_pair) {
      upper = make_bound_output_tensors(*node);
      if (!node->compute_upper_values(upper)) return;
    }
    graph::symbol_lists symbols(node->output_count());
    if (!node->compute_value_symbols(symbols)) symbols.clear();
    store_output_bounds(*node, request, lower, upper, symbols);
    release_large_input_bounds(*node);
    merge_runtime_attributes_after_bounds(*node, port);
  }
}

}  // namespace

bool evaluate_node_on_input_bounds(const graph::node_base& node, bound_selector selector,
                                   graph::tensor_list& outputs) {
  graph::tensor_list inputs;
  inputs.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    const core::tensor_handle& bound = selector == bound_selector::upper ? d.upper_value() : d.lower_value();
    if (!core::handle_is_set(bound)) return false;
    inputs.push_back(bound);
  }
  return node.evaluate_on_host(outputs, inputs);
}

bool evaluate_node_on_lower_bounds(const graph::node_base& node, graph::tensor_list& outputs) {
  return evaluate_node_on_input_bounds(node, bound_selector::lower, outputs);
}

bool evaluate_node_on_upper_bounds(const graph::node_base& node, graph::tensor_list& outputs) {
  return evaluate_node_on_input_bounds(node, bound_selector::upper, outputs);
}

bool inputs_have_exact_values(const graph::node_base& node, std::uint64_t first, std::uint64_t last) {
  if (last >= node.input_count()) return false;
  for (std::uint64_t i = first; i <= last; ++i) {
    if (!node.input_descriptor(i).bounds_share_data()) return false;
  }
  return true;
}

bool propagate_value_symbols(const graph::node_base& node, const std::vector<std::uint64_t>& indices,
                             graph::symbol_lists& symbols) {
  // Symbol number k + 1 stands for roots[k]; numbers are handed out in input order.
  std::vector<core::symbol_ref> roots;
  std::map<core::symbol_ref, std::int32_t> number_of_root;
  auto number_of = [&](const core::symbol_ref& s) -> std::int32_t {
    if (!s) return 0;
    const core::symbol_ref root = core::dimension_symbol_root(s);
    auto [it, inserted] = number_of_root.emplace(root, static_cast<std::int32_t>(roots.size() + 1));
    if (inserted) roots.push_back(root);
    return it->second;
  };
  graph::tensor_list inputs;
  bool numbered = false;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    const bool symbol_input =
        indices.empty() || std::find(indices.begin(), indices.end(), i) != indices.end();
    if (!symbol_input) {
      if (!d.bounds_share_data()) return false;
      inputs.push_back(d.lower_value());
      continue;
    }
    if (!core::partial_shape_is_static(d.partial_shape())) return false;
    core::tensor_handle ids = core::tensor_handle_allocate(core::element_type_i32,
                                                           core::partial_shape_to_lengths(d.partial_shape()),
                                                           core::make_default_allocator());
    auto* out = core::tensor_handle_data_as<std::int32_t>(ids, core::element_type_i32);
    const std::uint64_t n = core::tensor_handle_element_count(ids);
    const std::vector<core::symbol_ref>& held = d.value_symbols();
    for (std::uint64_t k = 0; k < n; ++k) {
      out[k] = k < held.size() ? number_of(held[k]) : 0;
      numbered |= out[k] > 0;
    }
    inputs.push_back(std::move(ids));
  }
  if (!numbered) return false;
  graph::tensor_list outputs;
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    const core::partial_shape& shape = node.output_partial_shape(k);
    const core::static_shape lengths =
        core::partial_shape_is_static(shape) ? core::partial_shape_to_lengths(shape) : core::static_shape{0};
    outputs.push_back(
        core::tensor_handle_allocate(core::element_type_i32, lengths, core::make_default_allocator()));
  }
  if (!node.evaluate_on_host(outputs, inputs)) return false;
  symbols.assign(outputs.size(), {});
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!core::handle_is_set(outputs[k])) continue;
    const core::element_type type = core::tensor_handle_element_type(outputs[k]);
    if (!(type == core::element_type_i32)) continue;
    const auto* values = core::tensor_handle_data_as<const std::int32_t>(outputs[k], type);
    const std::uint64_t n = core::tensor_handle_element_count(outputs[k]);
    symbols[k].reserve(n);
    for (std::uint64_t e = 0; e < n; ++e) {
      const std::int32_t v = values[e];
      symbols[k].push_back(v > 0 && static_cast<std::size_t>(v) <= roots.size() ? roots[v - 1] : nullptr);
    }
  }
  return true;
}

bool is_shape_reading_op(const graph::node_base& node) {
  const core::type_info_record& record = node.node_type_info();
  return record.is_castable(graph::shape_of_op_type_info()) ||
         record.is_castable(shape_reading_op_v1_type_info());
}

bool collect_bound_evaluation_order(const graph::const_output_port& port,
                                    std::vector<graph::node_base*>& order) {
  if (port.empty()) return false;
  graph::node_base* const root = const_cast<graph::node_base*>(port.node());
  // A constant without control dependencies is the whole walk: the checks below, on it alone.
  if (typeid(*root) == typeid(graph::constant_node) && root->control_dependencies().empty()) {
    const graph::node_ptr held = root->self();
    if (graph::bound_walk_declined(*root)) {
      graph::mark_bound_walk_declined(*root);
      return false;
    }
    if (graph::node_has_decompression_marker(*root) && !graph::has_node_marker_attribute(*root)) return false;
    order.push_back(root);
    return true;
  }
  std::vector<graph::node_base*> stack = {root};
  std::unordered_set<const graph::node_base*> visited;
  // Nodes whose sources were pushed once: meeting one again with a source still unvisited means
  // the walk went round a cycle.
  std::unordered_set<const graph::node_base*> expanded;
  // The reader that first pushed each node: the path back from a node to the root is a chain of
  // readers whose bounds wait for it.
  std::unordered_map<const graph::node_base*, const graph::node_base*> pushed_by;
  // A graph input behind `from` leaves the bounds of every reader on its path to the root
  // unknowable; they are marked so that later walks decline at them at once.
  auto decline_through = [&](const graph::node_base* from) {
    for (const graph::node_base* n = from; n != nullptr;) {
      graph::mark_bound_walk_declined(*n);
      const auto up = pushed_by.find(n);
      n = up == pushed_by.end() ? nullptr : up->second;
    }
    return false;
  };
  while (!stack.empty()) {
    graph::node_base* node = stack.back();
    if (visited.count(node) != 0) {
      stack.pop_back();
      continue;
    }
    // A node that is no longer owned cannot be evaluated: the bad-weak-pointer error.
    const graph::node_ptr held = node->self();
    if (graph::bound_walk_declined(*node)) return decline_through(node);
    if (node->input_count() == 0 && dynamic_cast<const graph::constant_node*>(node) == nullptr)
      return decline_through(node);
    // The conversion behind a compressed constant keeps its value to itself unless exempted. Its
    // marks may change, so this refusal is not remembered.
    if (graph::node_has_decompression_marker(*node) && !graph::has_node_marker_attribute(*node)) return false;
    if (is_shape_reading_op(*node)) {
      order.push_back(node);
      stack.pop_back();
      visited.insert(node);
      continue;
    }
    bool complete = true;
    auto consider = [&](graph::node_base* source) {
      if (source == nullptr || visited.count(source) != 0) return;
      complete = false;
      stack.push_back(source);
      if (source != root) pushed_by.emplace(source, node);
    };
    const bool seen_before = !expanded.insert(node).second;
    const std::size_t before = stack.size();
    for (std::uint64_t i = node->input_count(); i-- > 0;) {
      // An output whose bounds are known already is not evaluated again.
      if (has_bound(node->input_descriptor(i), bound_request::both)) continue;
      consider(node->input_source_node_ptr(i));
    }
    for (const graph::node_ptr& dependency : node->control_dependencies()) consider(dependency.get());
    if (!complete && seen_before) {
      stack.resize(before);
      INFERIUM_THROW(bound_walk_cycle_message, node->given_name());
    }
    if (complete) {
      order.push_back(node);
      stack.pop_back();
      visited.insert(node);
    }
  }
  return true;
}

void evaluate_output_bounds(const graph::const_output_port& port) {
  evaluate_bounds_through(port, bound_request::both);
}

void evaluate_output_lower_bound(const graph::const_output_port& port) {
  evaluate_bounds_through(port, bound_request::lower);
}

void evaluate_output_upper_bound(const graph::const_output_port& port) {
  evaluate_bounds_through(port, bound_request::upper);
}

output_bounds output_bounds_copy(const graph::const_output_port& port) {
  evaluate_output_bounds(port);
  const graph::tensor_descriptor& d = port.descriptor();
  return {d.lower_value(), d.upper_value(), d.value_symbols()};
}

core::tensor_handle output_lower_bound_copy(const graph::const_output_port& port) {
  evaluate_output_lower_bound(port);
  return port.descriptor().lower_value();
}

core::tensor_handle output_upper_bound_copy(const graph::const_output_port& port) {
  evaluate_output_upper_bound(port);
  return port.descriptor().upper_value();
}

bool output_value_is_known(const graph::const_output_port& port) {
  if (dynamic_cast<const graph::constant_node*>(port.node()) != nullptr) return true;
  evaluate_output_bounds(port);
  const graph::tensor_descriptor& d = port.descriptor();
  if (!d.bounds_share_data()) return false;
  return core::tensor_handle_element_type(d.lower_value()) ==
             core::tensor_handle_element_type(d.upper_value()) &&
         core::tensor_handle_shape(d.lower_value()) == core::tensor_handle_shape(d.upper_value());
}

bool tensors_equal(const core::tensor_handle& a, const core::tensor_handle& b) {
  if (!core::handle_is_set(a) || !core::handle_is_set(b)) return false;
  const core::element_type type = core::tensor_handle_element_type(a);
  if (!(type == core::tensor_handle_element_type(b))) return false;
  if (core::tensor_handle_shape(a) != core::tensor_handle_shape(b)) return false;
  if (core::tensor_handle_data(a) == core::tensor_handle_data(b)) return true;
  // Text elements are objects, not bytes: two different tensors of them are not compared.
  if (type == core::element_type_string) return false;
  const std::uint64_t bytes = core::tensor_handle_byte_size(a);
  return std::memcmp(core::tensor_handle_data(a), core::tensor_handle_data(b), bytes) == 0;
}

}  // namespace inferium::graph
