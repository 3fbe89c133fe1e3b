#pragma once
// Names of the device plugin's properties that do not show an option (those that do carry the
// option's key). The dispatcher reads several of them by these same texts.

#include <string_view>

#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::plugin {

inline constexpr std::string_view supported_properties_name = dispatcher::supported_properties_key;
inline constexpr std::string_view available_devices_name = dispatcher::available_devices_key;
inline constexpr std::string_view device_capabilities_name = dispatcher::capabilities_key;
inline constexpr std::string_view optimal_request_count_name = "OPTIMAL_NUMBER_OF_INFER_REQUESTS";
inline constexpr std::string_view metric_triple_name = "RANGE_FOR_ASYNC_INFER_REQUESTS";
inline constexpr std::string_view metric_pair_name = "RANGE_FOR_STREAMS";
inline constexpr std::string_view device_id16_name = "DEVICE_UUID";
inline constexpr std::string_view device_id8_name = "DEVICE_LUID";
inline constexpr std::string_view device_base_name_name = "DEVICE_ARCHITECTURE";
inline constexpr std::string_view device_full_name_name = "FULL_DEVICE_NAME";
inline constexpr std::string_view device_quad_info_name = "DEVICE_PCI_INFO";
inline constexpr std::string_view device_type_rates_name = "DEVICE_GOPS";
inline constexpr std::string_view device_kind_name = "DEVICE_TYPE";
inline constexpr std::string_view plugin_device_name_name = "PLUGIN_DEVICE_TAG";
inline constexpr std::string_view caching_properties_name = dispatcher::caching_properties_key;
inline constexpr std::string_view internal_properties_name = dispatcher::internal_supported_properties_key;
inline constexpr std::string_view device_number_a_name = "DEVICE_ALLOCATED_MEM_SIZE";
inline constexpr std::string_view device_number_b_name = "DEVICE_TOTAL_MEMORY_BYTES";
inline constexpr std::string_view backend_number_name = "DRIVER_VERSION_NUM";
inline constexpr std::string_view backend_name_name = "DEVICE_BACKEND_NAME";

static_assert(supported_properties_name.size() == 20 && available_devices_name.size() == 17);
static_assert(device_capabilities_name.size() == 25 && optimal_request_count_name.size() == 32);
static_assert(metric_triple_name.size() == 30 && metric_pair_name.size() == 17);
static_assert(device_id16_name.size() == 11 && device_id8_name.size() == 11);
static_assert(device_base_name_name.size() == 19 && device_full_name_name.size() == 16);
static_assert(device_quad_info_name.size() == 15 && device_type_rates_name.size() == 11);
static_assert(device_kind_name.size() == 11 && plugin_device_name_name.size() == 17);
static_assert(caching_properties_name.size() == 18 && internal_properties_name.size() == 29);
static_assert(device_number_a_name.size() == 25 && device_number_b_name.size() == 25);
static_assert(backend_number_name.size() == 18);
static_assert(backend_name_name.size() >= 16 && backend_name_name.size() <= 23);

// The plugin's device name, under which the dispatcher's registry lists it.
inline constexpr std::string_view device_plugin_name = dispatcher::accelerator_device_name;
// Put before the device id in the plugin device name when there are several devices.
inline constexpr std::string_view plugin_device_name_prefix = "ACC.";

// The three capability words; the last is the one compiled-blob caching needs.
inline constexpr std::string_view capability_word_a = "FP16";
inline constexpr std::string_view capability_word_b = "INT8";
inline constexpr std::string_view capability_word_c = dispatcher::export_import_capability;
static_assert(capability_word_a.size() == 4 && capability_word_b.size() == 4 &&
              capability_word_c.size() == 13);

}  // namespace inferium::plugin
