#pragma once
// The step that writes a model as an XML description plus a binary weights file, either to two
// files it creates or into two streams the caller owns, and the serializer both modes (and the
// model hash) end in.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "inferium/core/export.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/transformations/framework/step_sequence.hpp"

namespace inferium::transformations {

// Extension every description path ends with, and the one that replaces its last three
// characters when no weights path is given.
inline constexpr const char* description_extension = ".xml";
inline constexpr const char* weights_extension = "bin";
// Model runtime-attribute key of the description version (also the version attribute's name).
inline constexpr const char* model_version_key = "version";

// A copy of the path when it ends with the description extension; otherwise a check failure.
INFERIUM_API std::string check_model_path_extension(const std::string& path);

// Writes the model: the description into the first stream and the constant data into the
// second. `version` 0 takes the model's own version entry, else 11; only 10 and 11 are written.
// In hash mode names are left out and the weights stream receives block hashes.
INFERIUM_API void serialize_model_xml(std::ostream& description, std::ostream& weights, graph::model& m,
                                      std::uint8_t version, bool hash_mode);

class INFERIUM_API xml_model_write_step final : public model_step {
 public:
  // Path mode; an empty weights path is derived from the description path.
  xml_model_write_step(const std::string& description_path, const std::string& weights_path,
                       std::uint8_t version);
  // Stream mode: the streams belong to the caller and must outlive every run.
  xml_model_write_step(std::ostream& description_stream, std::ostream& weights_stream, std::uint8_t version);

  INFERIUM_STEP_RECORD("xml_model_write_step")
  // Validates the model and writes it; never reports a change.
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  const std::string& description_path() const { return description_path_; }
  const std::string& weights_path() const { return weights_path_; }
  std::uint8_t version() const { return version_; }

 private:
  std::ostream* description_stream_ = nullptr;
  std::ostream* weights_stream_ = nullptr;
  std::string description_path_;
  std::string weights_path_;
  std::uint8_t version_;
};

}  // namespace inferium::transformations
