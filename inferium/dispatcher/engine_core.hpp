#pragma once
// The engine core object: the host's entry point to the engine. It is a plugin dispatcher that,
// at creation, reads the plugins file (found beside this library unless the caller names one) and
// registers the linked-in plugins; the forwarding operations read, compile and import models and
// set properties through it.

#include <istream>
#include <memory>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"

namespace inferium::dispatcher {

class INFERIUM_API engine_core final : public plugin_dispatcher {};

using core_handle = std::shared_ptr<engine_core>;

// The default plugins file name and the versioned folder it may sit in, under this library's folder.
inline constexpr const char* default_plugins_file_name = "plugins.xml";  // 11 characters
inline constexpr const char* versioned_folder_prefix = "inferium-";
inline constexpr const char* versioned_folder_separator = ".";

// The versioned folder name: the prefix, then 2025, 0 and 0 joined by the separator.
INFERIUM_API std::string versioned_folder_name();

// The plugins file to read for the text P, searched under `library_folder`: P as it is when it
// holds a folder separator; otherwise P (or the default name for an empty P) in the versioned
// folder, then directly in the folder; otherwise P unchanged.
INFERIUM_API std::string resolve_plugins_file_path(const std::string& path,
                                                   const std::string& library_folder);
// The same under the folder of this library.
INFERIUM_API std::string resolve_plugins_file_path(const std::string& path);

INFERIUM_API core_handle core_create(const std::string& plugins_file_path);
// The same with the plugins file searched under `library_folder`.
INFERIUM_API core_handle core_create_in(const std::string& plugins_file_path,
                                        const std::string& library_folder);

INFERIUM_API model_ptr core_read_model(const core_handle& core, const std::string& model_path,
                                       const std::string& weights_path);
INFERIUM_API model_ptr core_read_model_from_memory(const core_handle& core, const std::string& model_text,
                                                   const core::tensor_handle& weights);
// Compiles through the dispatcher: the batching rewrite, then the device's plugin, with the
// compiled-blob cache when one applies.
INFERIUM_API compiled_model_handle core_compile_model(const core_handle& core, const model_ptr& model,
                                                      const std::string& device_name,
                                                      const core::property_map& properties);
INFERIUM_API compiled_model_handle core_import_model(const core_handle& core, std::istream& stream,
                                                     const std::string& device_name,
                                                     const core::property_map& properties);
INFERIUM_API void core_set_property(const core_handle& core, const std::string& device_name,
                                    const core::property_map& properties);
INFERIUM_API void core_set_property(const core_handle& core, const core::property_map& properties);
// The properties that identify a compiled model for the device's plugin: the plugin's
// caching-relevant properties, each with the caller's value or the plugin's own.
INFERIUM_API core::property_map core_cache_key_config(const core_handle& core, const std::string& device_name,
                                                      const core::property_map& properties);

}  // namespace inferium::dispatcher
