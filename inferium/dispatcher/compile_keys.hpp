#pragma once
// Fixed texts of compiling through the dispatcher: the keys the compiled-blob cache and the
// batching rewrite exchange with plugins, and the device-name prefixes of the rewrite. They are
// distinct from the other keys of the same length.

#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::dispatcher {

// Given to an import from the cache: the compiled model comes from a stored blob.
inline constexpr char loaded_from_cache_key[] = "LOADED_FROM_CACHE";
// The weights file beside a model file, for plugins that list it.
inline constexpr char weights_path_key[] = "WEIGHTS_PATH";
// A plugin's text describing what its compiled models depend on at run time.
inline constexpr char runtime_properties_key[] = "COMPILED_MODEL_RUNTIME_PROPERTIES";
// Asked with {runtime properties: stored text}: whether a blob with that text can be imported.
inline constexpr char runtime_properties_check_key[] = "COMPILED_MODEL_RUNTIME_PROPERTIES_SUPPORTED";
// Listed internally by plugins that import blobs read through a memory map.
inline constexpr char memory_mapped_caching_capability[] = "CACHING_WITH_MMAP";
// The extension of model description files, whose weights file lies beside them as ".bin".
inline constexpr char model_description_extension[] = ".xml";
inline constexpr char weights_file_extension[] = ".bin";

// Batching.
inline constexpr char batch_size_key[] = "BATCH_SIZE_OPTIMAL";
inline constexpr char batching_opt_out_key[] = "GROUPING_OPT_OUT_REQUEST";
inline constexpr const char* batching_permission_key = grouping_permission_key;
// The batching device over a device list, and a virtual device over the batching device and then
// a real device.
inline constexpr char batch_device_prefix[] = "BATCH:";
inline constexpr char batch_hetero_prefix[] = "HETERO:BATCH,";

static_assert(text_length(loaded_from_cache_key) == 17);
static_assert(text_length(weights_path_key) == 12);
static_assert(text_length(runtime_properties_key) == 33);
static_assert(text_length(runtime_properties_check_key) == 43);
static_assert(text_length(model_description_extension) == 4);
static_assert(text_length(batch_size_key) == 18);
static_assert(text_length(batching_opt_out_key) == 24);
static_assert(text_length(batch_device_prefix) == 6 && text_length(batch_hetero_prefix) == 13);

}  // namespace inferium::dispatcher
