#include "inferium/dispatcher/engine_core.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/cache_key_config.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/host/files/path_checks.hpp"
#include "inferium/host/files/path_utils.hpp"
#include "inferium/host/libraries/shared_library.hpp"

namespace inferium::dispatcher {

namespace {

constexpr int release_numbers[] = {2025, 0, 0};
constexpr const char* no_implementation_text = "the dispatcher returned no compiled model";

static_assert(std::char_traits<char>::length(default_plugins_file_name) == 11);

compiled_model_handle checked(compiled_model_handle handle) {
  INFERIUM_CHECK(static_cast<bool>(handle), no_implementation_text);
  return handle;
}

}  // namespace

std::string versioned_folder_name() {
  std::string name = versioned_folder_prefix;
  for (std::size_t i = 0; i < std::size(release_numbers); ++i) {
    if (i != 0) name += versioned_folder_separator;
    name += std::to_string(release_numbers[i]);
  }
  return name;
}

std::string resolve_plugins_file_path(const std::string& path, const std::string& library_folder) {
  // A text with a folder separator is taken as the path itself.
  if (!path.empty() && path.find('/') != std::string::npos) return path;
  const std::string name = path.empty() ? std::string(default_plugins_file_name) : path;
  const std::string versioned = host::join_paths({library_folder, versioned_folder_name(), name});
  if (host::file_exists(versioned)) return versioned;
  const std::string direct = host::join_paths({library_folder, name});
  if (host::file_exists(direct)) return direct;
  return path;
}

std::string resolve_plugins_file_path(const std::string& path) {
  return resolve_plugins_file_path(path, host::module_directory());
}

core_handle core_create_in(const std::string& plugins_file_path, const std::string& library_folder) {
  auto core = std::make_shared<engine_core>();
  const std::string path = resolve_plugins_file_path(plugins_file_path, library_folder);
  if (!path.empty()) core->register_plugins_from_xml(path, plugins_file_path.empty());
  // Linked-in plugins only fill names the plugins file left free, so the file's entries win.
  core->register_builtin_plugins();
  return core;
}

core_handle core_create(const std::string& plugins_file_path) {
  return core_create_in(plugins_file_path, host::module_directory());
}

model_ptr core_read_model(const core_handle& core, const std::string& model_path,
                          const std::string& weights_path) {
  return core->read_model(model_path, weights_path);
}

model_ptr core_read_model_from_memory(const core_handle& core, const std::string& model_text,
                                      const core::tensor_handle& weights) {
  return core->read_model_from_memory(model_text, weights, false);
}

compiled_model_handle core_compile_model(const core_handle& core, const model_ptr& model,
                                         const std::string& device_name,
                                         const core::property_map& properties) {
  return checked(core->compile_loaded_model(model, device_name, properties));
}

compiled_model_handle core_import_model(const core_handle& core, std::istream& stream,
                                        const std::string& device_name,
                                        const core::property_map& properties) {
  return checked(core->import_model(stream, device_name, properties));
}

void core_set_property(const core_handle& core, const std::string& device_name,
                       const core::property_map& properties) {
  core->set_property(device_name, properties);
}

void core_set_property(const core_handle& core, const core::property_map& properties) {
  core->set_property(std::string(), properties);
}

core::property_map core_cache_key_config(const core_handle& core, const std::string& device_name,
                                         const core::property_map& properties) {
  INFERIUM_CHECK(core != nullptr, "no engine core");
  const parsed_device_name parsed = parse_device_name_with_config(device_name, properties, false);
  return build_cache_key_config(core.get(), core->get_or_create_plugin(parsed.name), parsed.properties);
}

}  // namespace inferium::dispatcher
