#include "inferium/graph/node_entries.hpp"

#include <algorithm>

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

void output_entry::add_reader(input_entry* reader) {
  if (std::find(readers.begin(), readers.end(), reader) == readers.end()) readers.push_back(reader);
}

void output_entry::remove_reader(input_entry* reader) {
  auto it = std::find(readers.begin(), readers.end(), reader);
  if (it != readers.end()) readers.erase(it);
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
