#pragma once
// Helpers of the model reader tests: fresh folders, whole files, writing a model with the XML
// writer step and reading one back through the reader registry, as a user of the engine would.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inferium/graph/model.hpp"
#include "inferium/host/readers/model_reader_registry.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::model_reader::testing {

class temp_folder {
 public:
  temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "inferium-reader-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~temp_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Writes the model as `<folder>/<name>.xml` with its weights beside it; returns the XML path.
inline std::string write_model(const std::shared_ptr<graph::model>& m, const temp_folder& folder,
                               const std::string& name) {
  const std::string path = folder / (name + ".xml");
  transformations::xml_model_write_step step(path, "", 0);
  step.run_on_model(m);
  return path;
}

inline std::string weights_path_of(const std::string& xml_path) {
  return xml_path.substr(0, xml_path.size() - 3) + "bin";
}

// Reads through the registry of the library's folder, with the given input list.
inline std::shared_ptr<graph::model> read_model_inputs(const std::vector<core::any_value>& inputs) {
  host::model_reader_registry registry;
  auto reader = registry.find_model_reader(inputs);
  if (!reader) throw std::runtime_error("no reader accepts the input");
  return reader->convert(reader->load(inputs));
}

inline std::shared_ptr<graph::model> read_model_file(const std::string& path) {
  return read_model_inputs({core::any_value(path)});
}

}  // namespace inferium::model_reader::testing
