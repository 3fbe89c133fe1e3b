/*
 * Fetches timing data from the driver and turns its fixed-layout layer records into the engine's
 * profiling records. A pool comes first; its handle is passed in to open a query, and the reads
 * then go through that query. Per-layer statistics check the data version, ask for the byte count,
 * fill a buffer of that size and decode it at fixed offsets. Pool creation reports failure as
 * false, while the query functions raise errors through the check macros. Both release functions
 * ignore the driver's result and leave the object empty, so a second release does nothing more.
 */
#include "inferium/level_zero/profiling.hpp"

#include <cstring>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/graph_extension_wrapper.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

// Only the extension itself is tested here. A single entry point in the table can still be null,
// so callers check the one they need before calling it.
const ze_graph_profiling_dditable_ext_t& profiling_entries(const level_zero_device_state& state) {
  INFERIUM_CHECK(state.profiling_extension != nullptr, "the device state holds no profiling extension");
  return state.profiling_extension->entries;
}

// Bytes are assembled least significant first, whatever the host's byte order: 0x10, 0x27 and six
// zeros give 0x2710, which is 10000. The indexing is unchecked, so the offset must not exceed 360.
uint64_t read_u64(const layer_record& record, std::size_t offset) {
  uint64_t value = 0;
  // The byte is widened before the shift, since an int could not be shifted by up to 56 bits.
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(record[offset + i]) << (8 * i);
  return value;
}

// The text at `offset`, ending at its NUL or at the end of its field, whichever comes first: a
// driver that fills the whole field never makes this read past it.
std::string bounded_text(const layer_record& record, std::size_t offset, std::size_t field_size) {
  const char* begin = reinterpret_cast<const char*>(record.data() + offset);
  const void* nul = std::memchr(begin, 0, field_size);
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : field_size;
  return std::string(begin, length);
}

// Byte positions within one record: the name fills 0 to 255, the type 256 to 319 and the duration
// 320 to 327. The last counter starts at 360 and ends exactly at layer_record_size, so offsets and
// record size must change together.
constexpr std::size_t name_offset = 0, name_size = 256;
constexpr std::size_t type_offset = 256, type_size = 64;
constexpr std::size_t duration_offset = 320, busy_a_offset = 344, busy_b_offset = 352, busy_c_offset = 360;

}  // namespace

bool profiling_pool_create(profiling_pool& pool) {
  if (!pool.state || !pool.state->profiling_extension) return false;
  const auto create = pool.state->profiling_extension->entries.pfnProfilingPoolCreate;
  if (create == nullptr) return false;
  const ze_graph_handle_t graph = pool.graph ? pool.graph->handle : nullptr;
  const ze_result_t result = create(graph, pool.slot_count, &pool.handle);
  // Success with a null handle still counts as failure, because profiling_pool_release takes a
  // null handle to mean there is nothing to destroy.
  return result == ZE_RESULT_SUCCESS && pool.handle != nullptr;
}

void profiling_pool_release(profiling_pool& pool) {
  if (pool.handle != nullptr && pool.state && pool.state->profiling_extension) {
    // The destroy call comes before the resets below: its entry point is reached through
    // pool.state, and the graph stays held until the pool is gone.
    const auto destroy = pool.state->profiling_extension->entries.pfnProfilingPoolDestroy;
    if (destroy != nullptr) static_cast<void>(destroy(pool.handle));
  }
  pool.handle = nullptr;
  pool.graph.reset();
  pool.state.reset();
}

// The query keeps its slot index and its own handle but no reference to the pool, so nothing here
// keeps the pool alive.
void profiling_query_create(profiling_query& query, ze_graph_profiling_pool_handle_t pool_handle) {
  INFERIUM_CHECK(query.state != nullptr, "a profiling query needs a device state");
  const auto& entries = profiling_entries(*query.state);
  INFERIUM_CHECK(entries.pfnProfilingQueryCreate != nullptr, "the driver has no profiling query entry point");
  INFERIUM_ZE_CHECK("pfnProfilingQueryCreate",
                    entries.pfnProfilingQueryCreate(pool_handle, query.slot_index, &query.handle));
}

void profiling_query_release(profiling_query& query) {
  if (query.handle != nullptr && query.state && query.state->profiling_extension) {
    const auto destroy = query.state->profiling_extension->entries.pfnProfilingQueryDestroy;
    if (destroy != nullptr) static_cast<void>(destroy(query.handle));
  }
  query.handle = nullptr;
  query.state.reset();
}

void profiling_query_get_data(const profiling_query& query, uint32_t kind, uint32_t* byte_count,
                              uint8_t* data) {
  // A released query has neither handle nor state, so this return must come before the state is
  // dereferenced. The caller's count is left untouched, which is why callers start it at zero.
  if (query.handle == nullptr || byte_count == nullptr) return;
  const auto& entries = profiling_entries(*query.state);
  INFERIUM_CHECK(entries.pfnProfilingQueryGetData != nullptr, "the driver has no profiling data entry point");
  INFERIUM_ZE_CHECK("pfnProfilingQueryGetData",
                    entries.pfnProfilingQueryGetData(
                        query.handle, static_cast<ze_graph_profiling_type_t>(kind), byte_count, data));
}

// The first call passes no buffer and only learns the size; the second fills the vector. With a
// null handle both calls return early and the count stays 0.
std::vector<uint8_t> profiling_query_raw_data(const profiling_query& query) {
  uint32_t count = 0;
  profiling_query_get_data(query, profiling_kind_raw, &count, nullptr);
  std::vector<uint8_t> bytes(count, 0);
  uint32_t filled = count;
  profiling_query_get_data(query, profiling_kind_raw, &filled, bytes.empty() ? nullptr : bytes.data());
  INFERIUM_CHECK(filled <= count, "the driver reported ", filled, " raw profiling bytes after announcing ",
                 count);
  return bytes;
}

std::vector<layer_record> profiling_query_layer_records(const profiling_query& query) {
  uint32_t count = 0;
  profiling_query_get_data(query, profiling_kind_layers, &count, nullptr);
  // A count of 736 gives two records, while 700 would leave a partial one and fails the check.
  INFERIUM_CHECK(count % layer_record_size == 0, "the driver reported ", count,
                 " bytes of per-layer profiling records, not a whole number of records");
  std::vector<layer_record> records(count / layer_record_size, layer_record{});
  uint32_t filled = count;
  // The vector's elements are contiguous, so the first record's data pointer serves as the buffer
  // for all of them.
  profiling_query_get_data(query, profiling_kind_layers, &filled,
                           records.empty() ? nullptr : records.front().data());
  INFERIUM_CHECK(filled <= count, "the driver reported ", filled, " profiling bytes after announcing ",
                 count);
  return records;
}

void profiling_data_properties(const profiling_query& query,
                               ze_device_profiling_data_properties_t* properties) {
  if (query.handle == nullptr || properties == nullptr) return;
  const auto& entries = profiling_entries(*query.state);
  INFERIUM_CHECK(entries.pfnDeviceGetProfilingDataProperties != nullptr,
                 "the driver has no profiling data properties entry point");
  INFERIUM_ZE_CHECK("pfnDeviceGetProfilingDataProperties",
                    entries.pfnDeviceGetProfilingDataProperties(query.state->device, properties));
}

void check_profiling_data_version(const profiling_query& query) {
  // Tested first because profiling_data_properties returns silently on a null handle, which would
  // leave the version at zero and report a misleading mismatch.
  if (query.handle == nullptr) INFERIUM_THROW("profiling data was asked for, but no profiling query exists");
  ze_device_profiling_data_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_PROFILING_DATA_EXT_PROPERTIES;
  properties.pNext = nullptr;
  profiling_data_properties(query, &properties);
  // Only the major part is compared, so a device with another minor version passes.
  if (version_major(properties.extensionVersion) != 1) {
    INFERIUM_THROW("unsupported profiling data: ", "the back-end reads version ",
                   version_text(supported_profiling_data_version), " but the device writes version ",
                   version_text(properties.extensionVersion));
  }
}

std::vector<dispatcher::profiling_record> profiling_query_layer_statistics(const profiling_query& query) {
  // The version check precedes the read because the decoding relies on fixed offsets.
  check_profiling_data_version(query);
  std::vector<layer_record> records = profiling_query_layer_records(query);
  std::vector<dispatcher::profiling_record> result = profiling_records_from_layers(records);
  records.clear();
  records.shrink_to_fit();
  return result;
}

std::vector<dispatcher::profiling_record> profiling_records_from_layers(
    const std::vector<layer_record>& records) {
  std::vector<dispatcher::profiling_record> result;
  result.reserve(records.size());
  for (const layer_record& record : records) {
    const uint64_t busy_a = read_u64(record, busy_a_offset);
    const uint64_t busy_b = read_u64(record, busy_b_offset);
    const uint64_t busy_c = read_u64(record, busy_c_offset);
    dispatcher::profiling_record out;
    out.status = std::string(profiling_status_executed);
    out.real_time_us = static_cast<int64_t>(read_u64(record, duration_offset)) / 1000;
    // The counters are summed before the division, so small parts are not lost one by one: 600,
    // 600 and 0 give 1200 / 1000 = 1, not 0.
    out.cpu_time_us = static_cast<int64_t>(busy_b + busy_c + busy_a) / 1000;
    out.node_name = bounded_text(record, name_offset, name_size);
    // Counter b takes precedence over a, so a layer with both non-zero is reported as kind b. Kind
    // c is the fallback, even when all three counters are zero.
    out.exec_type = std::string(busy_b != 0   ? exec_type_kind_b
                                : busy_a != 0 ? exec_type_kind_a
                                              : exec_type_kind_c);
    out.node_type = bounded_text(record, type_offset, type_size);
    result.push_back(std::move(out));
  }
  return result;
}

}  // namespace inferium::level_zero
