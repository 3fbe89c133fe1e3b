/*
 * Wires output 0 of each of three nodes into one new gather; each handle is dereferenced, so none
 * may be empty.
 */
#include "inferium/transformations/framework/gather_from_nodes.hpp"

#include "inferium/ops/gather/gather_op_3.hpp"

namespace inferium::transformations {

graph::node_ptr make_gather_from_nodes(const graph::node_ptr& data, const graph::node_ptr& indices,
                                       const graph::node_ptr& axis) {
  return ops::make_gather_op_3(data->output_port(0), indices->output_port(0), axis->output_port(0), 0);
}

}  // namespace inferium::transformations
