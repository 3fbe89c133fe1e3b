#pragma once
// The order in which the connection descriptions of a layer pair are sorted into a signature.

#include "inferium/plugin/layer_graph/layer_reachability.hpp"

namespace inferium::transformations {

// Lexicographic over producer text, output index, producer groups, input index, consumer text,
// consumer groups; texts byte-wise (unsigned), group lists element-wise by group address.
bool connection_description_less(const layer_connection_description& a,
                                 const layer_connection_description& b);

}  // namespace inferium::transformations
