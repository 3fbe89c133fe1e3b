#pragma once
// A node check for shape rules that prints the partial shapes of the node's inputs before the
// message (through check_failure_with_input).

#include "inferium/graph/node_base.hpp"

#define INFERIUM_NODE_CHECK_WITH_INPUTS(node, shapes, cond, ...)                                 \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      ::inferium::graph::check_failure_with_input(__FILE__, __LINE__, #cond, (node), (shapes),   \
                                                  ::inferium::core::message_parts(__VA_ARGS__)); \
    }                                                                                            \
  } while (false)
