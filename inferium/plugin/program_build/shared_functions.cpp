/*
 * Supplies the hashing, ordering, matching and replacement routines that the build steps call. The
 * step-and-node keys and the port hash rest on node addresses, so they identify objects, not
 * content. The routines keep no state between calls: tables such as the matches and the layer
 * input replacements belong to the caller and are passed in.
 */
#include "inferium/plugin/program_build/shared_functions.hpp"

#include <algorithm>
#include <set>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/hashing.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/graph/node_class_tests.hpp"
#include "inferium/plugin/program_build/program_group.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

// Extracting the bytes by shifts makes the hash independent of the host's byte order: 0x0102 is
// hashed as 02, 01 and six zero bytes.
std::uint64_t word_hash(std::uint64_t word) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  return core::fnv1a_64(bytes, sizeof bytes);
}

std::string describe(const std::shared_ptr<graph::node_base>& node) {
  if (!node) return "(none)";
  std::ostringstream out;
  graph::node_describe(out, *node);
  return out.str();
}

}  // namespace

// The shift makes the order of the words count. With a plain XOR, (a, b) and (b, a) would collide
// and every pair (a, a) would hash to 0.
std::uint64_t step_node_key_hash(std::uint64_t a, std::uint64_t b) {
  return word_hash(a) ^ (word_hash(b) << 1);
}

// The key stores bare addresses and owns nothing, so it is valid only while both objects stay
// where they are; a copied step has different keys.
step_node_key make_step_node_key(const program_step* step, const graph::node_base* node) {
  return {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(step)),
          static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node))};
}

// Maps each instance node to its reference node, then looks up each reference entry in that list.
// With reference [A, B], instance [y, x] and matches y to B and x to A, the mapped list is [B, A],
// so A takes index 1, B takes index 0, and the result is [x, y].
void reorder_by_matches(const program_step& step, const program_node_list& reference,
                        program_node_list& instance, const step_node_match_map& matches, bool strict) {
  INFERIUM_TRACE(5, "reordering by matches");
  trace_indent_guard indent;
  INFERIUM_TRACE(5, "reference entries: ", reference.size());
  for (const auto& node : reference) INFERIUM_TRACE(5, describe(node));
  INFERIUM_TRACE(5, "instance entries: ", instance.size());
  program_node_list mapped;
  mapped.reserve(instance.size());
  for (const auto& node : instance) {
    const auto& match = matches.at(make_step_node_key(&step, node.get()));
    INFERIUM_TRACE(5, describe(node), " -> ", describe(match));
    mapped.push_back(match);
  }
  const program_node_list copy = instance;
  // The result has the reference's length, with empty pointers until filled. Instance nodes whose
  // match is not in the reference are dropped.
  program_node_list reordered(reference.size());
  for (std::size_t p = 0; p < reference.size(); ++p) {
    // If two instance nodes match the same reference entry, the first one in instance order is
    // taken.
    const auto found = std::find(mapped.begin(), mapped.end(), reference[p]);
    if (found == mapped.end()) {
      if (strict) INFERIUM_THROW("reference entry ", p, " has no matching instance node");
      // Later positions may still match: only this one stays empty.
      continue;
    }
    const auto j = static_cast<std::size_t>(found - mapped.begin());
    INFERIUM_TRACE(5, p, " <- ", j);
    reordered[p] = copy[j];
  }
  // Assigned at the very end, so an error raised above leaves the caller's list as it was.
  instance = std::move(reordered);
}

bool node_name_less(const std::shared_ptr<graph::node_base>& x, const std::shared_ptr<graph::node_base>& y) {
  INFERIUM_CHECK(x && y, "a node to order by name is missing");
  const auto& a = x->given_name();
  const auto& b = y->given_name();
  if (a == b) INFERIUM_THROW("two nodes share the name \"", a, "\"");
  return a < b;
}

void sort_nodes_by_name(program_node_list& nodes) {
  // Checked before sorting because the comparator dereferences both pointers.
  for (const auto& node : nodes) INFERIUM_CHECK(node != nullptr, "a node to order by name is missing");
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const auto& x, const auto& y) { return x->given_name() < y->given_name(); });
  // Sorting has put equal names side by side, so one pass over neighbours is enough. When this
  // raises, the list is already reordered.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i - 1]->given_name() == nodes[i]->given_name()) {
      INFERIUM_THROW("two nodes share the name \"", nodes[i]->given_name(), "\"");
    }
  }
}

// Combines node identity with the output index, so two outputs of one node hash as different keys.
std::size_t output_port_hasher::operator()(const graph::output_port& port) const {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(port.node()));
  return static_cast<std::size_t>(core::hash_combine_values({word_hash(address), word_hash(port.index())}));
}

std::shared_ptr<graph::node_base> make_layer_input_replacement(layer_input_replacements& table,
                                                               const graph::output_port& port) {
  // Looking in the table first makes all reads of one port within a layer share one node, and so
  // one parameter.
  if (const auto found = table.find(port); found != table.end()) return found->second;
  std::shared_ptr<graph::node_base> node;
  const auto& descriptor = port.descriptor();
  if (descriptor.bounds_share_data()) {
    // When the bounds share their data, the lower bound is the value itself, so no separate upper
    // bound has to be consulted.
    node = std::make_shared<graph::constant_node>(descriptor.lower_value());
    if (verbosity_level() >= 4) {
      std::ostringstream text;
      graph::output_port_print(text, port);
      INFERIUM_TRACE(4, "constant input for ", text.str(), ": ", describe(node));
    }
  } else {
    node = graph::make_graph_input_node(port.element_type(), port.partial_shape());
  }
  table.emplace(port, node);
  return node;
}

// Gathers the consumers of all outputs before testing them; a node without outputs or consumers
// gives false.
bool feeds_result(const graph::node_base& node) {
  std::set<graph::input_port> targets;
  for (std::uint64_t i = 0; i < node.output_count(); ++i) {
    const auto inputs = node.output_target_inputs(i);
    targets.insert(inputs.begin(), inputs.end());
  }
  for (const auto& target : targets) {
    if (graph::node_class_test_c(target.node())) return true;
  }
  return false;
}

void trace_node_between_texts(int level, const std::string& before, const graph::node_base& node,
                              const std::string& after) {
  // Leaves early so that the description is not built for a line that would not be written.
  if (verbosity_level() < level) return;
  std::ostringstream description;
  graph::node_describe(description, node);
  trace_write_line(level, before + description.str() + after);
}

// Builds an empty group under its key and hands it back by value; inserting it into a table is up
// to the caller.
std::pair<std::string, program_group> make_group_entry(const std::string& key) {
  std::pair<std::string, program_group> entry{key, program_group{}};
  for (auto* matches : {&entry.second.input_matches, &entry.second.result_matches}) {
    // The load factor is set before the rehash, which uses it to size the table. With at least 8
    // buckets and a factor of 1, the first 8 entries fit without another rehash.
    matches->max_load_factor(1.0f);
    matches->rehash(8);
  }
  entry.second.kept_nodes.max_load_factor(1.0f);
  return entry;
}

}  // namespace inferium::plugin
