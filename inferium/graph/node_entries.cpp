#include "inferium/graph/node_entries.hpp"

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

bool output_entry::lists_reader(const input_entry* reader) const {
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
  readers[reader->reader_slot] = last;
  last->reader_slot = reader->reader_slot;
  readers.pop_back();
}

std::shared_ptr<node_base> output_entry::node() const { return owner->shared_from_this(); }

void input_entry::unlink() {
  if (source_output != nullptr) {
    source_output->remove_reader(this);
    source_output = nullptr;
  }
  source_node.reset();
}

input_entry::~input_entry() {
  if (source_output != nullptr) source_output->remove_reader(this);
}

}  // namespace inferium::graph
