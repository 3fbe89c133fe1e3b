#pragma once
// Custom-operation description files: XML files that describe a device implementation of an
// operation type (sources, entry name, definitions, arguments, build options and work sizes).

#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/gfx/layout_names.hpp"

namespace inferium::gfx {

struct description_define {
  std::string name;
  std::string param_text;
  std::string default_text;
  std::string prefix;
  std::string suffix;
};

struct description_argument {
  enum : std::int32_t { input_tensor = 0, output_tensor = 1, value_argument = 2 };
  std::int32_t kind = 0;
  std::int32_t argument_index = -1;
  std::int32_t port_index = -1;
  std::string name;
  layout_format layout;
};

struct custom_op_description {
  std::string folder;
  std::string name;
  std::string source;
  std::string entry_name;
  std::vector<description_define> defines;
  std::string build_options;
  // -1 the operation's output, N input N.
  std::int32_t dimension_source = 0;
  std::vector<std::string> first_sizes;
  std::vector<std::string> second_sizes;
  std::vector<description_argument> arguments;
  std::string error;
};

using description_map = std::map<std::string, std::shared_ptr<custom_op_description>>;

// Element and attribute names of the description files.
namespace description_xml {
inline constexpr const char* description_element = "CustomLayer";
inline constexpr const char* kind_word = "SimpleGPU";
inline constexpr const char* type_attribute = "type";
inline constexpr const char* version_attribute = "version";
inline constexpr const char* name_attribute = "name";
inline constexpr const char* code_section = "Kernel";
inline constexpr const char* entry_attribute = "entry";
inline constexpr const char* source_element = "Source";
inline constexpr const char* file_attribute = "filename";
inline constexpr const char* define_element = "Define";
inline constexpr const char* param_attribute = "param";
inline constexpr const char* default_attribute = "default";
inline constexpr const char* arguments_section = "Buffers";
inline constexpr const char* tensor_element = "Tensor";
inline constexpr const char* layout_attribute = "format";
inline constexpr const char* argument_index_attribute = "arg-index";
inline constexpr const char* port_index_attribute = "port-index";
inline constexpr const char* value_element = "Data";
inline constexpr const char* input_word = "input";
inline constexpr const char* output_word = "output";
inline constexpr const char* build_options_section = "CompilerOptions";
inline constexpr const char* options_attribute = "options";
inline constexpr const char* work_size_section = "WorkSizes";
inline constexpr const char* dimension_attribute = "dim";
inline constexpr const char* first_list_attribute = "device";  // same text as the default logger's name
inline constexpr const char* second_list_attribute = "local";
inline constexpr const char* default_layout = "BFYX";
inline constexpr const char* array_type_short = "int[]";
inline constexpr const char* array_type_long = "float[]";
inline constexpr const char* array_prefix_open = "(";
inline constexpr const char* array_prefix_close = ") {";
inline constexpr std::string_view source_header_start = "\n// --- source file --- ";
inline constexpr std::string_view source_header_end = "\n\n";
static_assert(source_header_start.size() == 24 && source_header_end.size() == 2);
// The built-in description file, relative to the library's folder.
inline constexpr std::string_view builtin_file =
    "custom_layers/inferium_gfx_builtin_custom_layers_configs.xml";
static_assert(builtin_file.size() == 60);
}  // namespace description_xml

// Adds one entry per description element of the file (a later entry of a name replaces an
// earlier one). A file that cannot be loaded is ignored when `ignore_load_failure` is set.
void load_description_xml(const std::string& path, description_map& map, bool ignore_load_failure);

// Fills the description from one element; failures go to its error field.
void parse_description_entry(custom_op_description& description, const pugi::xml_node& element);
void parse_code_section(custom_op_description& description, const pugi::xml_node& section);
void parse_arguments_section(custom_op_description& description, const pugi::xml_node& section);
void parse_build_options_section(custom_op_description& description, const pugi::xml_node& section);
void parse_work_size_section(custom_op_description& description, const pugi::xml_node& section);

}  // namespace inferium::gfx
