// Record getters and default factories of the operation classes that the graph folder defines,
// for their rows in the operation table.

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/op_registration.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

#define INFERIUM_GRAPH_OP(id, cls)                                            \
  const core::type_info_record& id##_type_info() { return cls::type_info(); } \
  std::unique_ptr<graph::node_base> id##_default_factory() { return op_default_factory<cls>(); }

INFERIUM_GRAPH_OP(graph_input, graph::graph_input_node)
INFERIUM_GRAPH_OP(result, graph::result_node)
INFERIUM_GRAPH_OP(constant, graph::constant_node)

#undef INFERIUM_GRAPH_OP

}  // namespace inferium::ops
