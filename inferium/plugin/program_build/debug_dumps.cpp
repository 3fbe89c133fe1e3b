/*
 * Writes models, tensors and name lists to files for debugging. A model dump derives its file
 * names from the cleaned model name, while tensors and lists use the base name they are given. A
 * stream that cannot be opened is only traced, so the caller carries on; a missing model or an
 * empty tensor is treated as an error.
 */
#include "inferium/plugin/program_build/debug_dumps.hpp"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>

#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/transformations/steps/model_xml_dump.hpp"

namespace inferium::plugin {

// Makes the text usable as a single path component: "a/b" becomes "a_b" and "../x" becomes ".._x".
// Distinct names may meet in one result, as "a/b" and "a\b" do.
std::string safe_file_name_component(const std::string& text) {
  if (text.empty() || text == "." || text == "..") return "_";
  std::string out = text;
  for (char& c : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below 0x20
    // and turn every UTF-8 letter into underscores.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  return out;
}

void dump_model_xml_and_log_line(const std::shared_ptr<graph::model>& model, const std::string& label,
                                 const char* value) {
  INFERIUM_CHECK(model != nullptr, "no model to dump");
  const std::string base = std::string(model_dump_prefix) + safe_file_name_component(model->name());
  transformations::save_model_as_xml(model, base + ".xml", base + ".bin", 0);
  // Opened for appending, so repeated dumps of one model name collect a line each.
  std::ofstream log(base + ".txt", std::ios::app);
  if (log) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    log << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << " dumped for " << label << " value "
        << (value != nullptr ? value : "") << " ." << '\n';
  } else {
    INFERIUM_TRACE(1, "cannot open ", base, ".txt for writing");
  }
  INFERIUM_TRACE(3, "model dumped to ", base, ".xml and ", base, ".txt");
}

void dump_buffer_to_binary_file(const core::tensor_handle& tensor, const std::string& base_name) {
  if (core::handle_is_null(tensor)) INFERIUM_THROW("cannot dump an empty tensor to ", base_name);
  core::tensor_handle dense = tensor;
  // The bytes are written in one run from the data pointer, which is right only for a gapless
  // layout. Other tensors are first copied into a fresh dense one; a dense tensor is used as it
  // is.
  if (!core::tensor_is_dense(*tensor.implementation())) {
    dense = core::tensor_handle_allocate(core::tensor_handle_element_type(tensor),
                                         core::tensor_handle_shape(tensor), core::make_default_allocator());
    core::tensor_handle_copy_into(tensor, dense);
  }
  if (core::handle_is_null(dense)) INFERIUM_THROW("cannot dump an empty tensor to ", base_name);
  {
    std::ofstream bin(base_name + ".bin", std::ios::binary | std::ios::trunc);
    if (bin) {
      const std::uint64_t bytes = core::tensor_handle_byte_size(dense);
      // A tensor of zero bytes still leaves an empty .bin file, without its data pointer being
      // read.
      if (bytes != 0) {
        bin.write(static_cast<const char*>(core::tensor_handle_data(dense)),
                  static_cast<std::streamsize>(bytes));
      }
    } else {
      INFERIUM_TRACE(1, "cannot open ", base_name, ".bin for writing");
    }
  }
  INFERIUM_TRACE(3, "tensor dumped to ", base_name, ".bin");
  {
    // The .bin file holds raw bytes with no header, so this text file with element type and shape
    // is needed to interpret it.
    std::ofstream txt(base_name + ".txt", std::ios::trunc);
    if (txt) {
      core::element_type_print(txt, core::tensor_handle_element_type(dense));
      txt << ' ';
      core::shape_print(txt, core::tensor_handle_shape(dense));
      txt << '\n';
    } else {
      INFERIUM_TRACE(1, "cannot open ", base_name, ".txt for writing");
    }
  }
  INFERIUM_TRACE(3, "tensor described in ", base_name, ".txt");
}

// Puts the separator between entries only, none at the end: names "a" and "b" give "a.bin", the
// separator, "b.bin". An empty list leaves an empty file. The added ".bin" matches the extension
// that dump_buffer_to_binary_file gives its data files.
void write_name_list_file(const std::string& file_name, const std::vector<std::string>& names) {
  std::ofstream out(file_name, std::ios::trunc);
  if (!out) {
    INFERIUM_TRACE(1, "cannot open ", file_name, " for writing");
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out << name_list_separator;
    out << names[i] << ".bin";
  }
}

void write_dumped_input_list(const std::string& base_name, const std::vector<std::string>& names) {
  const std::string file = base_name + input_list_suffix;
  write_name_list_file(file, names);
  INFERIUM_TRACE(3, "input list written to ", file);
}

// Differs from the input list only in the suffix, which lets both lists share one base name.
void write_dumped_output_list(const std::string& base_name, const std::vector<std::string>& names) {
  const std::string file = base_name + output_list_suffix;
  write_name_list_file(file, names);
  INFERIUM_TRACE(3, "output list written to ", file);
}

}  // namespace inferium::plugin
