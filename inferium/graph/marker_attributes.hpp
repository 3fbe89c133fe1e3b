#pragma once
// Marker attributes that carry no value: their presence in a node's runtime-attribute map, under
// the text of their class record, is the whole fact.
// - The first marker is the compression exclusion mark (the node keeps its own precision); the
//   node-marking steps put it on the producers of shape-like inputs. Its key is a fixed 26-character
//   name, by which the model writer and pattern builders also find it in plain attribute maps.
// - The second marker sits on divisions that compute shape-like values, so that later steps can
//   keep their integer semantics.
// - Marker C is the node-level exemption from the constant-value walk.

#include <cstdint>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/runtime_attribute.hpp"

namespace inferium::graph {

using first_marker_attribute = compression_excluded_mark;
using node_marker_attribute_c = bound_walk_exemption_marker;

class second_marker_attribute final : public graph::runtime_attribute {
 public:
  static const core::type_info_record& type_info();
  static const std::string& key();
  const core::type_info_record& get_type_info() const override { return type_info(); }
};

// The 26-character key of the first marker.
const std::string& first_marker_attribute_name();
// A fresh first marker on the node, replacing one that is there.
void set_first_marker_attribute(graph::node_base& node);
void remove_first_marker_attribute(graph::node_base& node);
// Whether a plain text-keyed attribute map holds an entry under the first marker's name.
bool map_has_first_marker_name(const core::property_map& attributes);
// Stores the boolean true under the first marker's name, replacing an existing entry.
void put_first_marker_by_name(core::property_map& attributes);

// A fresh second marker on the node, replacing one that is there.
void set_runtime_attribute(graph::node_base& node);
bool node_has_second_marker_attribute(const graph::node_base& node);
void remove_second_marker_attribute(graph::node_base& node);

bool node_has_marker_attribute_c(const graph::node_base& node);
// A fresh marker C on the node, replacing one that is there.
void set_node_marker_attribute_c(graph::node_base& node);
// Nothing happens when the node has none.
void remove_node_marker_attribute_c(graph::node_base& node);

// Equality of two half-precision values as 32-bit floats: +0 equals -0, NaN equals nothing.
bool f16_values_equal(std::uint16_t a, std::uint16_t b);

}  // namespace inferium::graph
