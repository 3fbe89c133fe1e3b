/*
 * Builds the partial shape adapter's type record once, on the first call, with its hash computed
 * before it is returned.
 */
#include "inferium/graph/shape_attribute_adapter.hpp"

namespace inferium::graph {

const core::type_info_record& partial_shape_adapter::get_type_info() const {
  static const core::type_info_record record = [] {
    core::type_info_record r("partial_shape_adapter", "adapter1", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

}  // namespace inferium::graph
