/*
 * Keeps the two sides of a connection in step: the input entry points at its source node and
 * output, and the output lists the entry as a reader. Disconnecting or re-pointing an entry also
 * forgets the bound walk declines of its owner, as these may no longer hold for the new source.
 */
#include "inferium/graph/input_entry_ops.hpp"

#include "inferium/graph/bound_walk_declines.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

graph::input_entry& input_entry_construct_unconnected(graph::input_entry_list& inputs,
                                                      graph::node_base* owner, std::uint64_t index) {
  return inputs.emplace_back(owner, index);
}

graph::input_entry& input_entry_construct(graph::input_entry_list& inputs, graph::node_base* owner,
                                          std::uint64_t index, graph::output_entry* output) {
  // Lock first, so that a failure leaves no entry behind.
  std::shared_ptr<graph::node_base> source = output->node();
  graph::input_entry& entry = inputs.emplace_back(owner, index);
  entry.set_source_node(std::move(source));
  entry.source_output = output;
  output->add_reader(&entry);
  return entry;
}

void input_entry_disconnect(graph::input_entry& entry) {
  // Runs even when the entry is already unconnected; an entry without an owner skips it.
  if (entry.owner != nullptr) forget_bound_walk_declines(*entry.owner);
  if (entry.connected()) entry.unlink();
}

void input_entry_set_source(graph::input_entry& entry, const std::shared_ptr<graph::node_base>& source,
                            std::uint64_t k) {
  graph::output_entry& output = source->output_entries().at(k);
  std::shared_ptr<graph::node_base> locked = output.node();
  // Removing before adding means that re-pointing to the output already being read still leaves
  // the entry registered with it. The lookup and the lock above come first, so a bad k throws
  // while the old connection is intact.
  if (entry.source_output != nullptr) entry.source_output->remove_reader(&entry);
  output.add_reader(&entry);
  entry.source_output = &output;
  entry.set_source_node(std::move(locked));
  entry.owner->clear_order_flags();
  forget_bound_walk_declines(*entry.owner);
}

}  // namespace inferium::graph
