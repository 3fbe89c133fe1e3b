#pragma once
// What a node used as a pattern needs of the matcher that asks it to match a graph value: the
// matcher itself (its pattern map, captured maps and checkpoints) belongs to the rewrite steps.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::graph {

class node_base;

class INFERIUM_API pattern_matcher {
 public:
  virtual ~pattern_matcher() = default;
  // When set, ordinary nodes also require equal element types and compatible shapes.
  virtual bool strict() const = 0;
  // Appends the value to the matched values and returns its position.
  virtual std::uint64_t add_matched_value(const output_port& graph_value) = 0;
  // Matches the inputs of the pattern node against those of the graph node.
  virtual bool match_arguments(node_base* pattern_node, const std::shared_ptr<node_base>& graph_node) = 0;
  // Stores the graph value under the pattern node, replacing an earlier entry.
  virtual void store(const std::shared_ptr<node_base>& pattern_node, const output_port& graph_value) = 0;
};

}  // namespace inferium::graph
