/*
 * Walks a model and the bodies nested in its nodes to do two things: swap shape-reading nodes for
 * their typed form, and merge readers of one output that compute the same value. Both walks call
 * themselves on bodies through a shared helper and report whether something changed. The step runs
 * the swap first, so that typed nodes it has just made over the same data can be merged by the
 * second walk.
 */
#include "inferium/transformations/steps/first_rewrites/model_walkers.hpp"

#include <algorithm>
#include <functional>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/graph/graph_editing.hpp"
#include "inferium/graph/node_equivalence.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/shape/shape_of_op.hpp"
#include "inferium/ops/shape/shape_of_typed_op.hpp"

namespace inferium::transformations {

namespace {

bool record_of(const graph::node_ptr& node, const core::type_info_record& record) {
  return node != nullptr && node->node_type_info().is_castable(record);
}

// The bodies of a body-owning node, walked in order; true when the walk changed any.
template <typename Walk>
bool walk_bodies(const graph::node_ptr& node, Walk walk) {
  auto owner = std::dynamic_pointer_cast<ops::multi_body_op_base>(cast_to_multi_body_op(node));
  if (owner == nullptr) return false;
  bool changed = false;
  for (const auto& body : owner->multi_body_op_bodies()) {
    // The walk is called before the flag is set, so a change in one body does not keep the later
    // ones from being walked.
    if (body != nullptr && walk(body)) changed = true;
  }
  return changed;
}

// Same sources in the same order.
bool same_sources(const graph::node_base& a, const graph::node_base& b) {
  if (a.input_count() != b.input_count()) return false;
  for (std::uint64_t i = 0; i < a.input_count(); ++i) {
    // Compares position by position: readers of (a, b) and of (b, a) do not count as the same.
    if (a.input_source(i) != b.input_source(i)) return false;
  }
  return true;
}

// A reader's type and the sources it reads, in order.
struct reader_key {
  // Types are compared by the address of their record, sources by node address and output number,
  // so a key is meaningful only while those nodes live.
  const core::type_info_record* type = nullptr;
  std::vector<std::pair<const graph::node_base*, std::uint64_t>> sources;
  bool operator==(const reader_key&) const = default;
};

struct reader_key_hash {
  std::size_t operator()(const reader_key& key) const {
    std::size_t h = std::hash<const void*>()(key.type);
    for (const auto& [node, index] : key.sources) {
      // Each step multiplies before it mixes, so the order of the sources affects the hash, in
      // line with the order-sensitive equality.
      h = h * 1000003u ^ std::hash<const void*>()(node);
      h = h * 1000003u ^ std::hash<std::uint64_t>()(index);
    }
    return h;
  }
};

reader_key key_of(const graph::node_base& node) {
  reader_key key;
  key.type = &node.node_type_info();
  key.sources.reserve(node.input_count());
  for (std::uint64_t i = 0; i < node.input_count(); ++i) {
    const graph::const_output_port source = node.input_source(i);
    key.sources.emplace_back(source.node(), source.index());
  }
  return key;
}

}  // namespace

// Hands back the same node, not a converted pointer, or null when the node is null or of another
// type.
graph::node_ptr cast_to_multi_body_op(const graph::node_ptr& node) {
  return record_of(node, ops::multi_body_op_base::type_info()) ? node : nullptr;
}
bool is_multi_body_op(graph::node_ptr node) { return cast_to_multi_body_op(node) != nullptr; }
graph::node_ptr cast_to_shape_of_op(const graph::node_ptr& node) {
  return record_of(node, ops::shape_of_op::type_info()) ? node : nullptr;
}
bool is_shape_of_op(graph::node_ptr node) { return cast_to_shape_of_op(node) != nullptr; }

bool replace_shape_of_with_typed(const std::shared_ptr<graph::model>& m) {
  bool changed = false;
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    if (is_multi_body_op(node)) {
      // Passing this function as the walk makes it recurse, so shape reads in bodies within bodies
      // are reached too.
      if (walk_bodies(node, replace_shape_of_with_typed)) changed = true;
    } else if (cast_to_shape_of_op(node) != nullptr) {
      graph::output_port data(node->input_source_node(0), node->input_source(0).index());
      auto typed = ops::make_shape_of_typed_op(data, shape_of_replacement_element_type);
      // The name moves to the new node before the readers do, so the value stays findable under
      // the name it had.
      typed->set_given_name(node->given_name());
      graph::replace_output_port(node->default_output_port(), typed->default_output_port());
      changed = true;
    }
  }
  return changed;
}

// Merges can cascade: once r2's readers are moved to r1, they read the same source, so they can be
// grouped and merged in turn when the walk reaches r1.
bool merge_equivalent_consumers(const std::shared_ptr<graph::model>& m) {
  bool changed = false;
  const graph::node_list order = m->ordered_nodes();
  // The places in the order, numbered only once some group has readers to merge.
  std::unordered_map<const graph::node_base*, std::size_t> position;
  for (const graph::node_ptr& node : order) {
    if (is_multi_body_op(node) && walk_bodies(node, merge_equivalent_consumers)) changed = true;
    for (std::uint64_t out = 0; out < node->output_count(); ++out) {
      const auto readers = node->output_target_inputs(out);
      if (readers.size() <= 1) continue;
      // Readers that could merge have the same type and read the same sources: grouping them by
      // both compares only such readers, so that many readers of one output (a chain's shared
      // operand) cost time in proportion to their number.
      std::unordered_map<reader_key, std::vector<graph::node_ptr>, reader_key_hash> groups;
      // Remembers the groups in the order they were first met. Iterating over the map would follow
      // hashes of addresses, which differ from run to run. The key pointers stay valid because
      // growing an unordered_map does not move its elements.
      std::vector<const reader_key*> group_order;
      for (const auto& reader : readers) {
        graph::node_ptr r = reader.node()->self();
        auto [entry, inserted] = groups.try_emplace(key_of(*r));
        if (inserted) group_order.push_back(&entry->first);
        entry->second.push_back(std::move(r));
      }
      for (const reader_key* key : group_order) {
        std::vector<graph::node_ptr>& group = groups.find(*key)->second;
        if (group.size() < 2) continue;
        if (position.empty()) {
          position.reserve(order.size());
          for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i].get(), i);
        }
        // Puts the reader that comes first in the model's order at the front, so the survivor of a
        // merge is the earliest one and not whichever the reader list named first.
        std::stable_sort(group.begin(), group.end(), [&](const graph::node_ptr& a, const graph::node_ptr& b) {
          return position[a.get()] < position[b.get()];
        });
        std::vector<bool> visited(group.size(), false);
        for (std::size_t i = 0; i < group.size(); ++i) {
          if (visited[i]) continue;
          visited[i] = true;
          const graph::node_ptr& keep = group[i];
          // Only the value of a single output is moved over, so nodes with several outputs or with
          // bodies are kept apart.
          if (is_multi_body_op(keep) || keep->output_count() != 1) continue;
          for (std::size_t j = i + 1; j < group.size(); ++j) {
            if (visited[j]) continue;
            const graph::node_ptr& other = group[j];
            // A node reading the output twice stands in the group twice: nothing to merge.
            if (other == keep) {
              visited[j] = true;
              continue;
            }
            // Equal attributes are not enough: the readers must also read the same sources.
            if (other->output_count() != 1 || !same_sources(*keep, *other) ||
                !graph::nodes_equivalent(keep, other)) {
              continue;
            }
            // Moves the readers of the duplicate to the kept node. It is marked visited even if
            // the call reports no change, so it does not become a keeper itself later.
            if (graph::replace_output_port(other->output_port(0), keep->output_port(0))) changed = true;
            visited[j] = true;
          }
        }
      }
    }
  }
  return changed;
}

// Both results are stored before they are combined: joining the two calls directly with || would
// skip the merge whenever the first walk changed something.
bool shape_of_upgrade_and_merge_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  const bool upgraded = replace_shape_of_with_typed(m);
  const bool merged = merge_equivalent_consumers(m);
  return upgraded || merged;
}

// Parses the first word between blanks and ignores the rest: " 42 7" gives 42, and "12ab" gives 12
// because stoll stops at the first non-digit. Empty or non-numeric text raises
// std::invalid_argument, a value beyond 64 bits std::out_of_range.
std::int64_t parse_int64_from_text(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  in >> word;
  return std::stoll(word, nullptr, 10);
}

}  // namespace inferium::transformations
