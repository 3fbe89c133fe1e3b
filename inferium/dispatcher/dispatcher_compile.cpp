// The dispatcher's four compile operations and the compile-and-store step: each resolves the
// device's plugin, decides whether the compiled-blob cache applies, and either compiles directly
// or, under the lock of the cache key, imports a stored blob or compiles and stores a new one.

#include "inferium/dispatcher/dispatcher_compile.hpp"

#include <functional>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/batching_rewrite.hpp"
#include "inferium/dispatcher/blob_cache.hpp"
#include "inferium/dispatcher/cache_key_config.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/device_name_parsing.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_values.hpp"
#include "inferium/host/cache_keys.hpp"
#include "inferium/host/executor/key_lock_table.hpp"
#include "inferium/transformations/steps/model_hash_step.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* empty_context_text =
    "Compiling for a device context needs a context; the handle is empty";
constexpr const char* no_model_text = "Compiling needs a model; the model handle is empty";

// What differs between the compile operations.
struct compile_variant {
  // Filled only when compiling from a file; the text and model-object operations leave it empty.
  // It goes into the blob cache context.
  std::string model_path;
  // Empty unless the caller compiles for a context. It is handed to the load step too, so that
  // step gets the same context as the compile callback.
  device_context_handle device_context;
  // The plugin's own compile when the cache does not apply.
  std::function<compiled_model_handle(const plugin_handle&, const core::property_map&)> direct;
  // The cache key over the model source and the key properties.
  std::function<std::string(const core::property_map&)> key;
  // Reads the model when needed, then compiles and stores.
  std::function<compiled_model_handle(const plugin_handle&, const core::property_map&,
                                      const blob_cache_context&)>
      compile;
};

// The path shared by the compile operations, which differ only in the callbacks of `variant`. The
// callbacks may refer to the caller's arguments, so they must be used before this returns and not
// be stored.
compiled_model_handle run_compile(plugin_dispatcher& dispatcher, const std::string& device_name,
                                  const core::property_map& properties, bool keep_virtual_keys,
                                  const compile_variant& variant) {
  parsed_device_name parsed = parse_device_name_with_config(device_name, properties, keep_virtual_keys);
  const plugin_handle plugin = dispatcher.get_or_create_plugin(parsed.name);
  const std::shared_ptr<blob_cache_manager> manager =
      dispatcher.resolve_cache_config(plugin, parsed.properties).manager;
  // The manager is tested first because it is null when no cache is configured, and then the
  // plugin is not asked. Alias devices always take the direct route, even when a cache is set and
  // the plugin supports it.
  const bool caching =
      manager != nullptr && plugin.supports_caching() && !dispatcher.is_alias_device(plugin.device_name());
  // Leaves before any key is computed or lock taken, so calls that do not use the cache do not
  // wait for each other here.
  if (!caching) return variant.direct(plugin, parsed.properties);

  blob_cache_context context(manager, variant.model_path);
  // The key has to be in the context before the next steps: the lock is taken on it, and the load
  // and the store use the same context to find the entry.
  context.key = variant.key(build_cache_key_config(&dispatcher, plugin, parsed.properties));
  // Declared at function scope so that the lock is held over lookup, compile and store together. A
  // second call with the same key waits until the first has finished, instead of compiling the
  // same model alongside it. A narrower scope would let both miss the cache and write the same
  // entry.
  std::unique_ptr<host::key_lock_guard> guard;
  host::key_lock_acquire(dispatcher.cache_key_locks(), guard, context.key);
  // The callback refers to locals of this function and runs while the key lock is held, so it must
  // not start another compile that needs the same key.
  return load_blob_or_compile(dispatcher, context, plugin, parsed.properties, variant.device_context,
                              [&]() { return variant.compile(plugin, parsed.properties, context); });
}

}  // namespace

compiled_model_handle compile_and_store_blob(const plugin_dispatcher& dispatcher, const plugin_handle& plugin,
                                             const model_ptr& model, const core::property_map& properties,
                                             const device_context_handle& device_context,
                                             const blob_cache_context& context) {
  // An empty context selects the plain compile. An error thrown here goes straight to the caller,
  // since only the store step below is guarded.
  compiled_model_handle compiled = device_context
                                       ? plugin.compile_model_with_context(model, device_context, properties)
                                       : plugin.compile_model(model, properties);
  // Checked again although run_compile has already done so, because this function can be called by
  // itself: with no manager in the context it only compiles.
  if (context.manager && plugin.supports_caching()) {
    // Stays empty when the plugin does not list the property; the plugin is asked for the value
    // only if it does. This read is outside the try block, so its failure reaches the caller.
    std::string runtime;
    if (plugin_lists_internal_property(&dispatcher, plugin, runtime_properties_key))
      runtime = core::any_as_string(plugin.get_property(runtime_properties_key, {}));
    const blob_write_request request{context, runtime, compiled};
    // Storing is optional, so the two error types caught below do not cost the caller the finished
    // model. An error of another type still passes through, and the compiled model is lost with
    // it.
    try {
      context.manager->write_entry(
          context.key, [&request](std::ostream& stream) { write_compiled_blob(request, stream); });
    } catch (const core::fixed_context_error&) {
      // Some compiled models (an execution graph of the direct route) provide no export: such a
      // model is handed back as compiled and is simply not stored. The cache writes into a
      // temporary file and removes it when the writer fails, so nothing is left for the key.
    } catch (const core::general_error& e) {
      // A cache that cannot store (its folder is a file, lies below one, or cannot be written) is
      // as good as none: the model is handed back as compiled, and the reason is logged.
      log_cache_not_used(e.what());
    }
  }
  return compiled;
}

// Without a cache the plugin receives the path and loads the file itself. With one, the key is
// made from the path, and the model is read only if the compile callback runs, so a usable stored
// blob spares the read. The batching rewrite is not applied here, as there is no model object to
// rewrite.
compiled_model_handle plugin_dispatcher::compile_model(const std::string& model_path,
                                                       const std::string& device_name,
                                                       const core::property_map& properties) {
  compile_variant variant;
  variant.model_path = model_path;
  // The callbacks capture by reference, which holds because run_compile finishes with them before
  // the parameters go out of scope.
  variant.direct = [&](const plugin_handle& plugin, const core::property_map& parsed) {
    return plugin.compile_model_from_file(model_path, parsed);
  };
  variant.key = [&](const core::property_map& key_config) {
    return host::model_path_cache_key(model_path, key_config);
  };
  variant.compile = [&](const plugin_handle& plugin, const core::property_map& parsed,
                        const blob_cache_context& context) {
    const model_ptr model = read_model(model_path, std::string());
    return compile_and_store_blob(*this, plugin, model, parsed, device_context_handle(), context);
  };
  return run_compile(*this, device_name, properties, false, variant);
}

// The plugin is given a model object on both routes, so the text is parsed here even when the
// cache does not apply. The key is made from the text and weights directly, which leaves the
// parsing to the callbacks.
compiled_model_handle plugin_dispatcher::compile_model_from_text(const std::string& model_text,
                                                                 const core::tensor_handle& weights,
                                                                 const std::string& device_name,
                                                                 const core::property_map& properties) {
  compile_variant variant;
  variant.direct = [&](const plugin_handle& plugin, const core::property_map& parsed) {
    return plugin.compile_model(read_model_from_memory(model_text, weights, false), parsed);
  };
  variant.key = [&](const core::property_map& key_config) {
    return host::model_memory_cache_key(model_text, weights, key_config);
  };
  variant.compile = [&](const plugin_handle& plugin, const core::property_map& parsed,
                        const blob_cache_context& context) {
    const model_ptr model = read_model_from_memory(model_text, weights, false);
    return compile_and_store_blob(*this, plugin, model, parsed, device_context_handle(), context);
  };
  return run_compile(*this, device_name, properties, false, variant);
}

namespace {

// The model and context are captured by value, so the returned variant does not depend on the
// arguments staying alive. The dispatcher is captured by reference and must outlive the variant.
compile_variant model_object_variant(const plugin_dispatcher& dispatcher, const model_ptr& model,
                                     const device_context_handle& device_context) {
  compile_variant variant;
  variant.device_context = device_context;
  variant.direct = [model, device_context](const plugin_handle& plugin, const core::property_map& parsed) {
    return device_context ? plugin.compile_model_with_context(model, device_context, parsed)
                          : plugin.compile_model(model, parsed);
  };
  // Callers pass the model after the batching rewrite, so the key describes the model that is
  // really compiled, not the one first handed in.
  variant.key = [model](const core::property_map& key_config) {
    return transformations::model_object_cache_key_by_hash_step(model, key_config);
  };
  variant.compile = [&dispatcher, model, device_context](const plugin_handle& plugin,
                                                         const core::property_map& parsed,
                                                         const blob_cache_context& context) {
    return compile_and_store_blob(dispatcher, plugin, model, parsed, device_context, context);
  };
  return variant;
}

}  // namespace

compiled_model_handle plugin_dispatcher::compile_loaded_model(const model_ptr& model,
                                                              const std::string& device_name,
                                                              const core::property_map& properties) {
  INFERIUM_CHECK(model != nullptr, no_model_text);
  // Local copies, because the rewrite works on the name and map and the compile must go on with
  // its results; the caller's own values stay unchanged.
  std::string name = device_name;
  core::property_map map = properties;
  const model_ptr rewritten = rewrite_device_for_batching(*this, model, name, map);
  // Tested on the name the caller gave, not on the rewritten one. For an alias device the parse
  // then keeps the grouping keys that a plain device would lose.
  const bool keep = is_alias_device(device_name);
  return run_compile(*this, name, map, keep, model_object_variant(*this, rewritten, device_context_handle()));
}

compiled_model_handle plugin_dispatcher::compile_model_with_context(const model_ptr& model,
                                                                    const device_context_handle& context,
                                                                    const core::property_map& properties) {
  // Must come before the context is dereferenced for its device name. An empty context is a
  // general error, a null model a check failure; with both missing, the context is reported.
  if (!context) INFERIUM_THROW(empty_context_text);
  INFERIUM_CHECK(model != nullptr, no_model_text);
  std::string name = context->device_name();
  core::property_map map = properties;
  const model_ptr rewritten = rewrite_device_for_batching(*this, model, name, map);
  const bool keep = is_alias_device(name);
  return run_compile(*this, name, map, keep, model_object_variant(*this, rewritten, context));
}

// Looks up the exact registered name without parsing it: with only "A" registered, "A.1" gives
// false. No plugin is created for the answer. The map is shared, hence the lock.
bool plugin_dispatcher::has_device(const std::string& device_name) const {
  std::lock_guard<std::mutex> lock(global_lock());
  return device_map_.count(device_name) != 0;
}

}  // namespace inferium::dispatcher
