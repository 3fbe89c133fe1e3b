/*
 * Keeps both directions of a connection in step: the output's reader list with each reader's slot,
 * and the owner's source cache. Membership is decided from the reader's own slot, without a
 * search.
 */
#include "inferium/graph/node_entries.hpp"

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

bool output_entry::lists_reader(const input_entry* reader) const {
  // A slot starts at 0 and is not reset on removal, so it counts only if that place holds this
  // very address.
  return reader->reader_slot < readers.size() && readers[reader->reader_slot] == reader;
}

void output_entry::add_reader(input_entry* reader) {
  if (lists_reader(reader)) return;
  reader->reader_slot = readers.size();
  readers.push_back(reader);
}

void output_entry::remove_reader(input_entry* reader) {
  if (!lists_reader(reader)) return;
  input_entry* last = readers.back();
  // Removing A from {A, B, C} puts C in slot 0 and leaves {C, B}.
  readers[reader->reader_slot] = last;
  last->reader_slot = reader->reader_slot;
  readers.pop_back();
}

std::shared_ptr<node_base> output_entry::node() const { return owner->shared_from_this(); }

namespace {
// The owner's cache follows only the owner's own entry at `index` (not a view copied from it).
node_base* owner_listing(const input_entry& entry) {
  node_base* owner = entry.owner;
  if (owner == nullptr) return nullptr;
  const input_entry_list& inputs = owner->input_entries();
  return entry.index < inputs.size() && &inputs[entry.index] == &entry ? owner : nullptr;
}
}  // namespace

input_entry::input_entry(node_base* owner, std::uint64_t index) : owner(owner), index(index) {
  // Reserved here because set_source_node is noexcept and writes this slot later; index 2 needs
  // room for 3.
  if (owner != nullptr) owner->source_cache_.reserve(index + 1);
}

void input_entry::set_source_node(std::shared_ptr<node_base> node) noexcept {
  source_node = std::move(node);
  if (node_base* listed = owner_listing(*this)) listed->source_cache_.set(index, source_node.get());
}

void input_entry::unlink() {
  // source_node may be the last owner of the node that holds source_output, so the reader is
  // removed before that reference is released.
  if (source_output != nullptr) {
    source_output->remove_reader(this);
    source_output = nullptr;
  }
  source_node.reset();
  if (node_base* listed = owner_listing(*this)) listed->source_cache_.set(index, nullptr);
}

input_entry::~input_entry() {
  // A copied view shares source_output, but its address is not listed, so this call changes
  // nothing for it.
  if (source_output != nullptr) source_output->remove_reader(this);
}

}  // namespace inferium::graph
