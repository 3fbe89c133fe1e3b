#pragma once
// The colour names of device-side graph dumps: X11 colour names that the dot language accepts.

#include <string>
#include <vector>

namespace inferium::startup {

// 116 names, in a fixed order; built on first use (the load sequence builds it at load).
const std::vector<std::string>& graph_dump_colours();

}  // namespace inferium::startup
