#include "inferium/ops/value_bounds.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::ops {

namespace {

bool evaluate_on_bounds(const graph::node_base& node, graph::tensor_list& outputs, bool upper) {
  graph::tensor_list inputs;
  inputs.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    const core::tensor_handle& bound = upper ? d.upper_value() : d.lower_value();
    if (!core::handle_is_set(bound)) return false;
    inputs.push_back(bound);
  }
  return node.evaluate_on_host(outputs, inputs);
}

bool has_bounds(const graph::tensor_descriptor& d) {
  return core::handle_is_set(d.lower_value()) && core::handle_is_set(d.upper_value());
}

bool same_bytes(const core::tensor_handle& a, const core::tensor_handle& b) {
  if (!(core::tensor_handle_element_type(a) == core::tensor_handle_element_type(b))) return false;
  if (core::tensor_handle_shape(a) != core::tensor_handle_shape(b)) return false;
  if (core::tensor_handle_element_type(a) == core::element_type_string) return false;
  const std::uint64_t bytes = core::tensor_handle_byte_size(a);
  return bytes == core::tensor_handle_byte_size(b) &&
         std::memcmp(core::tensor_handle_data(a), core::tensor_handle_data(b), bytes) == 0;
}

graph::tensor_list output_tensors(const graph::node_base& node) {
  graph::tensor_list tensors;
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    const core::element_type type = node.output_element_type(k);
    const bool allocatable = type.code() > 1 && core::partial_shape_is_static(node.output_partial_shape(k));
    tensors.push_back(allocatable ? graph::tensor_handle_from_port(node.output_port_read_only(k),
                                                                   core::make_default_allocator())
                                  : core::tensor_handle());
  }
  return tensors;
}

// Computes and stores the bounds of every output of the node from its inputs' bounds.
void store_node_bounds(graph::node_base& node) {
  graph::tensor_list lower = output_tensors(node);
  graph::tensor_list upper = output_tensors(node);
  if (!node.compute_lower_values(lower) || !node.compute_upper_values(upper)) return;
  for (std::uint64_t k = 0; k < node.output_count() && k < lower.size() && k < upper.size(); ++k) {
    if (!core::handle_is_set(lower[k]) || !core::handle_is_set(upper[k])) continue;
    graph::tensor_descriptor& d = node.output_descriptor(k);
    if (!core::partial_shape_is_static(d.partial_shape())) continue;
    if (core::tensor_handle_shape(lower[k]) != d.static_shape() ||
        !(core::tensor_handle_element_type(lower[k]) == d.element_type())) {
      continue;
    }
    d.set_value_tensor_1(lower[k]);
    d.set_value_tensor_2(same_bytes(lower[k], upper[k]) ? lower[k] : upper[k]);
  }
}

}  // namespace

bool evaluate_node_on_lower_bounds(const graph::node_base& node, graph::tensor_list& outputs) {
  return evaluate_on_bounds(node, outputs, false);
}

bool evaluate_node_on_upper_bounds(const graph::node_base& node, graph::tensor_list& outputs) {
  return evaluate_on_bounds(node, outputs, true);
}

void evaluate_output_bounds(const graph::const_output_port& port) {
  if (port.empty() || has_bounds(port.descriptor())) return;
  // Post-order walk with an explicit stack: a node is evaluated once its inputs have been tried.
  std::vector<std::pair<graph::node_base*, bool>> stack = {
      {const_cast<graph::node_base*>(port.node()), false}};
  std::set<graph::node_base*> done;
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    if (done.count(node)) {
      stack.pop_back();
      continue;
    }
    if (!expanded) {
      stack.back().second = true;
      for (std::uint64_t i = node->input_count(); i-- > 0;) {
        graph::node_base* source = node->input_source_node_ptr(i);
        if (source == nullptr || done.count(source) || has_bounds(node->input_descriptor(i))) continue;
        stack.push_back({source, false});
      }
      continue;
    }
    stack.pop_back();
    done.insert(node);
    store_node_bounds(*node);
  }
}

output_bounds output_bounds_copy(const graph::const_output_port& port) {
  evaluate_output_bounds(port);
  const graph::tensor_descriptor& d = port.descriptor();
  return {d.lower_value(), d.upper_value(), d.value_symbols()};
}

bool propagate_value_symbols(const graph::node_base& node, const std::vector<std::uint64_t>& indices,
                             graph::symbol_lists& symbols) {
  std::vector<core::symbol_ref> numbered;  // symbol i + 1 is numbered[i], by class root
  auto number_of = [&numbered](const core::symbol_ref& s) -> std::int32_t {
    if (!s) return 0;
    const core::symbol_ref root = core::dimension_symbol_root(s);
    for (std::size_t i = 0; i < numbered.size(); ++i) {
      if (numbered[i] == root) return static_cast<std::int32_t>(i + 1);
    }
    numbered.push_back(root);
    return static_cast<std::int32_t>(numbered.size());
  };
  graph::tensor_list inputs;
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::tensor_descriptor& d = node.input_descriptor(i);
    if (std::find(indices.begin(), indices.end(), i) == indices.end()) {
      if (!d.bounds_share_data()) return false;
      inputs.push_back(d.lower_value());
      continue;
    }
    if (!core::partial_shape_is_static(d.partial_shape())) return false;
    const core::static_shape shape = core::partial_shape_to_lengths(d.partial_shape());
    core::tensor_handle ids =
        core::tensor_handle_allocate(core::element_type_i32, shape, core::make_default_allocator());
    auto* out = core::tensor_handle_data_as<std::int32_t>(ids, core::element_type_i32);
    const std::uint64_t n = core::tensor_handle_element_count(ids);
    const std::vector<core::symbol_ref>& held = d.value_symbols();
    for (std::uint64_t k = 0; k < n; ++k) out[k] = k < held.size() ? number_of(held[k]) : 0;
    inputs.push_back(std::move(ids));
  }
  if (numbered.empty()) return false;
  // Symbol numbers are signed 32-bit values in the outputs too.
  graph::tensor_list outputs;
  for (std::uint64_t k = 0; k < node.output_count(); ++k) {
    const core::partial_shape& shape = node.output_partial_shape(k);
    outputs.push_back(core::partial_shape_is_static(shape)
                          ? core::tensor_handle_allocate(core::element_type_i32,
                                                         core::partial_shape_to_lengths(shape),
                                                         core::make_default_allocator())
                          : core::tensor_handle());
  }
  if (!node.evaluate_on_host(outputs, inputs)) return false;
  symbols.assign(outputs.size(), {});
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    if (!core::handle_is_set(outputs[k])) continue;
    const core::element_type type = core::tensor_handle_element_type(outputs[k]);
    if (!(type == core::element_type_i32)) continue;
    const auto* values = core::tensor_handle_data_as<const std::int32_t>(outputs[k], type);
    const std::uint64_t n = core::tensor_handle_element_count(outputs[k]);
    for (std::uint64_t e = 0; e < n; ++e) {
      const std::int32_t v = values[e];
      symbols[k].push_back(v > 0 && static_cast<std::size_t>(v) <= numbered.size() ? numbered[v - 1]
                                                                                   : nullptr);
    }
  }
  return true;
}

bool output_has_equal_bounds(const graph::const_output_port& port) {
  if (dynamic_cast<const graph::constant_node*>(port.node()) != nullptr) return true;
  evaluate_output_bounds(port);
  const graph::tensor_descriptor& d = port.descriptor();
  if (!has_bounds(d)) return false;
  return core::tensor_handle_element_type(d.lower_value()) ==
             core::tensor_handle_element_type(d.upper_value()) &&
         core::tensor_handle_shape(d.lower_value()) == core::tensor_handle_shape(d.upper_value()) &&
         d.bounds_share_data();
}

}  // namespace inferium::ops
