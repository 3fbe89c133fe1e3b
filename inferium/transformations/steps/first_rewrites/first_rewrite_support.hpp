#pragma once
// Small pieces shared by the first rewrite steps: binding a pattern to a step under a name, reading
// a constant's values as signed 64-bit integers without raising on texts, new index constants and
// the dimension tests the callbacks make.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/node_builders.hpp"
#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// Element type of the shape, axis and index constants that the first rewrite steps build.
inline constexpr core::element_type first_rewrite_index_type = built_shape_element_type;

// A match context over `root` named `name` (the default context name when empty), bound to the
// step with the callback.
void bind_first_rewrite(pattern_rewrite_step& step, const graph::node_ptr& root, const std::string& name,
                        pattern_callback callback);

// The output that feeds input `i` of the node (writable).
graph::output_port source_port(const graph::node_ptr& node, std::uint64_t i);

// The constant that feeds input `i` of the node, or empty.
std::shared_ptr<graph::constant_node> constant_input(const graph::node_ptr& node, std::uint64_t i);

// All values of the constant as signed 64-bit integers; false (and `values` untouched) for the
// string, dynamic and undefined element types, which have no such reading.
bool read_int64_values(const graph::constant_node& constant, std::vector<std::int64_t>& values);

// A one-dimensional constant of first_rewrite_index_type holding the values.
std::shared_ptr<graph::constant_node> make_rewrite_index_constant(const std::vector<std::int64_t>& values);

// True when the dimension is static and equal to `length`.
bool dimension_is_length(const core::dimension& d, std::int64_t length);

}  // namespace inferium::transformations
