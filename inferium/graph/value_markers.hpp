#pragma once
// Marker attributes that operations put on outputs: the value-preserving marker keeps an output's
// known values when its node is validated again.

#include <string>

#include "inferium/core/type_info.hpp"

namespace inferium::graph {
class tensor_descriptor;
}

namespace inferium::graph {

const core::type_info_record& value_preserving_marker_type_info();
// The runtime-attribute key of the marker: the text of its record.
const std::string& value_preserving_marker_key();

// True when the descriptor's runtime attributes hold the value-preserving marker.
bool descriptor_preserves_values(const graph::tensor_descriptor& descriptor);

}  // namespace inferium::graph
