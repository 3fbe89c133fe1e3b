#pragma once
// Small model queries shared by model reading and the compiled-model base: runtime attributes of
// a model by key, and the name of an output port as its producer's name (with the output index
// when the producer has several outputs).

#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::dispatcher {

// Put between a producer's name and its output index.
inline constexpr const char* port_name_separator = ".";

bool model_has_attribute(const graph::model& m, const std::string& key);
// The stored value; a missing key is a check failure naming it.
const core::any_value& model_attribute(const graph::model& m, const std::string& key);
std::string port_output_name(const graph::output_port& port);

}  // namespace inferium::dispatcher
