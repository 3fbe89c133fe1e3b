#pragma once
// Property keys of the second plugin, its three published property lists, the device
// description record and the answers that come from it alone.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/property_keys.hpp"

namespace inferium::gfx {

namespace keys {
// Read-only keys.
inline constexpr std::string_view supported_properties = dispatcher::supported_properties_key;
inline constexpr std::string_view available_devices = dispatcher::available_devices_key;
inline constexpr std::string_view request_count_span = "ASYNC_INFER_REQUEST_COUNT_SPAN";
inline constexpr std::string_view stream_count_span = "STREAM_COUNT_SPAN";
inline constexpr std::string_view optimal_batch = dispatcher::batch_size_key;
inline constexpr std::string_view batch_limit = "BATCH_SIZE_MAX";
inline constexpr std::string_view description = "DEVICE_ARCH_SUMMARY";
inline constexpr std::string_view full_name = "DEVICE_FULL_NAME";
inline constexpr std::string_view uuid = "DEVICE_UUID";
inline constexpr std::string_view luid = "DEVICE_LUID";
inline constexpr std::string_view device_kind = "DEVICE_KIND";
inline constexpr std::string_view type_rates = "DEVICE_RATE";
inline constexpr std::string_view capabilities = dispatcher::capabilities_key;
inline constexpr std::string_view memory_capacity = "GFX_TOTAL_DEVICE_MEM_SIZE";
inline constexpr std::string_view version = "GFX_MICROARCH_VER";
inline constexpr std::string_view code32 = "GFX_COMPUTE_UNITS_OF_CHIP";
inline constexpr std::string_view memory_statistics = "GFX_MEMORY_STATISTICS";
// Read-write keys.
inline constexpr std::string_view profiling = "PROFILE_ON";
inline constexpr std::string_view infer_priority = "INFER_PRIORITY";
inline constexpr std::string_view host_task_priority = "GFX_HOST_TASK_PRIORITY";
inline constexpr std::string_view queue_priority = "GFX_QUEUE_PRIORITY";
inline constexpr std::string_view queue_throttle = "GFX_QUEUE_THROTTLE";
inline constexpr std::string_view loop_unrolling = "GFX_ENABLE_LOOP_UNROLL_STEPS";
inline constexpr std::string_view winograd_off = "GFX_DISABLE_WINOGRAD_CONV";
inline constexpr std::string_view precision_hint = "EXECUTION_PRECISION_HINT_FOR_OPS";
inline constexpr std::string_view cache_dir = dispatcher::cache_dir_key;
inline constexpr std::string_view cache_mode = "CACHE_MODE";
inline constexpr std::string_view performance_mode = dispatcher::performance_mode_key;
inline constexpr std::string_view request_count_hint = "HINT_REQUEST_NUMBER";
inline constexpr std::string_view execution_mode = "EXECUTION_MODE_FOR_HINT";
inline constexpr std::string_view concurrency = "NUM_STREAMS";
inline constexpr std::string_view inference_profiling = "PROFILING_OF_INFERENCE_ENABLE";
inline constexpr std::string_view quant_group_size = "DYNAMIC_QUANT_GROUP_SIZE";
inline constexpr std::string_view kv_cache_precision = "KV_CACHE_PRECISION";
inline constexpr std::string_view device_id = dispatcher::device_id_key;
inline constexpr std::string_view distribution_policy = "MODEL_DISTRIBUTION_POLICY_SETUP";
inline constexpr std::string_view activation_scale = "ACTIVATIONS_SCALE_FACTOR";
inline constexpr std::string_view compute_type = "COMPUTE_TYPE";
// Internal keys.
inline constexpr std::string_view caching_properties = dispatcher::caching_properties_key;
inline constexpr std::string_view internal_properties = dispatcher::internal_supported_properties_key;
inline constexpr std::string_view device_index = dispatcher::internal_device_index_key;
inline constexpr std::string_view device_binds = "GFX_RUNTIME_DEVICE_BINDS";
inline constexpr std::string_view configuration_text = dispatcher::runtime_properties_key;
inline constexpr std::string_view compatibility = dispatcher::runtime_properties_check_key;
inline constexpr std::string_view query_ratio = "QUERY_MODEL_RATIO";
inline constexpr std::string_view context_share = "GFX_CONTEXT_SHARE";
// Other keys.
inline constexpr std::string_view runtime_version = "GFX_DRIVER_VER";
inline constexpr std::string_view description_file = "CONFIG_FILE";
inline constexpr std::string_view model = "GFX_MODEL";
inline constexpr std::string_view memory_limit = "AVAILABLE_DEVICE_MEM_SIZE";
}  // namespace keys

std::vector<core::property_name_entry> supported_property_list();
std::vector<core::property_name_entry> caching_property_list();
std::vector<core::property_name_entry> internal_property_list();

// The description of one device as its device object gives it.
struct device_info_record {
  std::uint32_t code32 = 0;
  std::uint32_t word = 0;
  std::array<std::uint64_t, 6> words64{};  // the third is the memory capacity in bytes
  std::array<std::uint8_t, 16> flags16{};
  std::vector<std::uint64_t> values;
  std::uint32_t hex_id = 0;
  std::string name;
  std::string runtime_text;
  std::int32_t device_type = 0;
  std::uint16_t version_major = 0;
  std::uint8_t version_minor = 0;
  std::uint8_t version_patch = 0;
  std::uint32_t unnamed_a[3] = {0, 0, 0};
  std::uint32_t factor_a = 0;
  std::uint32_t factor_b = 0;
  std::uint32_t unnamed_b[2] = {0, 0};
  std::int32_t parallel_units = 0;
  std::array<std::uint8_t, 16> id16{};
  std::uint64_t size64 = 0;

  std::uint64_t memory_capacity() const { return words64[2]; }
};

inline device_info_record device_info_record_copy(const device_info_record& record) { return record; }

std::vector<std::string> device_capability_list(const device_info_record& info);
// The name up to the last occurrence of the word (and a blank before it); the name itself when
// the word does not occur.
std::string cut_name_before_word(const std::string& name, const std::string& word, bool case_sensitive);

inline constexpr std::string_view version_unknown_text = "unknown";
inline constexpr char version_separator = '.';
std::string device_version_text(const device_info_record& info);
std::string device_description_text(const device_info_record& info);
std::string device_full_name(const device_info_record& info);
// The number of streams a device offers: parallel_units, except that 1 gives 2.
std::uint32_t device_stream_count(const device_info_record& info);

// Searches the supported, internal and caching lists as one sequence: the first entry with the
// name tells whether it is other than read-write. A name in none of them is a check failure.
bool require_supported_property(std::string_view name);

// The answers that come from the device description alone: memory capacity, device kind, code32,
// version, id16, size64, full name, capability list, request-count span and stream-count span.
// Empty for any other name.
core::any_value device_info_property(std::string_view name, const device_info_record& info);

}  // namespace inferium::gfx
