#pragma once
// The compile-and-store step that the compile callbacks of the dispatcher's compile operations
// run: the plugin compiles, and when the cache applies the compiled model is stored as a blob.

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/blob_import.hpp"
#include "inferium/dispatcher/plugin_handle.hpp"

namespace inferium::dispatcher {

class plugin_dispatcher;

// An error of the store reaches the caller; the compiled model is then dropped.
compiled_model_handle compile_and_store_blob(const plugin_dispatcher& dispatcher, const plugin_handle& plugin,
                                             const model_ptr& model, const core::property_map& properties,
                                             const device_context_handle& device_context,
                                             const blob_cache_context& context);

}  // namespace inferium::dispatcher
