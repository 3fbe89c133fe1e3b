#pragma once
// One layer of a model while the layer passes group model nodes into layers: its member nodes,
// the members at which data enters and leaves it, flags and texts set by the passes, its group and,
// per member, the groups under which the member was registered.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/plugin/layer_graph/model_node_set.hpp"
#include "inferium/plugin/layer_graph/pass_graph.hpp"

namespace inferium::transformations {

class grouping_context;
class layer_group;
class layer_record;

using layer_group_list = std::vector<std::shared_ptr<layer_group>>;
using layer_group_map = std::unordered_map<model_node_ptr, layer_group_list, shared_address_hasher>;
// The grouping key: element-type codes of constant data that the layer's nodes read through
// conversions. A merge adds the other layer's key after this one's; to keep repeated merges cheap
// either side may be moved, so the key grows at both ends: `front_` holds the leading elements in
// reverse, `back_` the rest. An empty key allocates nothing.
class grouping_key_type {
 public:
  grouping_key_type() = default;
  grouping_key_type(std::initializer_list<std::int32_t> values) : back_(values) {}
  explicit grouping_key_type(std::vector<std::int32_t> values) : back_(std::move(values)) {}

  std::size_t size() const { return front_.size() + back_.size(); }
  bool empty() const { return front_.empty() && back_.empty(); }
  std::int32_t operator[](std::size_t i) const {
    return i < front_.size() ? front_[front_.size() - 1 - i] : back_[i - front_.size()];
  }
  std::vector<std::int32_t> values() const {
    std::vector<std::int32_t> out(front_.rbegin(), front_.rend());
    out.insert(out.end(), back_.begin(), back_.end());
    return out;
  }
  void append(const std::vector<std::int32_t>& values) {
    back_.insert(back_.end(), values.begin(), values.end());
  }
  void append(const grouping_key_type& other) {
    for (std::size_t i = 0; i < other.size(); ++i) back_.push_back(other[i]);
  }
  // Puts the other key's elements, in their order, before this key's.
  void prepend(const grouping_key_type& other) {
    for (std::size_t i = other.size(); i > 0; --i) front_.push_back(other[i - 1]);
  }
  void swap(grouping_key_type& other) {
    front_.swap(other.front_);
    back_.swap(other.back_);
  }
  void clear() {
    front_.clear();
    back_.clear();
  }
  friend bool operator==(const grouping_key_type& a, const grouping_key_type& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

 private:
  std::vector<std::int32_t> front_;
  std::vector<std::int32_t> back_;
};

// Fixed 6-character prefix of the display name of a listed layer.
inline constexpr const char* listed_layer_prefix = "Listed";

// The cell through which the context's node-to-layer map reaches a layer: when a layer is absorbed,
// its cell forwards to the absorbing layer's cell, so its members follow without being re-pointed
// one by one.
struct layer_cell {
  std::shared_ptr<layer_record> layer;
  std::shared_ptr<layer_cell> forward;

  layer_cell() = default;
  layer_cell(std::shared_ptr<layer_record> held, std::shared_ptr<layer_cell> next)
      : layer(std::move(held)), forward(std::move(next)) {}
  layer_cell(const layer_cell&) = delete;
  layer_cell& operator=(const layer_cell&) = delete;
  // Releases a forwarding chain one cell at a time: a chain as long as the model (a whole chain of
  // layers merged one after the other) must not be destroyed by recursion.
  ~layer_cell() {
    std::shared_ptr<layer_cell> next = std::move(forward);
    while (next != nullptr && next.use_count() == 1) next = std::move(next->forward);
  }
};

class layer_record : public std::enable_shared_from_this<layer_record> {
 public:
  // A layer of one node: the node is its member, entry and exit.
  layer_record(const model_node_ptr& node, std::uint64_t index, graph_node_ref&& vertex,
               std::shared_ptr<pass_graph> graph, std::weak_ptr<grouping_context> context);
  // A layer with three empty node sets.
  layer_record(std::uint64_t index, graph_node_ref&& vertex, std::shared_ptr<pass_graph> graph,
               std::weak_ptr<grouping_context> context);
  layer_record(const layer_record&) = delete;
  layer_record& operator=(const layer_record&) = delete;

  void add_member(const model_node_ptr& node) { members_.insert(node); }
  void add_entry_node(const model_node_ptr& node) { entry_nodes_.insert(node); }
  void add_exit_node(const model_node_ptr& node) { exit_nodes_.insert(node); }
  model_node_set& members() { return members_; }
  const model_node_set& members() const { return members_; }
  model_node_set& entry_nodes() { return entry_nodes_; }
  const model_node_set& entry_nodes() const { return entry_nodes_; }
  model_node_set& exit_nodes() { return exit_nodes_; }
  const model_node_set& exit_nodes() const { return exit_nodes_; }
  std::uint64_t member_count() const { return members_.size(); }
  // The only member; a general error naming the layer's index when there is not exactly one.
  model_node_ptr single_member() const;

  void append_key(const std::vector<std::int32_t>& key) { key_.append(key); }
  grouping_key_type& key() { return key_; }
  const grouping_key_type& key() const { return key_; }

  void add_label(const std::string& label) { labels_.insert(label); }
  std::set<std::string>& labels() { return labels_; }
  const std::set<std::string>& labels() const { return labels_; }
  std::string& name() { return name_; }
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) {
    if (&name != &name_) name_ = name;
  }
  void clear_name() { name_.clear(); }
  // The listed prefix when `listed` is set, then the name.
  std::string display_name() const;

  void freeze() { frozen_ = 1; }
  bool is_frozen() const { return frozen_ != 0; }
  void mark_listed() { listed_ = 1; }
  void set_listed(bool listed) { listed_ = listed ? 1 : 0; }
  bool is_listed() const { return listed_ != 0; }

  graph_node_ref graph_node() const { return vertex_; }
  std::uint64_t index() const { return index_; }
  // The graph the layer belongs to; std::bad_weak_ptr once it is gone. The layer refers to it
  // weakly: the graph owns its layers through the vertex attributes.
  std::shared_ptr<pass_graph> graph() const { return std::shared_ptr<pass_graph>(graph_); }
  const std::weak_ptr<grouping_context>& context() const { return context_; }
  // `node_targets_in_order` / `node_sources_in_order` of the layer's vertex; the vertex must still
  // be in the graph.
  std::vector<graph_node_ref> consumers() const;
  std::vector<graph_node_ref> producers() const;

  std::shared_ptr<layer_group> group() const { return group_; }
  // Sets the group and, when it is not empty, appends it to the group list of every member.
  void set_group(const std::shared_ptr<layer_group>& group);
  layer_group_map& node_groups() { return node_groups_; }
  const layer_group_map& node_groups() const { return node_groups_; }
  // The member's group list; a general error naming the node when it has none.
  layer_group_list& groups_of_member(const model_node_ptr& node);

  // The layer's cell in the context's node-to-layer map (made on first use).
  std::shared_ptr<layer_cell> cell();
  // The cell when some node was registered with this layer, else null.
  std::shared_ptr<layer_cell> existing_cell() const { return cell_.lock(); }
  // Set once the layer was merged into another one.
  bool is_absorbed() const { return absorbed_; }
  void mark_absorbed() { absorbed_ = true; }

 private:
  model_node_set entry_nodes_;
  model_node_set members_;
  model_node_set exit_nodes_;
  graph_node_ref vertex_;
  std::uint64_t index_ = 0;
  std::weak_ptr<pass_graph> graph_;
  std::weak_ptr<grouping_context> context_;
  std::uint8_t frozen_ = 0;
  std::uint8_t listed_ = 0;
  std::set<std::string> labels_;
  std::string name_;
  grouping_key_type key_;
  std::shared_ptr<layer_group> group_;
  layer_group_map node_groups_;
  std::weak_ptr<layer_cell> cell_;
  bool absorbed_ = false;
};

using layer_ptr = std::shared_ptr<layer_record>;

// Makes a layer in one shared block with its weak self reference set up.
layer_ptr make_layer_record(const model_node_ptr& node, std::uint64_t index, graph_node_ref vertex,
                            std::shared_ptr<pass_graph> graph, std::weak_ptr<grouping_context> context);
layer_ptr make_empty_layer_record(std::uint64_t index, graph_node_ref vertex,
                                  std::shared_ptr<pass_graph> graph, std::weak_ptr<grouping_context> context);

}  // namespace inferium::transformations
