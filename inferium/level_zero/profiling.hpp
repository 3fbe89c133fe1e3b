#pragma once
// Per-layer profiling on the device: a driver-side pool of profiling slots for one compiled graph,
// one slot (query) of it, and the conversion of the driver's per-layer records into the engine's
// profiling records. Every driver call goes through the profiling extension the device state holds.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/level_zero/device_state.hpp"

namespace inferium::level_zero {

class compiled_graph_base;

// The driver's per-layer record: 368 bytes, little-endian.
inline constexpr std::size_t layer_record_size = 368;
using layer_record = std::array<uint8_t, layer_record_size>;

inline constexpr uint32_t profiling_kind_layers = 1;
inline constexpr uint32_t profiling_kind_raw = 4;
inline constexpr uint32_t supported_profiling_data_version = 0x00010000;

// Status written into every profiling record built here (the layer ran).
inline constexpr std::string_view profiling_status_executed = "EXECUTED";
// Exec types by the engine kind that was busy.
inline constexpr std::string_view exec_type_kind_b = "SHAVE";
inline constexpr std::string_view exec_type_kind_a = "DPU";
inline constexpr std::string_view exec_type_kind_c = "DMA";
static_assert(exec_type_kind_b.size() == 5 && exec_type_kind_a.size() == 3 && exec_type_kind_c.size() == 3);

struct profiling_pool {
  std::shared_ptr<level_zero_device_state> state;
  std::shared_ptr<const compiled_graph_base> graph;  // may be empty: the pool then profiles a null graph
  uint32_t slot_count = 1;
  ze_graph_profiling_pool_handle_t handle = nullptr;
};

struct profiling_query {
  std::shared_ptr<level_zero_device_state> state;
  uint32_t slot_index = 0;
  ze_graph_profiling_query_handle_t handle = nullptr;
};

// True only when the driver made a pool; a failure is returned, never thrown.
bool profiling_pool_create(profiling_pool& pool);
void profiling_pool_release(profiling_pool& pool);

void profiling_query_create(profiling_query& query, ze_graph_profiling_pool_handle_t pool_handle);
void profiling_query_release(profiling_query& query);
// Nothing happens when the query or `byte_count` is null.
void profiling_query_get_data(const profiling_query& query, uint32_t kind, uint32_t* byte_count,
                              uint8_t* data);
// Empty when the query handle is null.
std::vector<uint8_t> profiling_query_raw_data(const profiling_query& query);
std::vector<layer_record> profiling_query_layer_records(const profiling_query& query);
void profiling_data_properties(const profiling_query& query,
                               ze_device_profiling_data_properties_t* properties);
// Throws when the query is null or the device's profiling data is not of major version 1.
void check_profiling_data_version(const profiling_query& query);
std::vector<dispatcher::profiling_record> profiling_query_layer_statistics(const profiling_query& query);
std::vector<dispatcher::profiling_record> profiling_records_from_layers(
    const std::vector<layer_record>& records);

}  // namespace inferium::level_zero
