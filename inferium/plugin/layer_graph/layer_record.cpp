#include "inferium/plugin/layer_graph/layer_record.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

layer_record::layer_record(const model_node_ptr& node, std::uint64_t index, graph_node_ref&& vertex,
                           std::shared_ptr<pass_graph> graph, std::weak_ptr<grouping_context> context)
    : layer_record(index, std::move(vertex), std::move(graph), std::move(context)) {
  entry_nodes_.insert(node);
  exit_nodes_.insert(node);
  members_.insert(node);
}

layer_record::layer_record(std::uint64_t index, graph_node_ref&& vertex, std::shared_ptr<pass_graph> graph,
                           std::weak_ptr<grouping_context> context)
    : vertex_(std::move(vertex)), index_(index), graph_(std::move(graph)), context_(std::move(context)) {
  vertex = graph_node_ref();
  prepare_hash_container(node_groups_);
}

model_node_ptr layer_record::single_member() const {
  if (members_.size() != 1) {
    INFERIUM_THROW("layer ", index_, " was expected to hold exactly one node but holds ", members_.size());
  }
  return *members_.begin();
}

std::string layer_record::display_name() const {
  std::string text;
  if (listed_ != 0) text += listed_layer_prefix;
  text += name_;
  return text;
}

std::vector<graph_node_ref> layer_record::consumers() const {
  std::shared_ptr<transformations::graph_node> vertex = vertex_.lock();
  if (vertex == nullptr) INFERIUM_THROW("layer ", index_, " has no vertex in the pass graph");
  return node_targets_in_order(*vertex);
}

std::vector<graph_node_ref> layer_record::producers() const {
  std::shared_ptr<transformations::graph_node> vertex = vertex_.lock();
  if (vertex == nullptr) INFERIUM_THROW("layer ", index_, " has no vertex in the pass graph");
  return node_sources_in_order(*vertex);
}

void layer_record::set_group(const std::shared_ptr<layer_group>& group) {
  group_ = group;
  if (group == nullptr) return;
  for (const model_node_ptr& member : members_) node_groups_[member].push_back(group);
}

layer_group_list& layer_record::groups_of_member(const model_node_ptr& node) {
  auto found = node_groups_.find(node);
  if (found == node_groups_.end()) {
    INFERIUM_THROW("layer member has no group list: ",
                   node == nullptr ? std::string("(no node)") : node->given_name());
  }
  return found->second;
}

std::shared_ptr<layer_cell> layer_record::cell() {
  std::shared_ptr<layer_cell> held = cell_.lock();
  if (held == nullptr) {
    held = std::make_shared<layer_cell>(shared_from_this(), nullptr);
    cell_ = held;
  }
  return held;
}

layer_ptr make_layer_record(const model_node_ptr& node, std::uint64_t index, graph_node_ref vertex,
                            std::shared_ptr<pass_graph> graph, std::weak_ptr<grouping_context> context) {
  return std::make_shared<layer_record>(node, index, std::move(vertex), std::move(graph), std::move(context));
}

layer_ptr make_empty_layer_record(std::uint64_t index, graph_node_ref vertex,
                                  std::shared_ptr<pass_graph> graph,
                                  std::weak_ptr<grouping_context> context) {
  return std::make_shared<layer_record>(index, std::move(vertex), std::move(graph), std::move(context));
}

}  // namespace inferium::transformations
