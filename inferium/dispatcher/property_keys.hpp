#pragma once
// Fixed texts shared by the dispatcher and the plugins: property keys, device-name texts, the
// plugins-file vocabulary and library entry points. Keys of one length but different roles are
// distinct texts; the plugins answer and read exactly these.

#include <cstddef>

namespace inferium::dispatcher {

template <std::size_t N>
constexpr std::size_t text_length(const char (&)[N]) {
  return N - 1;
}

// Device names.
inline constexpr char virtual_auto_name[] = "AUTO";
inline constexpr char virtual_multi_name[] = "MULTI";
inline constexpr char virtual_hetero_name[] = "HETERO";
inline constexpr char virtual_batch_name[] = "BATCH";
inline constexpr char device_properties_key[] = "DEVICE_PROPERTIES";
// Between "DEVICE_PROPERTIES" and a device name in a flat per-device key.
inline constexpr char device_properties_separator = '/';
inline constexpr char device_list_separator = ':';
inline constexpr char accelerator_device_name[] = "ACC";
inline constexpr char graphics_device_name[] = "GFX";
// An old spelling that callers may still use, and the device it stands for.
inline constexpr char legacy_device_name[] = "OLD_ACCEL_NAME";
inline constexpr char legacy_device_target[] = "ACCX";
// Stripped from the front of a requested device name.
inline constexpr char device_name_prefix = '@';

// Properties of devices and of the dispatcher.
inline constexpr char device_id_key[] = "DEVICE_NO";
inline constexpr char device_priorities_key[] = "VIRTUAL_DEVICE_ORDERING";
inline constexpr char grouping_permission_key[] = "GROUPING_PERMISSION";
inline constexpr char grouping_wait_time_key[] = "GROUPING_WAIT_TIME";
inline constexpr char cache_dir_key[] = "CACHE_DIR";
inline constexpr char executor_switch_key[] = "SHUTDOWN_TASK_POOLS";
inline constexpr char memory_mapping_key[] = "USE_FILEMAP";
inline constexpr char supported_properties_key[] = "PROPERTIES_SUPPORTED";
inline constexpr char internal_supported_properties_key[] = "PROPERTIES_SUPPORTED_INTERNAL";
inline constexpr char available_devices_key[] = "DEVICES_AVAILABLE";
inline constexpr char capabilities_key[] = "DEVICE_CAPABILITY_SUMMARY";
// The capability that compiled-blob caching needs: compiled models can be exported and imported.
inline constexpr char export_import_capability[] = "EXPORT_IMPORT";
inline constexpr char caching_properties_key[] = "PROPERTIES_CACHING";
inline constexpr char internal_device_index_key[] = "INTERNAL_DEV_IDX";
inline constexpr char performance_mode_key[] = "PERFORMANCE_GOAL";
// Readable name of a device, answered by every built-in plugin.
inline constexpr char device_title_key[] = "DEVICE_TITLE";

// Names of the three values of the performance mode.
inline constexpr char mode_low_lag_name[] = "LOW_LAG";
inline constexpr char mode_high_yield_name[] = "HIGH_YIELD";
inline constexpr char mode_combined_yield_name[] = "COMBINED_DEVICE_YIELD";

// Reserved keys of plugin descriptions.
inline constexpr char alias_key[] = "ALSO_REGISTERED_AS_DEVICE";
inline constexpr char fallback_key[] = "DEVICE_TAKING_OVER_ON_ERRORS";
inline constexpr char internal_name_key[] = "REAL_PLUGIN_REGISTERED_UNDER_NAME";
inline constexpr char priority_key[] = "PRIORITY_AMONG_ALIAS_MEMBERS";
inline constexpr char alias_members_key[] = "ALIASED_DEVICES";
inline constexpr char alias_priorities_key[] = "ALIAS_MEMBER_PRIORITIES";
// The fallback order of an alias description is read back as the device priorities of its plugin.
inline constexpr const char* device_order_key = device_priorities_key;
inline constexpr char internal_name_suffix[] = "_REAL_PLUGIN";
inline constexpr char priority_separator = ':';

// Plugins file.
inline constexpr char plugins_list_element[] = "plugins";
inline constexpr char plugin_element[] = "plugin";
inline constexpr char name_attribute[] = "name";
inline constexpr char location_attribute[] = "location";
inline constexpr char properties_element[] = "properties";
inline constexpr char property_element[] = "property";
inline constexpr char key_attribute[] = "key";
inline constexpr char value_attribute[] = "value";
inline constexpr char extensions_element[] = "extensions";
inline constexpr char extension_element[] = "extension";

// Entry points of plugin and extension libraries.
inline constexpr char plugin_entry_point[] = "inferium_create_plugin";
inline constexpr char extension_entry_point[] = "inferium_create_extensions";

static_assert(text_length(device_properties_key) == 17);
static_assert(text_length(legacy_device_name) == 14 && text_length(legacy_device_target) == 4);
static_assert(text_length(accelerator_device_name) == 3 && text_length(graphics_device_name) == 3);
static_assert(text_length(device_id_key) == 9 && text_length(cache_dir_key) == 9);
static_assert(text_length(device_priorities_key) == 23 && text_length(alias_priorities_key) == 23);
static_assert(text_length(grouping_permission_key) == 19 && text_length(executor_switch_key) == 19);
static_assert(text_length(grouping_wait_time_key) == 18 && text_length(caching_properties_key) == 18);
static_assert(text_length(memory_mapping_key) == 11);
static_assert(text_length(supported_properties_key) == 20);
static_assert(text_length(internal_supported_properties_key) == 29);
static_assert(text_length(available_devices_key) == 17);
static_assert(text_length(capabilities_key) == 25 && text_length(alias_key) == 25);
static_assert(text_length(internal_device_index_key) == 16 && text_length(performance_mode_key) == 16);
static_assert(text_length(mode_low_lag_name) == 7 && text_length(mode_high_yield_name) == 10 &&
              text_length(mode_combined_yield_name) == 21);
static_assert(text_length(fallback_key) == 28 && text_length(priority_key) == 28);
static_assert(text_length(internal_name_key) == 33);
static_assert(text_length(alias_members_key) == 15);
static_assert(text_length(internal_name_suffix) == 12);

}  // namespace inferium::dispatcher
