#include "inferium/transformations/steps/simplification/shape_symbol_lists.hpp"

namespace inferium::transformations {

bool shape_symbol_list(const core::partial_shape& shape, std::vector<core::symbol_ref>& out) {
  if (!core::partial_shape_rank_is_static(shape)) return false;
  out.clear();
  for (const core::dimension& d : core::partial_shape_dimensions(shape)) {
    out.push_back(core::dimension_is_static(d) ? nullptr : core::dimension_symbol(d));
  }
  return true;
}

bool symbol_lists_equal(const std::vector<core::symbol_ref>& a, const std::vector<core::symbol_ref>& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!core::dimension_symbols_equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace inferium::transformations
