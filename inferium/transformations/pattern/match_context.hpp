#pragma once
// One attempt to find a pattern in a model graph: the pattern's root, the map from pattern nodes
// to the graph values they matched, the graph values in the order they were recorded, and a name.
// The context is also the matcher every pattern node receives while matching; checkpoints taken
// on it let a pattern kind try one alternative and roll back when it fails.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/pattern_matcher.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::transformations {

// Pattern node to the graph value it matched, ordered by the pattern node's address.
using pattern_value_map = std::map<graph::node_ptr, graph::output_port>;
using pattern_node_map = std::map<graph::node_ptr, graph::node_ptr>;

// Name of a context made without one.
inline constexpr const char* default_match_name = "matcher";

class match_context : public graph::pattern_matcher {
 public:
  match_context(graph::node_ptr pattern, std::string name);
  explicit match_context(graph::node_ptr pattern);
  // The match context behind a pattern matcher handed to a pattern node; every matcher that asks
  // nodes to match is a match context, anything else is a check failure.
  static match_context& of(graph::pattern_matcher& matcher);
  match_context(const match_context&) = delete;
  match_context& operator=(const match_context&) = delete;
  ~match_context() override;

  // Matches the pattern root against the graph value, starting from an empty map.
  bool match(const graph::output_port& graph_value);
  // Matches the pattern root against the graph value with `previous` in the map from the start.
  // A failed match leaves the state as it was after seeding.
  bool match_from(const graph::output_port& graph_value, const pattern_value_map& previous);
  // Asks the pattern value's node to match the graph value.
  virtual bool match_value(const graph::output_port& pattern_value, const graph::output_port& graph_value);
  // Matches the inputs of the pattern node against those of the graph node; a commutative graph
  // node is tried with every order of the pattern inputs.
  bool match_arguments(graph::node_base* pattern_node, const graph::node_ptr& graph_node) override;
  // Position by position; the first failure ends it. An index past either list is the standard
  // out-of-range error.
  bool match_in_order(const graph::output_port_list& pattern_inputs,
                      const graph::output_port_list& graph_inputs);

  // Appends the value to the matched values and returns its position.
  std::uint64_t add_matched_value(const graph::output_port& graph_value) override;
  // Stores the graph value under the pattern node, replacing an earlier entry.
  void store(const graph::node_ptr& pattern_node, const graph::output_port& graph_value) override;
  // Forgets the last match: root match, map, captured maps and matched values.
  void clear();

  graph::node_ptr root_value() const { return root_match_.node_shared(); }
  graph::output_port root_output() const { return root_match_; }
  const graph::output_port& pattern_root() const { return pattern_root_; }
  // Each pattern node with the node of its matched value.
  pattern_node_map pattern_map_copy() const;
  pattern_value_map& pattern_map() { return pattern_map_; }
  const pattern_value_map& pattern_map() const { return pattern_map_; }
  std::vector<pattern_value_map>& captured_maps() { return captured_maps_; }
  const std::vector<graph::output_port>& matched_values() const { return matched_values_; }
  const std::string& name() const { return name_; }
  // When set, ordinary nodes also require equal element types and compatible shapes.
  bool strict() const override { return strict_; }
  void set_strict(bool value) { strict_ = value; }

 private:
  friend class match_checkpoint;

  graph::output_port root_match_;
  graph::output_port pattern_root_;
  pattern_value_map pattern_map_;
  std::vector<pattern_value_map> captured_maps_;
  std::vector<graph::output_port> matched_values_;
  std::string name_;
  bool strict_ = false;
};

// A saved point of a context. Ending it (the destructor) while it is active rolls the context
// back: the matched values and captured maps recorded since are dropped and the map is restored.
// Marking it kept leaves the context as the match left it.
class match_checkpoint {
 public:
  explicit match_checkpoint(match_context& context);
  match_checkpoint(const match_checkpoint&) = delete;
  match_checkpoint& operator=(const match_checkpoint&) = delete;
  ~match_checkpoint();

  // Stores `kept`, makes the checkpoint inactive when it is true, and returns it.
  bool set_kept(bool kept) {
    active_ = !kept;
    return kept;
  }
  bool active() const { return active_; }

 private:
  match_context* context_;
  pattern_value_map saved_map_;
  std::uint64_t matched_count_;
  std::uint64_t captured_count_;
  bool active_ = true;
};

// The node's only output, or, for a node with several outputs, output 0 of an any-output pattern
// over it.
graph::output_port pattern_output_of_node(const graph::node_ptr& node);

// True when the node is of an operation class whose inputs may be matched in any order; false for
// no node.
bool node_is_commutative(const graph::node_base* node);

}  // namespace inferium::transformations
