#include "inferium/ops/framework/marked_op_type.hpp"

#include "inferium/ops/conversion/conversion_op.hpp"

namespace inferium::ops {

const core::type_info_record& marked_op_type_record() { return element_type_conversion_op::type_info(); }

bool is_marked_op_type(const graph::node_base& node) {
  return core::type_info_record_is_castable(node.node_type_info(), marked_op_type_record());
}

}  // namespace inferium::ops
