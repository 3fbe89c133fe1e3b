#pragma once
// How the model-execution unit obtains its compiled model: compiled from a model text and its
// weights (files, embedded data blocks, or text with Base64 weights), or imported from a compiled
// blob (an embedded data block or a file); and the engine's model cache under the temporary folder.

#include <filesystem>
#include <istream>
#include <string>
#include <string_view>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

using compiled_model_result = unit_result<dispatcher::compiled_model_handle>;
using model_read_result = unit_result<dispatcher::model_ptr>;

// What the unit's parameters say about its sources besides the source texts themselves.
struct model_source_settings {
  bool sources_are_files = false;
  std::string preprocessing_document;
  std::string properties_document;
};

// Name of the cache directory under the temporary folder.
inline constexpr std::string_view model_cache_folder_name = "ifcach";

// Reads the model: from the two files, from two embedded data blocks (an empty block fails with
// `empty_block_code`, naming it), or from the model text with Base64 weights. The engine's read
// errors are its exceptions; a model the reader does not give is an empty pointer.
model_read_result read_model_from_sources(const dispatcher::core_handle& core, bool sources_are_files,
                                          std::string_view model_source, std::string_view weights_source,
                                          unit_run_status empty_block_code);
compiled_model_result compile_model_from_sources(const model_source_settings& settings,
                                                 const dispatcher::core_handle& core,
                                                 std::string_view model_source,
                                                 std::string_view weights_source,
                                                 std::string_view device_name);
// Imports from the embedded data block of that name, or else from the file of that name; an empty
// block and a file that cannot be opened fail with the given codes, naming the source.
compiled_model_result import_compiled_blob(const dispatcher::core_handle& core, std::string_view blob_source,
                                           std::string_view device_name,
                                           unit_run_status empty_block_code = -7,
                                           unit_run_status unopened_file_code = -4);
compiled_model_result import_from_stream(const dispatcher::core_handle& core, std::istream& stream,
                                         std::string_view device_name);
// Points the engine's model cache at the cache directory under `base` (the temporary folder when
// empty). The directory is made private to this user; one that is a symbolic link, belongs to
// another user or cannot be written is refused.
unit_run_status enable_model_cache(const dispatcher::core_handle& core,
                                   const std::filesystem::path& base = {});
// The model text of an embedded block: its bytes up to the first zero byte, never past the block.
std::string model_text_of_block(const unit_data_block& block);

void set_single_engine_property(const dispatcher::core_handle& core, const std::string& key,
                                core::any_value value);

}  // namespace inferium::units
