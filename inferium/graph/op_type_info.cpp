/*
 * Builds the shared parent type record once, on first use, with its hash already computed.
 */
#include "inferium/graph/op_type_info.hpp"

namespace inferium::graph {

const core::type_info_record& common_op_type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("op", "", nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

}  // namespace inferium::graph
