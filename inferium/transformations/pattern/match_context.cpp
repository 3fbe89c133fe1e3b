/*
 * Runs one attempt to match a pattern graph against a model graph by recursion: match_value hands
 * a pair of values to the pattern node, which can call back into the context, for example through
 * match_arguments, to compare inputs. Matches gather in the map and the two lists on the way. A
 * match_checkpoint brackets the whole attempt and each tried input order, so a rejected
 * alternative leaves no entries behind for the next one.
 */
#include "inferium/transformations/pattern/match_context.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/transformations/pattern/pattern_nodes.hpp"

namespace inferium::transformations {

namespace {

// The source of every input of the node, in input order, as mutable ports.
graph::output_port_list input_sources_of(const graph::node_base& node) {
  graph::output_port_list sources;
  sources.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    sources.emplace_back(node.input_source_node(i), node.input_source(i).index());
  }
  return sources;
}

bool port_less(const graph::output_port& a, const graph::output_port& b) {
  return graph::output_port_less(a, b);
}

// Type names of the operation classes whose two inputs may be exchanged: addition, multiplication,
// maximum, minimum, equality, inequality, the three logical connectives and the squared
// difference. A node counts when its class record or one of its ancestors carries such a name.
constexpr std::array<const char*, 10> commutative_type_names = {
    "add",       "multiply",    "maximum",    "minimum",     "equal",
    "not_equal", "logical_and", "logical_or", "logical_xor", "squared_difference"};

}  // namespace

match_context::match_context(graph::node_ptr pattern, std::string name)
    : pattern_root_(pattern_output_of_node(pattern)), name_(std::move(name)) {}

match_context::match_context(graph::node_ptr pattern)
    : match_context(std::move(pattern), default_match_name) {}

match_context::~match_context() = default;

bool match_context::match(const graph::output_port& graph_value) {
  const pattern_value_map no_entries;
  return match_from(graph_value, no_entries);
}

bool match_context::match_from(const graph::output_port& graph_value, const pattern_value_map& previous) {
  // Clearing comes before seeding, so `previous` has to be a map other than this context's own.
  clear();
  for (const auto& [key, value] : previous) pattern_map_.emplace(key, value);
  // Taken after seeding, so a rollback returns to the seeded map, not to an empty one. The root
  // match is outside the checkpoint and is set on success alone.
  match_checkpoint checkpoint(*this);
  const bool ok = match_value(pattern_root_, graph_value);
  checkpoint.set_kept(ok);
  if (ok) root_match_ = graph_value;
  return ok;
}

bool match_context::match_value(const graph::output_port& pattern_value,
                                const graph::output_port& graph_value) {
  return pattern_value.node()->pattern_match_value(*this, pattern_value, graph_value);
}

bool match_context::match_arguments(graph::node_base* pattern_node, const graph::node_ptr& graph_node) {
  const graph::output_port_list graph_inputs = input_sources_of(*graph_node);
  graph::output_port_list pattern_inputs = input_sources_of(*pattern_node);
  if (graph_inputs.size() != pattern_inputs.size()) return false;
  // The graph node decides whether order matters, not the pattern node.
  if (!node_is_commutative(graph_node.get())) return match_in_order(pattern_inputs, graph_inputs);

  // std::next_permutation visits every order only when it starts from the sorted one. Ports a < b
  // are tried as (a, b), then (b, a), and then the loop ends; two equivalent ports give a single
  // try.
  std::sort(pattern_inputs.begin(), pattern_inputs.end(), port_less);
  do {
    // Scoped to the loop body, so a failed order is rolled back before the next permutation is
    // formed.
    match_checkpoint checkpoint(*this);
    if (checkpoint.set_kept(match_in_order(pattern_inputs, graph_inputs))) return true;
  } while (std::next_permutation(pattern_inputs.begin(), pattern_inputs.end(), port_less));
  return false;
}

bool match_context::match_in_order(const graph::output_port_list& pattern_inputs,
                                   const graph::output_port_list& graph_inputs) {
  for (std::size_t i = 0; i < graph_inputs.size(); ++i) {
    if (!match_value(pattern_inputs.at(i), graph_inputs.at(i))) return false;
  }
  return true;
}

// The position stays valid until a rollback or clear() shortens the list.
std::uint64_t match_context::add_matched_value(const graph::output_port& graph_value) {
  matched_values_.push_back(graph_value);
  return matched_values_.size() - 1;
}

void match_context::store(const graph::node_ptr& pattern_node, const graph::output_port& graph_value) {
  pattern_map_[pattern_node] = graph_value;
}

void match_context::clear() {
  root_match_.reset();
  pattern_map_.clear();
  captured_maps_.clear();
  matched_values_.clear();
}

pattern_node_map match_context::pattern_map_copy() const {
  pattern_node_map nodes;
  for (const auto& [key, value] : pattern_map_) nodes.emplace(key, value.node_shared());
  return nodes;
}

// The map is copied whole because store() can overwrite an entry, which a size could not undo. The
// two lists are remembered by length.
match_checkpoint::match_checkpoint(match_context& context)
    : context_(&context),
      saved_map_(context.pattern_map_),
      matched_count_(context.matched_values_.size()),
      captured_count_(context.captured_maps_.size()) {}

match_checkpoint::~match_checkpoint() {
  if (!active_) return;
  auto& matched = context_->matched_values_;
  // With 3 values at the save and 5 now, the last 2 go. The size test keeps resize from padding a
  // list that has become shorter, as after clear().
  if (matched.size() > matched_count_) matched.resize(matched_count_);
  auto& captured = context_->captured_maps_;
  if (captured.size() > captured_count_) captured.resize(captured_count_);
  context_->pattern_map_ = std::move(saved_map_);
}

graph::output_port pattern_output_of_node(const graph::node_ptr& node) {
  if (node->output_count() == 1) return node->output_port(0);
  return make_any_output_pattern(node)->output_port(0);
}

match_context& match_context::of(graph::pattern_matcher& matcher) {
  auto* context = dynamic_cast<match_context*>(&matcher);
  INFERIUM_CHECK(context != nullptr, "a pattern matcher that is not a match context");
  return *context;
}

// Compares names, not record addresses, and climbs the parent chain until a name fits or the chain
// ends. A record without a name is skipped, but its ancestors are still looked at.
bool node_is_commutative(const graph::node_base* node) {
  if (node == nullptr) return false;
  for (const core::type_info_record* record = &node->node_type_info(); record != nullptr;
       record = record->parent) {
    if (record->name == nullptr) continue;
    for (const char* name : commutative_type_names) {
      if (std::strcmp(record->name, name) == 0) return true;
    }
  }
  return false;
}

}  // namespace inferium::transformations
