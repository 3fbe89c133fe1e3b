/*
 * Keeps the pairing maps and the reader lists of graph values; the two checks change nothing and
 * can run before the first edit, while detaching edits the graph at once.
 */
#include "inferium/plugin/device_steps/input_weights_record.hpp"

#include <set>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

void record_entry(node_identity_map& map, const graph::node_ptr& key, const graph::node_ptr& value) {
  map[key] = value;
}

void check_scale_unpaired(const input_weights_record& record, const graph::node_ptr& scale,
                          const graph::node_ptr& weights) {
  auto found = record.scale_to_weights.find(scale);
  // Meeting the same pair again passes, so only a different weights input for a recorded scale
  // fails.
  if (found == record.scale_to_weights.end() || found->second == weights) return;
  INFERIUM_THROW("The scale input ", *scale, " dequantizes two weights inputs, ", *found->second, " and ",
                 *weights, "; a lifted scale input can serve only one weights input");
}

void detach_output_readers(graph::node_ptr node) {
  if (!node) return;
  for (graph::output_port& output : node->output_ports()) {
    // The loop walks a copy, because removing a reader changes the list it came from.
    const std::set<graph::input_port> readers = output.target_inputs();
    for (const graph::input_port& reader : readers) output.remove_target_input(reader);
  }
}

bool node_read_only_by(const graph::node_ptr& node, const graph::node_base* reader) {
  if (!node || node->output_count() == 0) return false;
  for (std::uint64_t i = 0; i < node->output_count(); ++i) {
    const std::set<graph::input_port> readers = node->output_target_inputs(i);
    if (i == 0) {
      if (readers.size() != 1 || readers.begin()->node() != reader) return false;
    } else if (!readers.empty()) {
      // Outputs after the first must have no reader at all, not even the given one.
      return false;
    }
  }
  return true;
}

}  // namespace inferium::transformations
