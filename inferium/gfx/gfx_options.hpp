#pragma once
// The options of the second plugin's per-device configuration: their keys, the defaults of a new
// configuration and the setter that takes a caller's property map.

#include <cstdint>
#include <string>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/gfx/gfx_values.hpp"
#include "inferium/gfx/property_answers.hpp"

namespace inferium::gfx {

namespace options {
// Execution streams of a compiled model (also the concurrency of the batch limit).
inline constexpr const char* stream_count = "NUM_STREAMS";
// 1: a blob holds the whole model; 0: the blob refers to the weights file under the path option.
inline constexpr const char* blob_mode = "GFX_BLOB_MODE";
inline constexpr const char* weights_path = dispatcher::weights_path_key;
inline constexpr const char* shared_executor = "GFX_SHARED_TASK_EXECUTOR";
inline constexpr const char* pin_stream_threads = "GFX_PIN_STREAM_THREADS";
// 1 asks for low latency; any other value for throughput.
inline constexpr const char* hint_code = "GFX_PERFORMANCE_HINT_CODE";
inline constexpr const char* description_file = "CONFIG_FILE";
inline constexpr const char* query_ratio = "QUERY_MODEL_RATIO";
inline constexpr const char* profiling = "PROFILE_ON";
inline constexpr const char* partial_build = "GFX_PARTIAL_BUILD";
inline constexpr const char* optimize_data = "GFX_OPTIMIZE_DATA";
inline constexpr const char* dynamic_shapes = "GFX_ALLOW_DYNAMIC_SHAPES";
inline constexpr const char* inner_dynamic = "GFX_ALLOW_INNER_DYNAMIC";
inline constexpr const char* shape_alignment = "GFX_SHAPE_ALIGNMENT";
}  // namespace options

// The model's runtime attribute that names its weights file.
inline constexpr const char* weights_path_attribute = "__weights_path";
static_assert(std::char_traits<char>::length(weights_path_attribute) == 14);
static_assert(std::char_traits<char>::length(dispatcher::weights_path_key) == 12);

// A configuration holding the default of every read-write property and option.
device_config default_device_config();

// Sets every entry of the caller's map: a key the configuration knows replaces its value; an
// internal property is kept among the user properties; any other key is a check failure naming it.
void device_config_set_user_properties(device_config& config, const core::property_map& properties);
// The configuration takes over a device's description (kept as the device's words).
void device_config_take_device_info(device_config& config, const device_info_record& info);

bool device_config_get_bool(const device_config& config, const char* key);
std::int32_t device_config_get_int32_value(const device_config& config, const char* key);
float device_config_get_float(const device_config& config, const char* key);

}  // namespace inferium::gfx
