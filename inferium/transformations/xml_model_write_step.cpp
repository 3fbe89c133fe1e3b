#include "inferium/transformations/xml_model_write_step.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"

namespace inferium::transformations {

namespace {
constexpr const char* step_record_version = "step1";
constexpr const char* path_condition = "description path ends with the description extension";
constexpr const char* short_path_open = "the description path '";
constexpr const char* wrong_extension_open =
    "the description path does not end with the description extension: '";
constexpr const char* path_close = "'";
constexpr const char* writer_unavailable_message = "the XML model writer is not part of this build";
}  // namespace

std::string check_model_path_extension(const std::string& path) {
  const std::size_t length = std::strlen(description_extension);
  if (path.size() <= length) {
    core::throw_check_failure(__FILE__, __LINE__, path_condition, core::empty_error_context,
                              core::message_parts(short_path_open, path, path_close));
  }
  if (path.compare(path.size() - length, length, description_extension) != 0) {
    core::throw_check_failure(__FILE__, __LINE__, path_condition, core::empty_error_context,
                              core::message_parts(wrong_extension_open, path, path_close));
  }
  return path;
}

xml_model_write_step::xml_model_write_step(const std::string& description_path,
                                           const std::string& weights_path, std::uint8_t version)
    : description_path_(check_model_path_extension(description_path)), version_(version) {
  if (!weights_path.empty()) {
    weights_path_ = weights_path;
  } else {
    const std::size_t tail = std::strlen(weights_extension);
    weights_path_ = description_path_.substr(0, description_path_.size() - tail) + weights_extension;
  }
}

const core::type_info_record& xml_model_write_step::type_info() {
  static const core::type_info_record record = [] {
    core::type_info_record r("xml_model_write_step", step_record_version, nullptr);
    r.get_hash();
    return r;
  }();
  return record;
}

bool xml_model_write_step::run_on_model(const std::shared_ptr<graph::model>& /*m*/) {
  INFERIUM_NOT_PROVIDED(writer_unavailable_message);
}

}  // namespace inferium::transformations
