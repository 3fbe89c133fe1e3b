/*
 * Builds the starting configuration of a device, merges a caller's properties into it and reads
 * typed values back. The defaults decide more than values: each key they fill becomes one that
 * has() reports, and that is what lets a caller replace it later. So the defaults go in first and
 * the caller's map second; a configuration without them would take internal properties only.
 */
#include "inferium/gfx/gfx_options.hpp"

#include "inferium/core/errors.hpp"

namespace inferium::gfx {

device_config default_device_config() {
  device_config config;
  core::property_map d;
  d[std::string(keys::profiling)] = core::make_any_value(false);
  d[std::string(keys::infer_priority)] = core::any_value("MEDIUM");
  d[std::string(keys::host_task_priority)] = core::any_value("MEDIUM");
  d[std::string(keys::queue_priority)] = core::any_value("MEDIUM");
  d[std::string(keys::queue_throttle)] = core::any_value("MEDIUM");
  d[std::string(keys::loop_unrolling)] = core::make_any_value(std::int32_t{16});
  d[std::string(keys::winograd_off)] = core::make_any_value(false);
  d[std::string(keys::precision_hint)] = core::any_value("f16");
  d[std::string(keys::cache_dir)] = core::any_value("");
  d[std::string(keys::cache_mode)] = core::any_value("OPTIMIZE_SPEED");
  d[std::string(keys::performance_mode)] = core::any_value("LOW_LAG");
  // The braces fix the held type as well as the value: a plain 0 would be held as an int, not as
  // std::uint32_t.
  d[std::string(keys::request_count_hint)] = core::make_any_value(std::uint32_t{0});
  d[std::string(keys::execution_mode)] = core::any_value("PERFORMANCE");
  d[options::stream_count] = core::make_any_value(std::int32_t{1});
  d[std::string(keys::inference_profiling)] = core::make_any_value(false);
  d[std::string(keys::quant_group_size)] = core::make_any_value(std::uint64_t{0});
  d[std::string(keys::kv_cache_precision)] = core::any_value("f16");
  d[std::string(keys::device_id)] = core::any_value("0");
  d[std::string(keys::distribution_policy)] = core::any_value("");
  d[std::string(keys::activation_scale)] = core::make_any_value(-1.0f);
  d[std::string(keys::compute_type)] = core::any_value("f32");
  d[std::string(keys::device_binds)] = core::any_value("");
  // The second option has the value 1, the mode in which the blob holds the whole model.
  d[options::blob_mode] = make_two_state_value(two_state_option::second);
  d[options::weights_path] = core::any_value("");
  d[options::shared_executor] = core::make_any_value(false);
  d[options::pin_stream_threads] = core::make_any_value(false);
  d[options::hint_code] = core::make_any_value(std::int32_t{1});
  d[options::description_file] = core::any_value("");
  d[options::query_ratio] = core::make_any_value(1.0f);
  d[options::partial_build] = core::make_any_value(false);
  d[options::optimize_data] = core::make_any_value(false);
  d[options::dynamic_shapes] = core::make_any_value(false);
  d[options::inner_dynamic] = core::make_any_value(false);
  d[options::shape_alignment] = core::make_any_value(std::int32_t{8});
  config.set_from_map(d);
  return config;
}

// Options and internal properties end up in different maps. get() and the getters below look only
// among the options, so an internal property has to be read through user_properties(). A key found
// in both places counts as an option.
void device_config_set_user_properties(device_config& config, const core::property_map& properties) {
  // Check every key first, so that a refused map changes nothing.
  const auto internal = internal_property_list();
  for (const auto& [key, value] : properties) {
    if (config.has(key)) continue;
    bool known = false;
    for (const auto& e : internal) known = known || e.name == key;
    INFERIUM_CHECK(known, "The device GFX does not take the property ", key);
  }
  // No key can be refused in this pass. Replacing the value of a known key adds no option, so
  // has() answers here as it did in the first pass.
  for (const auto& [key, value] : properties) {
    if (config.has(key)) {
      config.options()[key] = value;
    } else {
      config.user_properties()[key] = value;
    }
  }
}

// A second call replaces the three words of the first, and other words stay. The unit count is
// widened because every word is 64 bits.
void device_config_take_device_info(device_config& config, const device_info_record& info) {
  config.words()["memory_capacity"] = info.memory_capacity();
  config.words()["parallel_units"] = static_cast<std::uint64_t>(info.parallel_units);
  config.words()["code32"] = info.code32;
}

// There is no fallback to false: a key that was never set is a check failure raised by get(). The
// two getters below behave the same way.
bool device_config_get_bool(const device_config& config, const char* key) {
  return core::any_as_bool(config.get(key));
}

std::int32_t device_config_get_int32_value(const device_config& config, const char* key) {
  return any_as_int32(config.get(key));
}

float device_config_get_float(const device_config& config, const char* key) {
  return any_as_word32_c(config.get(key));
}

}  // namespace inferium::gfx
