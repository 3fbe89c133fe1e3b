#pragma once
// The key by which the program build matches constants across the instance models of a group.

#include <memory>
#include <string>

namespace inferium::graph {
class node_base;
}

namespace inferium::plugin {

inline constexpr const char* constant_key_signature_infix = " signature ";
inline constexpr const char* constant_key_consumer_infix = " consumed by ";

// The constant's given name, its signature text and the type name of the first consumer of its
// output 0. An empty handle, a node that is not a constant and a constant without consumers are
// general errors.
std::string constant_match_key(const std::shared_ptr<graph::node_base>& node);

}  // namespace inferium::plugin
