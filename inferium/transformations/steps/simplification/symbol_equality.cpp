#include "inferium/transformations/steps/simplification/symbol_equality.hpp"

#include "inferium/graph/tensor_descriptor.hpp"
#include "inferium/graph/value_bounds.hpp"

namespace inferium::transformations {

bool value_symbols_equal(const std::vector<core::symbol_ref>& a, const std::vector<core::symbol_ref>& b) {
  if (a.size() != b.size() || b.empty()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!core::dimension_symbols_equal(a[i], b[i])) return false;
  }
  return true;
}

namespace {

// Value symbols are worked out with the value bounds, on request; only small integer values carry
// them, so only those are asked for.
constexpr std::uint64_t symbol_value_element_limit = 64;

void bring_value_symbols_up_to_date(const graph::output_port& port) {
  if (!port.descriptor().value_symbols().empty()) return;
  if (!core::element_type_is_integral_number(port.element_type())) return;
  const core::partial_shape& shape = port.partial_shape();
  if (!core::partial_shape_is_static(shape)) return;
  std::uint64_t count = 1;
  for (std::uint64_t d : core::partial_shape_to_lengths(shape)) count *= d;
  if (count == 0 || count > symbol_value_element_limit) return;
  graph::evaluate_output_bounds(graph::output_port_convert(port));
}

}  // namespace

bool output_value_symbols(const graph::output_port& port, std::vector<core::symbol_ref>& out) {
  if (port.node() != nullptr) bring_value_symbols_up_to_date(port);
  out = port.descriptor().value_symbols();
  return !out.empty();
}

bool dimensions_known_equal(const core::dimension& d1, const core::dimension& d2) {
  if (core::dimension_is_static(d1) && core::interval_equal(d1.interval, d2.interval)) return true;
  return core::dimension_symbols_equal(core::dimension_symbol(d1), core::dimension_symbol(d2));
}

bool partial_shape_dimension_symbols(const core::partial_shape& shape, std::vector<core::symbol_ref>& out) {
  if (!core::partial_shape_rank_is_static(shape)) return false;
  out.clear();
  out.reserve(core::partial_shape_static_rank(shape));
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    out.push_back(core::dimension_is_static(d) ? nullptr : core::dimension_symbol(d));
  }
  return true;
}

}  // namespace inferium::transformations
