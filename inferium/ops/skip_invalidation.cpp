/*
 * A marker attribute on tensor descriptors decides which of them get value symbols:
 * ensure_value_symbols does nothing unless has_skip_invalidation holds. The marker sits in the
 * descriptor's attribute map until walk_model_and_bodies erases it from the node outputs of a
 * model and its nested bodies.
 */
#include "inferium/ops/skip_invalidation.hpp"

#include <limits>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/ops/op_accessors.hpp"
#include "inferium/graph/value_markers.hpp"

namespace inferium::ops {

const core::type_info_record& skip_invalidation_attribute::type_info() {
  return graph::value_preserving_marker_type_info();
}

void mark_skip_invalidation(const graph::output_port& port) {
  port.descriptor().attributes()[graph::value_preserving_marker_key()] = core::any_value();
}

bool has_skip_invalidation(const graph::tensor_descriptor& descriptor) {
  return descriptor_preserves_values(descriptor);
}

void ensure_value_symbols(graph::tensor_descriptor& descriptor) {
  if (!has_skip_invalidation(descriptor)) return;
  std::vector<core::symbol_ref> symbols = descriptor.value_symbols();
  if (symbols.empty()) {
    const core::partial_shape& shape = descriptor.partial_shape();
    if (!core::partial_shape_is_static(shape)) return;
    // One symbol per element; a count that does not fit memory is left unknown.
    std::uint64_t count = 1;
    for (const auto length : core::partial_shape_to_lengths(shape)) {
      const auto n = static_cast<std::uint64_t>(length);
      // Dividing before multiplying keeps the product from overflowing. A zero length skips the
      // test, which would divide by zero, and makes the count 0.
      if (n != 0 && count > symbols.max_size() / n) return;
      count *= n;
    }
    symbols.resize(count);
  }
  // Symbols already present are kept, so elements that share one still share it; null entries each
  // get a new one.
  for (core::symbol_ref& symbol : symbols) {
    if (!symbol) symbol = std::make_shared<core::symbol_node>();
  }
  descriptor.set_value_symbols(symbols);
}

void walk_model_and_bodies(const std::shared_ptr<graph::model>& model, bool validate) {
  const std::string& key = graph::value_preserving_marker_key();
  for (const graph::node_ptr& node : model->nodes()) {
    if (const auto* owner = dynamic_cast<const body_owner_part*>(node.get())) {
      for (const body_model_ptr& body : owner->bodies()) {
        // Nested bodies are walked with validate off, so the outermost call validates once, after
        // the marker is gone everywhere.
        if (body) walk_model_and_bodies(body, false);
      }
    }
    for (std::uint64_t i = 0; i < node->output_count(); ++i)
      node->output_descriptor(i).attributes().erase(key);
  }
  if (validate) model->validate();
}

}  // namespace inferium::ops
