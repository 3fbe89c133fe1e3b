#pragma once
// The step that writes a model as an XML description plus a binary weights file. This header
// fixes how steps are made and configured; writing itself comes with the XML writer.

#include <cstdint>
#include <memory>
#include <string>

#include "inferium/core/type_info.hpp"
#include "inferium/transformations/step_sequence.hpp"

namespace inferium::transformations {

// Extension every description path ends with, and the one that replaces its last three
// characters when no weights path is given.
inline constexpr const char* description_extension = ".xml";
inline constexpr const char* weights_extension = "bin";

// A copy of the path when it ends with the description extension; otherwise a check failure.
std::string check_model_path_extension(const std::string& path);

class xml_model_write_step final : public model_step {
 public:
  // An empty weights path is derived from the description path.
  xml_model_write_step(const std::string& description_path, const std::string& weights_path,
                       std::uint8_t version);

  static const core::type_info_record& type_info();
  const core::type_info_record& step_type_info() const override { return type_info(); }
  // Writes both files; never reports a change.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  const std::string& description_path() const { return description_path_; }
  const std::string& weights_path() const { return weights_path_; }
  std::uint8_t version() const { return version_; }

 private:
  std::string description_path_;
  std::string weights_path_;
  std::uint8_t version_;
};

}  // namespace inferium::transformations
