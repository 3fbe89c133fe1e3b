#pragma once
// The custom-operation descriptions a program build uses: the built-in description file in this
// library's folder, then the file the configuration names.

#include <string>

#include "inferium/gfx/custom_op_descriptions.hpp"

namespace inferium::gfx {

// The folder of the library file that holds this code (empty when the path has no separator).
std::string library_folder();
// The built-in file (never raises), then `config_file`; a non-empty `config_file` that cannot be
// loaded raises the loader's error. Later entries replace earlier ones of the same name.
void load_program_descriptions(const std::string& config_file, description_map& map);

}  // namespace inferium::gfx
