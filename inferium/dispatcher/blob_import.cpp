/*
 * Obtains a compiled model from the blob cache or, failing that, by compiling, and writes the
 * blobs that later loads read. On a load the cache manager calls back with a stream; the header is
 * checked against the present model file and the plugin or build, and the plugin imports the rest
 * of the same stream. A failed check is an exception, which the load turns into a compile, so a
 * stale blob and a missing one look alike to its caller. The writer must fill the header with the
 * same functions the import compares against.
 */
#include "inferium/dispatcher/blob_import.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_values.hpp"
#include "inferium/dispatcher/typed_reads.hpp"
#include "inferium/host/cache_blob_header.hpp"
#include "inferium/host/cache_keys.hpp"
#include "inferium/host/files/path_checks.hpp"
#include "inferium/host/libraries/build_version.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* no_manager_text = "Trying the compiled-blob cache needs a cache manager";
constexpr const char* model_changed_text = "The model file has changed since the blob was stored";
constexpr const char* runtime_refused_text = "The plugin does not accept the stored runtime properties";
constexpr const char* version_differs_text = "The blob was stored by another build of the engine";
constexpr const char* nothing_to_export_text = "There is no compiled model to store";

}  // namespace

std::string weights_path_for_model(const std::string& model_path) {
  const std::size_t dot = model_path.rfind('.');
  // The comparison runs from the last dot to the end and is exact, case included. Any other path,
  // the empty one among them, comes back unchanged.
  if (dot == std::string::npos ||
      model_path.compare(dot, std::string::npos, model_description_extension) != 0)
    return model_path;
  return model_path.substr(0, dot) + weights_file_extension;
}

compiled_model_handle load_blob_or_compile(const plugin_dispatcher& dispatcher,
                                           const blob_cache_context& context, const plugin_handle& plugin,
                                           const core::property_map& properties,
                                           const device_context_handle& device_context,
                                           compile_callback compile) {
  compiled_model_handle result;
  // Stands outside the try block, so a missing manager reaches the caller as an error and is not
  // covered up by a compile.
  INFERIUM_CHECK(context.manager != nullptr, no_manager_text);
  bool memory_map = false;
  // Mapping needs both sides: the dispatcher must allow it and the plugin must list the
  // capability. The plugin is not asked when the dispatcher says no.
  if (dispatcher.memory_mapping()) {
    memory_map =
        property_name_list_contains(plugin_property_name_list(plugin, internal_supported_properties_key),
                                    memory_mapped_caching_capability);
  }
  try {
    // The import delivers its model into `result` through this request, which is why `result` is
    // tested after the call.
    const blob_import_request request{context, plugin, properties, result, device_context};
    context.manager->read_entry(context.key, memory_map, [&request](std::istream& stream) {
      import_model_from_cache_blob(request, stream);
    });
  } catch (const std::exception&) {
    // A blob that cannot be read, is refused or fails to import is as good as none.
    result.release();
  }
  // Also taken when no blob exists, since the reader is then not called and `result` stays empty.
  // Being outside the try block, a failure to compile reaches the caller.
  if (!result) result = compile();
  // Lets go of the callback, and of whatever it captured, before returning.
  compile = nullptr;
  return result;
}

void import_model_from_cache_blob(const blob_import_request& request, std::istream& stream) {
  host::cache_blob_header header;
  // Has to come first: it leaves the stream at the exported bytes, which the plugin import below
  // reads on from.
  host::read_cache_blob_header(stream, header);
  if (header.model_file_key != host::file_identity_key(request.context.model_path))
    INFERIUM_THROW(model_changed_text);
  // A plugin that lists this check judges the stored runtime properties itself, and the build
  // version is then not compared. For other plugins the stored build text must equal the present
  // one exactly.
  if (property_name_list_contains(
          plugin_property_name_list(request.plugin, internal_supported_properties_key),
          runtime_properties_check_key)) {
    core::property_map arguments;
    arguments.emplace(runtime_properties_key, core::any_value(header.compatibility_text));
    const core::any_value accepted = request.plugin.get_property(runtime_properties_check_key, arguments);
    if (!core::any_as_bool(accepted)) INFERIUM_THROW(runtime_refused_text);
  } else {
    const std::string current = host::get_build_version().build_text;
    if (header.version_text != current) INFERIUM_THROW(version_differs_text);
  }

  // A copy, so the additions below do not show in the caller's properties.
  core::property_map options = request.properties;
  options[loaded_from_cache_key] = core::make_any_value(true);
  if (property_name_list_contains(plugin_property_name_list(request.plugin, supported_properties_key),
                                  weights_path_key)) {
    const std::string weights = weights_path_for_model(request.context.model_path);
    // The weights path is passed on only if the file exists, and it then replaces a value the
    // caller gave under this key.
    if (!weights.empty() && host::file_exists(weights)) options[weights_path_key] = core::any_value(weights);
  }

  compiled_model_handle compiled = request.device_context ? request.plugin.import_model_with_context(
                                                                stream, request.device_context, options)
                                                          : request.plugin.import_model(stream, options);
  request.result = compiled;
}

void write_compiled_blob(const blob_write_request& request, std::ostream& stream) {
  // Checked before the header goes out, so nothing is written to the stream when there is no
  // model.
  INFERIUM_CHECK(request.compiled.get() != nullptr, nothing_to_export_text);
  host::cache_blob_header header;
  header.version_text = host::get_build_version().build_text;
  header.model_file_key = host::file_identity_key(request.context.model_path);
  header.compatibility_text = request.runtime_properties;
  host::write_cache_blob_header(stream, header);
  // The exported bytes follow the header directly, the order in which import_model_from_cache_blob
  // consumes them.
  request.compiled->export_model(stream);
}

}  // namespace inferium::dispatcher
