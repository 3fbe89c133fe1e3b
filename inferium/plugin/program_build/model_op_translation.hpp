#pragma once
// Shared by the translation of a group's first model and of its further instances.

#include <string>

#include "inferium/plugin/program_build/device_program.hpp"

namespace inferium::plugin {

// The step that runs a group's sub-model, made from an instance's old step: its inputs and
// outputs, measures, excluded devices and weights flag; the sub-model name is the group key.
program_step make_instance_step(const program_step& old, const std::string& key);

}  // namespace inferium::plugin
