#pragma once
// Trying the compiled-blob cache before a compile: the stored blob of a key is imported when its
// header checks pass (model file identity, then the plugin's runtime-properties check or the
// build version); otherwise the compile callback compiles and stores a fresh blob.

#include <functional>
#include <istream>
#include <ostream>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/blob_cache.hpp"
#include "inferium/dispatcher/plugin_handle.hpp"

namespace inferium::dispatcher {

class plugin_dispatcher;

using compile_callback = std::function<compiled_model_handle()>;

// What the reader of a stored blob works with; the result slot receives the imported model.
struct blob_import_request {
  const blob_cache_context& context;
  const plugin_handle& plugin;
  const core::property_map& properties;
  compiled_model_handle& result;
  const device_context_handle& device_context;
};

// What the writer of a new blob works with.
struct blob_write_request {
  const blob_cache_context& context;
  const std::string& runtime_properties;
  const compiled_model_handle& compiled;
};

// An empty manager is a check failure. Any error while reading or importing the stored blob is
// absorbed and leads to the compile, as does a missing blob; errors of the compile (and of its
// store) reach the caller.
compiled_model_handle load_blob_or_compile(const plugin_dispatcher& dispatcher,
                                           const blob_cache_context& context, const plugin_handle& plugin,
                                           const core::property_map& properties,
                                           const device_context_handle& device_context,
                                           compile_callback compile);

// Reads the header, checks it and imports the body through the plugin into the result slot.
void import_model_from_cache_blob(const blob_import_request& request, std::istream& stream);

// Writes the header and then the compiled model's exported body.
void write_compiled_blob(const blob_write_request& request, std::ostream& stream);

// The weights path an import from the cache is given for a model path: the path with its model
// description extension replaced by the weights extension (other paths unchanged).
std::string weights_path_for_model(const std::string& model_path);

}  // namespace inferium::dispatcher
