#pragma once
// The debug dump writers of the program build and the runtime network: models as XML with a log
// line, tensors as raw bytes with a description, and lists of dumped tensor files.

#include <memory>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"

namespace inferium::graph {
class model;
}

namespace inferium::plugin {

// The text a file name is built from, reduced to one harmless path component: '/', '\\', NUL
// and control characters become '_'; an empty text, "." and ".." become "_".
std::string safe_file_name_component(const std::string& text);

// The model as XML under a fixed prefix plus the model's name, and one time-stamped line with the
// label and value appended to the text file of the same base name.
inline constexpr const char* model_dump_prefix = "dumped_";
void dump_model_xml_and_log_line(const std::shared_ptr<graph::model>& model, const std::string& label,
                                 const char* value);

// The tensor's bytes as base + ".bin" (a dense copy first when it is strided) and its element
// type and shape as base + ".txt". An empty tensor is a general error.
void dump_buffer_to_binary_file(const core::tensor_handle& tensor, const std::string& base_name);

inline constexpr const char* name_list_separator = "\n";
inline constexpr const char* input_list_suffix = "_input.lst";
inline constexpr const char* output_list_suffix = "_outpt.lst";
void write_name_list_file(const std::string& file_name, const std::vector<std::string>& names);
void write_dumped_input_list(const std::string& base_name, const std::vector<std::string>& names);
void write_dumped_output_list(const std::string& base_name, const std::vector<std::string>& names);

}  // namespace inferium::plugin
