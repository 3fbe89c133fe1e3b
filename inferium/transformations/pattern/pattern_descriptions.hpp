#pragma once
// Texts of pattern nodes for messages and dumps: a node's type, the type list of an op-kind
// pattern, and a pattern node with its inputs and outputs.

#include <cstdint>
#include <ostream>

#include "inferium/graph/node_base.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

// The type's version, a separator and its name; the name alone when the type has no version.
std::ostream& node_type_text(const graph::node_base& node, std::ostream& out);
// The listed types written as node_type_text writes one, separated, and enclosed when there are
// two or more.
std::ostream& op_kind_pattern_type_list_text(const type_list& types, std::ostream& out);
// The node's type and name; at a non-zero depth followed by its input sources and then its
// outputs (element type and shape each).
std::ostream& pattern_node_describe(const graph::node_base& node, std::ostream& out, std::int32_t depth);

}  // namespace inferium::transformations
