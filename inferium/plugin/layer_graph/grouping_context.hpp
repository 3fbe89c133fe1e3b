#pragma once
// The state of one layer-grouping run: the model, the pass graph of its layers, the maps between
// model nodes and layers, the thresholds and rule lists that the passes read, and the few passes
// that work on the context as a whole.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/layer_graph/layer_record.hpp"
#include "inferium/plugin/layer_graph/node_pair_hash.hpp"
#include "inferium/plugin/layer_graph/pass_graph.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::transformations {

// Default of the three thresholds.
inline constexpr std::uint64_t default_grouping_threshold = 10;
// Texts of the verbose lines shared by the passes.
inline constexpr const char* node_count_trace_text = "layer count: ";

// The shared marker of one family of alike layers; groups are told apart by address only.
class layer_group {
 public:
  void close() { closed_ = 1; }
  void reopen() { closed_ = 0; }
  bool is_open() const { return closed_ == 0; }

 private:
  std::uint8_t closed_ = 0;
};

// One user rule: kind 0 matches an operation type, kind 1 a pattern; target and value texts.
struct marking_rule {
  std::int32_t kind = 0;
  std::string target;
  std::string value;
};

struct grouping_settings {
  std::uint64_t min_nodes = default_grouping_threshold;
  std::uint64_t min_repeats = default_grouping_threshold;
  std::uint64_t min_layer_size = default_grouping_threshold;
  std::vector<marking_rule> label_rules;
  std::vector<marking_rule> name_rules;
  std::vector<std::string> listed_names;
};

// The producers and consumers of one model node.
struct node_relation {
  model_node_set producers;
  model_node_set consumers;
};

using node_relation_map = std::unordered_map<model_node_ptr, node_relation, shared_address_hasher>;
// Model node -> the cell of the layer that holds it (see `layer_cell`).
using node_layer_map = std::unordered_map<model_node_ptr, std::shared_ptr<layer_cell>, shared_address_hasher>;
using connection_port_map =
    std::unordered_map<node_pair_key, std::pair<std::uint64_t, std::uint64_t>, node_pair_hash>;
// Group identity text -> one ordered set of node names per position of the repeated block.
using group_name_map = std::map<std::string, std::vector<std::set<std::string>>>;

class grouping_context : public std::enable_shared_from_this<grouping_context> {
 public:
  explicit grouping_context(std::shared_ptr<graph::model> model);
  grouping_context(const grouping_context&) = delete;
  grouping_context& operator=(const grouping_context&) = delete;

  const std::shared_ptr<graph::model>& model() const { return model_; }
  const std::shared_ptr<pass_graph>& graph() const { return graph_; }
  node_relation_map& node_relations() { return *node_relations_; }
  node_layer_map& node_layers() { return *node_layers_; }
  connection_port_map& connection_ports() { return connection_ports_; }
  group_name_map& group_names() { return group_names_; }

  std::uint64_t min_nodes() const { return settings_.min_nodes; }
  std::uint64_t min_repeats() const { return settings_.min_repeats; }
  std::uint64_t min_layer_size() const { return settings_.min_layer_size; }
  const std::vector<marking_rule>& label_rules() const { return settings_.label_rules; }
  const std::vector<marking_rule>& name_rules() const { return settings_.name_rules; }
  const std::vector<std::string>& listed_names() const { return settings_.listed_names; }
  // The settings storage itself (the source of `set_grouping_settings` may be it).
  const grouping_settings& settings() const { return settings_; }

  // Copies the thresholds, then the three lists (each skipped when source and destination are one
  // object).
  void set_grouping_settings(const grouping_settings& settings);

  // The number of vertices of the pass graph.
  std::uint64_t node_count() const { return graph_node_count(*graph_); }

  // The layer that holds the node; a node without one throws as `checked_node_lookup` does.
  layer_ptr layer_of_node(const model_node_ptr& node);
  // Records `layer` as the layer of `node`.
  void set_layer_of_node(const model_node_ptr& node, const layer_ptr& layer);

 private:
  std::shared_ptr<graph::model> model_;
  std::shared_ptr<pass_graph> graph_;
  std::shared_ptr<node_relation_map> node_relations_;
  std::shared_ptr<node_layer_map> node_layers_;
  grouping_settings settings_;
  connection_port_map connection_ports_;
  group_name_map group_names_;
};

// A context in one shared block over the model.
std::shared_ptr<grouping_context> make_grouping_context(std::shared_ptr<graph::model> model);

// Runs the action while the node count is above `min_nodes` and the last run changed it; then a
// count line at verbosity 3. An empty action raises std::bad_function_call when it would run.
void repeat_while_node_count_changes(grouping_context& context, const std::function<void()>& action);
void reopen_all_groups(grouping_context& context);
void clear_matching_layer_names(grouping_context& context, const std::string& text);

// The message of a failed lookup of a model node.
std::string node_lookup_failure_message(const graph::node_base* node, const char* value_type_name);

// The value stored for the node; a node that the map does not hold gives a level-1 verbose line and
// a general error naming the node and the value type.
template <typename Map>
typename Map::mapped_type& checked_node_lookup(Map& map, const model_node_ptr& node) {
  auto found = map.find(node);
  if (found != map.end()) return found->second;
  const std::string message =
      node_lookup_failure_message(node.get(), typeid(typename Map::mapped_type).name());
  INFERIUM_TRACE(1, message);
  INFERIUM_THROW(message);
}

}  // namespace inferium::transformations
