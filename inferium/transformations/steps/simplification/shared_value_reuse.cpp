#include "inferium/transformations/steps/simplification/shared_value_reuse.hpp"

#include <algorithm>
#include <unordered_set>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/runtime_attribute.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_2.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/length_one_axis_removal_op_v1.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/transformations/framework/rewrite_graph_utilities.hpp"
#include "inferium/transformations/steps/simplification/second_set_helpers.hpp"
#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

namespace inferium::transformations {

core::any_value any_value_from_int64(const std::int64_t* value) {
  return core::make_any_value<std::int64_t>(*value);
}

namespace {

using node_address_set = std::unordered_set<const graph::node_base*>;

bool is_signed_shape_type(core::element_type type) {
  return type == core::element_type_i32 || type == core::element_type_i64;
}

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

bool is_one_element_output(const graph::output_port& port) {
  const core::partial_shape& shape = port.partial_shape();
  return core::partial_shape_is_static(shape) && element_count(core::partial_shape_to_lengths(shape)) == 1;
}

// A data path starts at a graph input; constants, shape reads and state-variable accesses end one.
bool starts_no_data_path(const graph::node_ptr& node) {
  return graph::cast_to_constant(node) != nullptr || cast_to_shape_of_family(node) != nullptr ||
         dynamic_cast<const graph::state_access_interface*>(node.get()) != nullptr;
}

}  // namespace

graph::node_list order_nodes_by_output_distance(const std::shared_ptr<graph::model>& m) {
  const graph::node_list order = m->ordered_nodes();
  std::unordered_map<const graph::node_base*, bool> on_data_path;
  for (const graph::node_ptr& node : order) {
    bool flag = false;
    if (std::dynamic_pointer_cast<graph::graph_input_node>(node) != nullptr) {
      flag = true;
    } else if (!starts_no_data_path(node)) {
      for (std::uint64_t i = 0; i < node->input_count(); ++i) {
        const auto it = on_data_path.find(node->input_source_node_ptr(i));
        if (it != on_data_path.end() && it->second) flag = true;
      }
    }
    on_data_path[node.get()] = flag;
  }
  std::unordered_map<const graph::node_base*, std::int64_t> distance;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const graph::node_ptr& node = *it;
    if (std::dynamic_pointer_cast<graph::result_node>(node) != nullptr) {
      distance[node.get()] = 0;
      continue;
    }
    bool found = false;
    std::int64_t largest = 0;
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      for (const graph::input_port& reader : node->output_target_inputs(i)) {
        const auto d = distance.find(reader.node());
        if (d == distance.end()) continue;
        largest = found ? std::max(largest, d->second) : d->second;
        found = true;
      }
    }
    if (found) distance[node.get()] = largest + (on_data_path[node.get()] ? 1 : 0);
  }
  for (const graph::node_ptr& node : order) {
    if (distance.count(node.get()) != 0) continue;
    bool found = false;
    std::int64_t smallest = 0;
    for (std::uint64_t i = 0; i < node->input_count(); ++i) {
      const auto d = distance.find(node->input_source_node_ptr(i));
      if (d == distance.end()) continue;
      smallest = found ? std::min(smallest, d->second) : d->second;
      found = true;
    }
    if (!found) return order;
    distance[node.get()] = smallest;
  }
  std::map<std::int64_t, graph::node_list> groups;
  for (const graph::node_ptr& node : order) groups[distance[node.get()]].push_back(node);
  graph::node_list result;
  result.reserve(order.size());
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    result.insert(result.end(), it->second.begin(), it->second.end());
  }
  return result;
}

std::int64_t shape_dimension_index_of_symbol(const graph::output_port& output, const core::symbol_ref& s) {
  if (s == nullptr) return -1;
  const core::partial_shape& shape = output.partial_shape();
  if (!core::partial_shape_rank_is_static(shape)) return -1;
  for (std::size_t i = 0; i < core::partial_shape_static_rank(shape); ++i) {
    if (core::dimension_symbols_equal(
            core::dimension_symbol(core::partial_shape_at(shape, static_cast<std::int64_t>(i))), s)) {
      return static_cast<std::int64_t>(i);
    }
  }
  return -1;
}

void record_shape_symbol_sources(const graph::node_ptr& node, symbol_port_map& shape_sources) {
  auto record = [&shape_sources](const graph::output_port& port, const core::dimension& d) {
    if (core::dimension_is_static(d)) return;
    const core::symbol_ref s = core::dimension_symbol(d);
    if (s != nullptr) shape_sources.emplace(s, port);
  };
  if (cast_to_shape_of_family(node) != nullptr && node->input_count() >= 1) {
    const graph::output_port source = input_source_port(node, 0);
    const core::partial_shape& shape = source.partial_shape();
    if (!core::partial_shape_rank_is_static(shape)) return;
    for (const core::dimension& d : core::partial_shape_dimensions(shape)) record(source, d);
    return;
  }
  const std::shared_ptr<ops::concatenation_op> concat = cast_to_concatenate_op(node);
  if (concat == nullptr) return;
  std::int64_t axis = concat->concat_axis();
  if (axis < 0) {
    const core::partial_shape& out = concat->output_partial_shape(0);
    if (!core::partial_shape_rank_is_static(out)) return;
    axis += static_cast<std::int64_t>(core::partial_shape_static_rank(out));
  }
  if (axis < 0) return;
  for (std::uint64_t i = 0; i < concat->input_count(); ++i) {
    const graph::output_port piece = input_source_port(concat, i);
    const core::partial_shape& shape = piece.partial_shape();
    if (!core::partial_shape_rank_is_static(shape) ||
        static_cast<std::size_t>(axis) >= core::partial_shape_static_rank(shape)) {
      continue;
    }
    record(piece, core::partial_shape_at(shape, axis));
  }
}

graph::output_port reuse_recorded_symbol_value(const core::symbol_ref& s, const graph::output_port& port,
                                               symbol_port_map& value_sources) {
  const auto it = value_sources.find(s);
  if (it == value_sources.end()) return {};
  graph::output_port v = it->second;
  const graph::node_ptr attributes_of = port.node_shared();
  const core::static_shape t = core::partial_shape_to_lengths(port.partial_shape());
  const core::static_shape u = core::partial_shape_to_lengths(v.partial_shape());
  if (t != u) {
    graph::node_ptr made;
    if (t.empty()) {
      made = ops::make_length_one_axis_removal_op_v1(v);
    } else {
      std::vector<std::int64_t> lengths(t.begin(), t.end());
      auto target = std::make_shared<graph::constant_node>(shape_value_element_type,
                                                           core::static_shape{t.size()}, lengths);
      made = ops::make_shape_reinterpret_op(v, target->output_port(0), false);
    }
    graph::copy_runtime_attributes_node_to_node(attributes_of, made);
    v = made->output_port(0);
  }
  if (port.element_type() != it->second.element_type()) {
    auto conversion = ops::make_element_type_conversion_op(v, port.element_type());
    graph::copy_runtime_attributes_node_to_node(attributes_of, conversion);
    v = conversion->output_port(0);
  }
  return v;
}

graph::output_port build_shape_gather_value(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                            const graph::output_port& port, symbol_port_map& value_sources) {
  const auto it = shape_sources.find(s);
  if (it == shape_sources.end()) return {};
  const graph::output_port h = it->second;
  const std::int64_t l = shape_dimension_index_of_symbol(h, s);
  if (l < 0) return {};
  const core::element_type et = port.element_type();
  const graph::node_ptr attributes_of = port.node_shared();
  graph::node_ptr shape;
  if (is_signed_shape_type(et)) {
    shape = ops::make_shape_of_typed_op(h, et);
  } else {
    auto dims = ops::make_shape_of_typed_op(h, shape_value_element_type);
    graph::copy_runtime_attributes_node_to_node(attributes_of, dims);
    shape = ops::make_element_type_conversion_op(dims->output_port(0), et);
  }
  const core::static_shape t = core::partial_shape_to_lengths(port.partial_shape());
  auto indices =
      std::make_shared<graph::constant_node>(shape_value_element_type, t, std::vector<std::int64_t>{l});
  auto axis = std::make_shared<graph::constant_node>(shape_value_element_type, core::static_shape{},
                                                     std::vector<std::int64_t>{0});
  auto gather =
      ops::make_gather_op_2(shape->output_port(0), indices->output_port(0), axis->output_port(0), 0);
  graph::copy_runtime_attributes_to_node_list(attributes_of, {shape, indices, axis, gather});
  const graph::output_port out = gather->output_port(0);
  value_sources[s] = out;
  return out;
}

graph::output_port find_symbol_value_source(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                            const graph::output_port& port, symbol_port_map& value_sources) {
  if (s == nullptr) return {};
  graph::output_port found = reuse_recorded_symbol_value(s, port, value_sources);
  if (found.node() != nullptr) return found;
  return build_shape_gather_value(shape_sources, s, port, value_sources);
}

graph::output_port build_concat_axis_sum(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                         const graph::output_port& port, symbol_port_map& value_sources) {
  const auto it = shape_sources.find(s);
  if (it == shape_sources.end()) return {};
  const graph::output_port d = it->second;
  const std::shared_ptr<ops::concatenation_op> concat = cast_to_concatenate_op(d.node_shared());
  if (concat == nullptr || concat->input_count() != 2) return {};
  const std::int64_t m = shape_dimension_index_of_symbol(d, s);
  if (m < 0) return {};
  const auto r = static_cast<std::int64_t>(core::partial_shape_static_rank(d.partial_shape()));
  if (m != graph::normalize_axis_value(concat->concat_axis(), r)) return {};
  const core::partial_shape& first = concat->input_partial_shape(0);
  const core::partial_shape& second = concat->input_partial_shape(1);
  if (!core::partial_shape_rank_is_static(first) || !core::partial_shape_rank_is_static(second)) return {};
  if (static_cast<std::size_t>(m) >= core::partial_shape_static_rank(first) ||
      static_cast<std::size_t>(m) >= core::partial_shape_static_rank(second)) {
    return {};
  }
  const core::symbol_ref s0 = core::dimension_symbol(core::partial_shape_at(first, m));
  const core::symbol_ref s1 = core::dimension_symbol(core::partial_shape_at(second, m));
  const graph::output_port v0 = find_symbol_value_source(shape_sources, s0, port, value_sources);
  if (v0.node() == nullptr) return {};
  const graph::output_port v1 = find_symbol_value_source(shape_sources, s1, port, value_sources);
  if (v1.node() == nullptr) return {};
  auto sum =
      ops::make_element_wise_add_op(v0, v1, core::broadcast_spec{core::broadcast_kind::right_aligned, 0});
  graph::copy_runtime_attributes_node_to_node(port.node_shared(), sum);
  const graph::output_port out = sum->output_port(0);
  out.descriptor().set_value_symbols({s});
  value_sources[s] = out;
  return out;
}

void reuse_single_element_output(const graph::output_port& port, symbol_port_map& shape_sources,
                                 symbol_port_map& value_sources) {
  std::vector<core::symbol_ref> symbols;
  output_value_symbols(port, symbols);
  if (symbols.size() != 1 || symbols[0] == nullptr) return;
  if (!is_one_element_output(port)) return;
  const core::symbol_ref s = symbols[0];
  graph::output_port candidate = build_concat_axis_sum(shape_sources, s, port, value_sources);
  if (candidate.node() == nullptr) candidate = reuse_recorded_symbol_value(s, port, value_sources);
  if (candidate.node() == nullptr)
    candidate = build_shape_gather_value(shape_sources, s, port, value_sources);
  if (candidate.node() != nullptr) {
    port.replace_uses(candidate);
  } else {
    value_sources[s] = port;
  }
}

std::optional<std::vector<std::int64_t>> bound_values_as_int64(const core::tensor_handle& tensor) {
  if (core::handle_is_null(tensor)) return std::nullopt;
  return graph::tensor_values_as_int64(tensor);
}

std::optional<value_key> value_key_of_output(const graph::output_port& port) {
  const std::vector<core::symbol_ref>& symbols = port.descriptor().value_symbols();
  const std::size_t n = symbols.size();
  if (n <= 1) return std::nullopt;
  const std::optional<std::vector<std::int64_t>> lower =
      bound_values_as_int64(port.descriptor().lower_value());
  const std::optional<std::vector<std::int64_t>> upper =
      bound_values_as_int64(port.descriptor().upper_value());
  // Bounds of another element count than the symbol list say nothing about these elements.
  const bool use_bounds =
      lower && upper && lower->size() >= n && upper->size() >= n && is_signed_shape_type(port.element_type());
  value_key key;
  key.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (use_bounds && (*lower)[i] == (*upper)[i]) {
      key.emplace_back((*lower)[i]);
    } else if (symbols[i] != nullptr) {
      key.emplace_back(core::dimension_symbol_root(symbols[i]));
    } else {
      return std::nullopt;
    }
  }
  return key;
}

bool value_key_less(const value_key& a, const value_key& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const value_key_entry& x = a[i];
    const value_key_entry& y = b[i];
    if (x.index() != y.index()) return x.index() < y.index();
    if (x.index() == 0) {
      const std::int64_t p = std::get<0>(x);
      const std::int64_t q = std::get<0>(y);
      if (p != q) return p < q;
    } else {
      const core::symbol_node* p = std::get<1>(x).get();
      const core::symbol_node* q = std::get<1>(y).get();
      if (p != q) return std::less<const core::symbol_node*>()(p, q);
    }
  }
  return a.size() < b.size();
}

void merge_equal_value_outputs(const graph::node_ptr& node, value_key_map& keys) {
  for (std::uint64_t i = 0; i < node->output_count(); ++i) {
    const graph::output_port p = node->output_port(i);
    std::vector<core::symbol_ref> symbols;
    output_value_symbols(p, symbols);
    if (symbols.size() < 2) continue;
    std::optional<value_key> key = value_key_of_output(p);
    if (!key) continue;
    const auto found = keys.find(*key);
    if (found == keys.end()) {
      keys.emplace(std::move(*key), p);
      continue;
    }
    graph::output_port e = found->second;
    const core::partial_shape& shape = p.partial_shape();
    if (!core::partial_shape_is_static(shape) || !core::partial_shape_equal(shape, e.partial_shape()))
      continue;
    if (p.element_type() != e.element_type()) {
      auto conversion = ops::make_element_type_conversion_op(e, p.element_type());
      graph::copy_runtime_attributes_node_to_node(node, conversion);
      e = conversion->output_port(0);
    }
    p.replace_uses(e);
  }
}

bool shared_value_reuse_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  symbol_port_map shape_sources;
  symbol_port_map value_sources;
  value_key_map keys;
  for (const graph::node_ptr& node : order_nodes_by_output_distance(m)) {
    if (std::dynamic_pointer_cast<graph::result_node>(node) != nullptr) continue;
    run_step_on_bodies(*this, node);
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      reuse_single_element_output(node->output_port(i), shape_sources, value_sources);
    }
    record_shape_symbol_sources(node, shape_sources);
    merge_equal_value_outputs(node, keys);
  }
  return true;
}

}  // namespace inferium::transformations
