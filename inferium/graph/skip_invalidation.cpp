/*
 * Marks output descriptors to keep their values across validation, and gives the elements of a
 * marked descriptor symbols. Marking has to come first, as the symbol step does nothing on an
 * unmarked descriptor.
 */
#include "inferium/graph/skip_invalidation.hpp"

#include <limits>
#include <vector>

#include "inferium/graph/node_base.hpp"
#include "inferium/graph/value_markers.hpp"

namespace inferium::graph {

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
    // Shape {2, 3} gives 6 symbols, a scalar keeps the initial 1, and a zero length gives 0.
    for (const auto length : core::partial_shape_to_lengths(shape)) {
      const auto n = static_cast<std::uint64_t>(length);
      // Dividing the limit tests the product before it is formed, so the multiplication cannot
      // overflow; a zero length must skip the division.
      if (n != 0 && count > symbols.max_size() / n) return;
      count *= n;
    }
    symbols.resize(count);
  }
  // Symbols already present are kept, so relations recorded through them survive.
  for (core::symbol_ref& symbol : symbols) {
    if (!symbol) symbol = std::make_shared<core::symbol_node>();
  }
  descriptor.set_value_symbols(symbols);
}

}  // namespace inferium::graph
