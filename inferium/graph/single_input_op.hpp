#pragma once
// Construction of an operation over one input: the node is created together with its
// shared-ownership block, connected to the port and validated.

#include <memory>

#include "inferium/graph/node_base.hpp"

namespace inferium::graph {

// Op must be constructible from a list of input ports and must not validate in that constructor.
template <typename Op>
std::shared_ptr<Op> construct_single_input_op(const graph::output_port& input) {
  auto node = std::make_shared<Op>(graph::output_port_list{input});
  node->run_validation();
  return node;
}

}  // namespace inferium::graph
