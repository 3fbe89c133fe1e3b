/*
 * Turns model sources into compiled models and sets up a cache folder for the engine. A model is
 * read from files, from embedded data blocks or from inline text with base64 weights, then
 * preprocessed as a JSON document asks and compiled with properties from a second one. A separate
 * path imports an already compiled blob from a block or a file. Blocks are reached through the
 * installed support services, and without these the code falls back to the other sources. Most
 * failures come back as a status inside the result, with some codes chosen by the caller.
 */
#include "inferium/units/model/model_acquisition.hpp"

#include <fmt/std.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/transformations/preprocess/preprocess_builder.hpp"
#include "inferium/units/model/base64_decode.hpp"
#include "inferium/units/model/settings_documents.hpp"

namespace inferium::units {

namespace {

constexpr std::string_view acquisition_source_path = "inferium/units/model/model_acquisition.cpp";
constexpr std::string_view missing_block_message = "embedded data block is missing: {}";
constexpr std::string_view no_model_message = "the model is missing";
// The length checks tie each message to its count, so a changed text has to be matched here.
static_assert(no_model_message.size() == 20);
constexpr std::string_view missing_blob_message = "blob data block {} is missing.";
static_assert(missing_blob_message.size() == 30);
constexpr std::string_view unopened_blob_message = "cannot open blob file: {}";
static_assert(unopened_blob_message.size() == 25);
constexpr std::string_view uncreatable_cache_message = "cannot create the cache directory {}";
static_assert(uncreatable_cache_message.size() == 36);
constexpr std::string_view unusable_cache_message = "cache directory {} is not a private writable one";
static_assert(unusable_cache_message.size() == 48);

std::string_view log_tag() { return source_base_name(acquisition_source_path); }

// Without installed services this gives a default block, which callers handle like an empty one.
unit_data_block block_of(std::string_view name) {
  unit_support_services* services = installed_unit_support_services();
  return services ? services->data_block(name) : unit_data_block{};
}

// False without installed services. Model sources are then taken as inline text and a blob source
// as a file path.
bool block_exists(std::string_view name) {
  unit_support_services* services = installed_unit_support_services();
  return services && services->data_block_exists(name);
}

// Text up to the first zero byte, never past the end of the bytes.
std::string bounded_text(const void* data, std::size_t size) {
  // The search is limited to size bytes, so data without a terminator is fine: the 7 bytes "abc",
  // zero, "def" give "abc", while the 3 bytes "abc" give all three.
  const char* text = static_cast<const char*>(data);
  const void* zero = std::memchr(text, 0, size);
  return std::string(text, zero ? static_cast<const char*>(zero) - text : size);
}

// Device names are taken up to their first zero byte.
std::string device_text(std::string_view device_name) {
  return bounded_text(device_name.data(), device_name.size());
}

}  // namespace

std::string model_text_of_block(const unit_data_block& block) {
  return block.data ? bounded_text(block.data, block.byte_size) : std::string();
}

// Both names must exist as blocks for the block branch. If just one does, both arguments are
// treated as inline content. The caller picks the code reported for an empty block.
model_read_result read_model_from_sources(const dispatcher::core_handle& core, bool sources_are_files,
                                          std::string_view model_source, std::string_view weights_source,
                                          unit_run_status empty_block_code) {
  dispatcher::model_ptr model;
  if (sources_are_files) {
    model = dispatcher::core_read_model(core, std::string(model_source), std::string(weights_source));
  } else if (block_exists(model_source) && block_exists(weights_source)) {
    const unit_data_block weights = block_of(weights_source);
    // Weights are checked before the model text, so if both blocks are empty the error names the
    // weights.
    if (!weights.data || weights.byte_size == 0) {
      return model_read_result::failure(
          make_error_status(empty_block_code, fmt::runtime(missing_block_message), weights_source));
    }
    // The tensor only aliases the block, which the support library keeps.
    core::tensor_handle weights_tensor = core::tensor_handle_wrap_memory(
        core::element_type_u8, core::static_shape{weights.byte_size}, const_cast<void*>(weights.data));
    const unit_data_block text = block_of(model_source);
    if (!text.data || text.byte_size == 0) {
      return model_read_result::failure(
          make_error_status(empty_block_code, fmt::runtime(missing_block_message), model_source));
    }
    model = dispatcher::core_read_model_from_memory(core, model_text_of_block(text), weights_tensor);
  } else {
    // Decoding does not reject malformed text, it skips characters outside the alphabet. "aGk="
    // gives the two bytes 104 and 105, and an empty source gives no bytes, which is passed on as a
    // null pointer of size 0.
    std::vector<std::uint8_t> bytes = base64_decode(weights_source);
    if (unit_log_min_level() <= 1) log_at(1, log_tag(), "decoded {} weight bytes", bytes.size());
    core::tensor_handle weights_tensor = core::tensor_handle_wrap_memory(
        core::element_type_u8, core::static_shape{bytes.size()}, bytes.empty() ? nullptr : bytes.data());
    model = dispatcher::core_read_model_from_memory(core, std::string(model_source), weights_tensor);
  }
  // Success means that no step reported an error. The model pointer may still be null, and
  // compile_model_from_sources tests it.
  return model_read_result::success(std::move(model));
}

compiled_model_result compile_model_from_sources(const model_source_settings& settings,
                                                 const dispatcher::core_handle& core,
                                                 std::string_view model_source,
                                                 std::string_view weights_source,
                                                 std::string_view device_name) {
  // An empty block is reported as -7 on this path.
  auto read = read_model_from_sources(core, settings.sources_are_files, model_source, weights_source, -7);
  if (!read.ok()) return compiled_model_result::failure(read.status());
  dispatcher::model_ptr model = read.value();

  if (model) {
    auto document = parse_json_text(settings.preprocessing_document);
    // A preprocessing document that does not parse is passed over and the model stays as it was
    // read. The properties document further down is handled more strictly.
    if (document.ok()) {
      auto builder = transformations::preprocess_builder_make(model);
      apply_preprocessing_document(document.value(), *builder);
      // The built model replaces the one that was read. The builder is destroyed only afterwards,
      // since building still needs it.
      model = transformations::preprocess_builder_build(*builder);
      transformations::preprocess_builder_destroy(builder);
    }
  }
  // Catches both a read that gave no model and a build that gave none.
  if (!model) return compiled_model_result::failure(make_error_status(-9, "{}", no_model_message));

  auto properties_document = parse_json_text(settings.properties_document);
  // A properties document that does not parse raises an exception here instead of returning a
  // failure status.
  Json::Value& document = unwrap_result_or_throw(properties_document);
  core::property_map properties;
  properties_from_json(document, properties);
  return compiled_model_result::success(
      dispatcher::core_compile_model(core, model, device_text(device_name), properties));
}

// Common last step for blocks and files. The stream belongs to the caller and has to stay open
// during the call; no extra properties are passed.
compiled_model_result import_from_stream(const dispatcher::core_handle& core, std::istream& stream,
                                         std::string_view device_name) {
  return compiled_model_result::success(
      dispatcher::core_import_model(core, stream, device_text(device_name), {}));
}

// A block takes precedence over a file of the same name, and a block that exists but is empty is
// an error, not a reason to try the file. The two codes let the caller tell these failures apart.
compiled_model_result import_compiled_blob(const dispatcher::core_handle& core, std::string_view blob_source,
                                           std::string_view device_name, unit_run_status empty_block_code,
                                           unit_run_status unopened_file_code) {
  if (unit_log_min_level() <= 1) log_at(1, log_tag(), "importing compiled blob {}", blob_source);
  if (block_exists(blob_source)) {
    const unit_data_block block = block_of(blob_source);
    if (!block.data || block.byte_size == 0) {
      return compiled_model_result::failure(
          make_error_status(empty_block_code, fmt::runtime(missing_blob_message), blob_source));
    }
    // The importer reads from a stream, so the whole block is copied into one in memory. Binary
    // mode keeps the bytes unaltered, and reading starts at the first.
    std::stringstream stream(std::ios::in | std::ios::out | std::ios::binary);
    stream.write(static_cast<const char*>(block.data), static_cast<std::streamsize>(block.byte_size));
    stream.seekg(0);
    return import_from_stream(core, stream, device_name);
  }
  std::ifstream file(std::filesystem::path(std::string(blob_source)), std::ios::binary);
  if (!file.is_open()) {
    return compiled_model_result::failure(
        make_error_status(unopened_file_code, fmt::runtime(unopened_blob_message), blob_source));
  }
  return import_from_stream(core, file, device_name);
}

// The engine takes a map of properties, so the single pair is wrapped in one.
void set_single_engine_property(const dispatcher::core_handle& core, const std::string& key,
                                core::any_value value) {
  core::property_map properties;
  properties.emplace(key, std::move(value));
  dispatcher::core_set_property(core, properties);
}

unit_run_status enable_model_cache(const dispatcher::core_handle& core, const std::filesystem::path& base) {
  std::error_code error;
  const std::filesystem::path root = base.empty() ? std::filesystem::temp_directory_path(error) : base;
  const std::filesystem::path directory = root / std::string(model_cache_folder_name);
  if (unit_log_min_level() <= 2) log_at(2, log_tag(), "model cache in {}", directory);

  struct stat status {};
  // lstat describes a symbolic link itself and not its target, which lets the check below refuse
  // links. Only the last folder level is made, so mkdir fails if the base folder does not exist.
  if (::lstat(directory.c_str(), &status) != 0) {
    // The directory is made for this user alone, so that no one else can read or plant blobs.
    if (::mkdir(directory.c_str(), 0700) != 0) {
      return make_error_status(-1, fmt::runtime(uncreatable_cache_message), directory.string());
    }
    if (unit_log_min_level() <= 2)
      log_at(2, log_tag(), "created the model cache directory {}", directory.string());
    // The first lstat failed and left no usable data, so the new directory is looked up again and
    // goes through the same check as an existing one.
    if (::lstat(directory.c_str(), &status) != 0) {
      return make_error_status(-1, fmt::runtime(unusable_cache_message), directory.string());
    }
  }
  // A symbolic link, a file, another user's directory or one that others may write to is refused:
  // the shared temporary folder is open to every local user.
  const bool usable = S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
                      (status.st_mode & S_IWUSR) != 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                      ::access(directory.c_str(), W_OK) == 0;
  // For a directory owned by this user, mode 0755 passes, while 0775 is refused because the group
  // may write.
  if (!usable) return make_error_status(-1, fmt::runtime(unusable_cache_message), directory.string());
  if (unit_log_min_level() <= 2) log_at(2, log_tag(), "compiled model cache set to {}", directory.string());
  // The engine learns of the directory only after all checks have passed, so a failure leaves its
  // cache setting untouched.
  set_single_engine_property(core, dispatcher::cache_dir_key, core::any_value(directory.string()));
  return 0;
}

}  // namespace inferium::units
