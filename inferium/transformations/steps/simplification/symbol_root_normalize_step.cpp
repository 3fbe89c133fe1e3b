/*
 * Collapses the symbols stored in a graph to their class roots, in place. The step only forwards
 * to a recursive function, which descends into the bodies of multi-body operations and then,
 * output by output, rewrites a copy of the shape and a copy of the value symbols and stores each
 * back.
 */
#include "inferium/transformations/steps/simplification/symbol_root_normalize_step.hpp"

#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"

namespace inferium::transformations {

void normalize_symbols_to_roots(const std::shared_ptr<graph::model>& m) {
  for (const graph::node_ptr& node : m->ordered_nodes()) {
    if (auto owner = std::dynamic_pointer_cast<ops::multi_body_op_base>(node)) {
      for (const auto& body : owner->multi_body_op_bodies()) {
        if (body != nullptr) normalize_symbols_to_roots(body);
      }
    }
    for (std::uint64_t i = 0; i < node->output_count(); ++i) {
      core::partial_shape shape = node->output_partial_shape(i);
      if (core::partial_shape_rank_is_static(shape)) {
        for (std::size_t k = 0; k < core::partial_shape_static_rank(shape); ++k) {
          // d refers into the local copy, so the node sees the new symbols only through
          // set_output_type below.
          core::dimension& d = core::partial_shape_at_mutable(shape, static_cast<std::int64_t>(k));
          if (core::dimension_is_static(d)) continue;
          const core::symbol_ref s = core::dimension_symbol(d);
          if (s != nullptr) core::dimension_set_symbol(d, core::dimension_symbol_root(s));
        }
      }
      node->set_output_type(i, node->output_element_type(i), shape);
      graph::tensor_descriptor& descriptor = node->output_descriptor(i);
      std::vector<core::symbol_ref> symbols = descriptor.value_symbols();
      if (symbols.empty()) continue;
      for (core::symbol_ref& s : symbols) {
        // Null entries stay null and the list keeps its length, so each symbol keeps its position.
        if (s != nullptr) s = core::dimension_symbol_root(s);
      }
      descriptor.set_value_symbols(symbols);
    }
  }
}

bool symbol_root_normalize_step::run_on_model(const std::shared_ptr<graph::model>& m) {
  normalize_symbols_to_roots(m);
  return false;
}

}  // namespace inferium::transformations
