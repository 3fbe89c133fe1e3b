#pragma once
// How the compute floor names a node in its messages: its name, type and version.

#include <string>

#include "inferium/core/export.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::compute {

// "relu_3 (relu, opset1)".
INFERIUM_API std::string node_text(const graph::node_base& node);

}  // namespace inferium::compute
