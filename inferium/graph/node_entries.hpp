#pragma once
// The entries of a node's output and input lists. An output entry owns the shared descriptor of
// the output and lists the input entries that read it; an input entry keeps the node it reads
// from alive. Entries never move once created: each side points at the other directly.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/stable_list.hpp"
#include "inferium/graph/tensor_descriptor.hpp"

namespace inferium::graph {

class node_base;
struct input_entry;

struct INFERIUM_API output_entry {
  output_entry(node_base* owner, std::uint64_t index, std::shared_ptr<tensor_descriptor> descriptor)
      : owner(owner), index(index), descriptor(std::move(descriptor)) {}
  output_entry(const output_entry&) = delete;
  output_entry& operator=(const output_entry&) = delete;

  // Appends the reader unless it is listed already.
  void add_reader(input_entry* reader);
  // Removes the reader; nothing when it is not listed. Both edits take constant time: each
  // reader remembers its place in the list, and a removal moves the last reader into the gap
  // (the list's order carries no meaning; callers order readers by node and index).
  void remove_reader(input_entry* reader);
  bool lists_reader(const input_entry* reader) const;
  // The owner, locked from its weak self reference (bad-weak-pointer error when expired).
  std::shared_ptr<node_base> node() const;

  core::element_type element_type() const { return descriptor->element_type(); }
  const core::partial_shape& partial_shape() const { return descriptor->partial_shape(); }
  const core::static_shape& static_shape() const { return descriptor->static_shape(); }

  node_base* owner;
  std::uint64_t index;
  std::shared_ptr<tensor_descriptor> descriptor;
  std::vector<input_entry*> readers;
};

struct INFERIUM_API input_entry {
  // Unconnected: no source node, no source output. Makes room for the source in the owner's
  // source cache (throws, nothing built, when it cannot).
  input_entry(node_base* owner, std::uint64_t index);
  // A view of another entry: shares its source node but is not registered as a reader.
  input_entry(const input_entry& other) = default;
  input_entry& operator=(const input_entry&) = delete;
  // A connected entry removes itself from its source output's readers.
  ~input_entry();

  bool connected() const { return source_output != nullptr; }
  // Removes the entry from its source output's readers and releases the source node.
  void unlink();
  // Reads from `node` from now on (the source output is the caller's to set). Every change of
  // source_node goes through here or unlink, which keep the owner's source cache equal to it.
  void set_source_node(std::shared_ptr<node_base> node) noexcept;

  core::element_type element_type() const { return source_output->element_type(); }
  const core::partial_shape& partial_shape() const { return source_output->partial_shape(); }
  const core::static_shape& static_shape() const { return source_output->static_shape(); }
  std::shared_ptr<tensor_descriptor> source_descriptor_shared() const { return source_output->descriptor; }

  std::shared_ptr<node_base> source_node;
  node_base* owner;
  std::uint64_t index;
  output_entry* source_output = nullptr;
  // The entry's place in its source output's reader list (meaningful only while listed there).
  std::size_t reader_slot = 0;
  core::property_map attributes;
  bool flag_a = false;
  bool flag_b = true;
};

using input_entry_list = stable_list<input_entry>;
using output_entry_list = stable_list<output_entry>;

}  // namespace inferium::graph
