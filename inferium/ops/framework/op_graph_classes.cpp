// Record getters and default factories of the operation classes that the graph folder defines,
// for their rows in the operation table.

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

INFERIUM_OP_BINDING(graph_input, inferium::graph::graph_input_node)
INFERIUM_OP_BINDING(result, inferium::graph::result_node)
INFERIUM_OP_BINDING(constant, inferium::graph::constant_node)
