#pragma once
// A whole-model step that lets outputs known to carry the same values as another output read that
// other output instead. Facts come only from what the graph holds: value symbols and exact bounds
// of outputs and dimension symbols of shapes. One-element outputs are fed from an earlier output
// with their value symbol, from a gather of that symbol's dimension out of a shape the graph
// already reads, or from the sum of the two input dimensions of a concatenation axis; outputs of
// two or more elements are compared through an element-by-element value key.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/framework/transform_step.hpp"

namespace inferium::transformations {

// Element type of the shape-valued tensors the reuse builds (shape-of outputs, indices, axes,
// reshape targets).
inline constexpr core::element_type shape_value_element_type = core::element_type_i64;

// A value holding a copy of *value as a signed 64-bit integer.
core::any_value any_value_from_int64(const std::int64_t* value);

// Symbol maps of one run, keyed by the identity of the symbol object.
using symbol_port_map = std::unordered_map<core::symbol_ref, graph::output_port>;

// One element of a value key: an exactly known integer, or the root symbol standing for it.
using value_key_entry = std::variant<std::int64_t, std::shared_ptr<core::symbol_node>>;
using value_key = std::vector<value_key_entry>;
// Lexicographic; integers before symbols, integers by value, symbols by address.
bool value_key_less(const value_key& a, const value_key& b);
struct value_key_order {
  bool operator()(const value_key& a, const value_key& b) const { return value_key_less(a, b); }
};
using value_key_map = std::map<value_key, graph::output_port, value_key_order>;

class shared_value_reuse_step final : public model_step {
 public:
  INFERIUM_STEP_RECORD("shared_value_reuse_step")
  // Always true.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;
};

// The visiting order: nodes grouped by their distance to the model outputs (counted in nodes on
// data paths from graph inputs), farthest first, each group in dependency order; the plain
// dependency order when some node gets no distance. The working marks are kept apart from the
// nodes, so nothing is left on them.
graph::node_list order_nodes_by_output_distance(const std::shared_ptr<graph::model>& m);

// One-element outputs.
void reuse_single_element_output(const graph::output_port& port, symbol_port_map& shape_sources,
                                 symbol_port_map& value_sources);
void record_shape_symbol_sources(const graph::node_ptr& node, symbol_port_map& shape_sources);
std::int64_t shape_dimension_index_of_symbol(const graph::output_port& output, const core::symbol_ref& s);
graph::output_port build_concat_axis_sum(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                         const graph::output_port& port, symbol_port_map& value_sources);
graph::output_port find_symbol_value_source(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                            const graph::output_port& port, symbol_port_map& value_sources);
graph::output_port reuse_recorded_symbol_value(const core::symbol_ref& s, const graph::output_port& port,
                                               symbol_port_map& value_sources);
graph::output_port build_shape_gather_value(symbol_port_map& shape_sources, const core::symbol_ref& s,
                                            const graph::output_port& port, symbol_port_map& value_sources);

// Outputs of two or more elements.
void merge_equal_value_outputs(const graph::node_ptr& node, value_key_map& keys);
std::optional<value_key> value_key_of_output(const graph::output_port& port);
std::optional<std::vector<std::int64_t>> bound_values_as_int64(const core::tensor_handle& tensor);

}  // namespace inferium::transformations
