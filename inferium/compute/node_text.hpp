#pragma once
// How the compute floor names a node in its messages: its name, type and version; and how it
// quotes the reason an error gives.

#include <exception>
#include <string>

#include "inferium/core/export.hpp"

namespace inferium::graph {
class node_base;
}

namespace inferium::compute {

// "relu_3 (relu, opset1)".
INFERIUM_API std::string node_text(const graph::node_base& node);

// The message of an engine error without the source place on its first line ("Error at
// compute/kernel.cpp:12:"), its lines joined by spaces; another exception's text as it is.
INFERIUM_API std::string error_message(const std::exception& error);

}  // namespace inferium::compute
