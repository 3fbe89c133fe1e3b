// Dispatch tables of the driver extensions the host driver offers: the graph extension (its graph
// entries come from the host driver's graph support, its memory query and profiling-data version
// from here, and the entries the host does not offer refuse), the command-queue extension, which
// sets workload types, and the profiling extension, whose pools and queries record no data.

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;

// A profiling pool: the graph it profiles and which of its query slots are taken.
struct _ze_graph_profiling_pool_handle_t {
  ze_graph_handle_t graph;
  std::vector<bool> slots;
};
// A profiling query: its pool and the slot it holds.
struct _ze_graph_profiling_query_handle_t {
  ze_graph_profiling_pool_handle_t pool;
  uint32_t index;
};

namespace {

// A refusal of the type of one entry: every slot that the host driver does not offer holds a
// function of its own entry's type, so that a call through the entry's type is well defined.
template <typename Entry>
struct refusal;
template <typename... Arguments>
struct refusal<ze_result_t(ZE_APICALL*)(Arguments...)> {
  static ze_result_t ZE_APICALL entry(Arguments...) { return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE; }
};

// The table keeps its entries under one pointer type; callers convert back to the entry's type.
template <typename Entry>
ze_graph_ext_entry_t refusing_slot() {
  // Through the generic function type, which converts to and from every function type quietly.
  return reinterpret_cast<ze_graph_ext_entry_t>(reinterpret_cast<void (*)(void)>(&refusal<Entry>::entry));
}

// An entry the host driver offers, kept under the table's pointer type.
template <typename Entry>
ze_graph_ext_entry_t slot_of(Entry entry) {
  return reinterpret_cast<ze_graph_ext_entry_t>(reinterpret_cast<void (*)(void)>(entry));
}

// The two older argument-property queries are not offered and their records are not declared
// here; only the shape of the entries matters: graph, argument index, record.
struct argument_properties_record;
struct argument_properties_2_record;
using get_argument_properties_entry = ze_result_t(ZE_APICALL*)(ze_graph_handle_t, uint32_t,
                                                               argument_properties_record*);
using get_argument_properties_2_entry = ze_result_t(ZE_APICALL*)(ze_graph_handle_t, uint32_t,
                                                                 argument_properties_2_record*);

// Defaults of three graph entries: the host driver's graph entries replace them when the table is
// made (fill_graph_entries). Without that, graph work is refused and the build log is empty.
ze_result_t ZE_APICALL append_graph_initialize(ze_command_list_handle_t, ze_graph_handle_t, ze_event_handle_t,
                                               uint32_t, ze_event_handle_t*) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}

ze_result_t ZE_APICALL append_graph_execute(ze_command_list_handle_t, ze_graph_handle_t,
                                            ze_graph_profiling_query_handle_t, ze_event_handle_t, uint32_t,
                                            ze_event_handle_t*) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}

ze_result_t ZE_APICALL build_log_get_string(ze_graph_handle_t, uint32_t* pSize, char* pBuildLog) {
  if (pSize == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (pBuildLog != nullptr && *pSize > 0) pBuildLog[0] = '\0';
  *pSize = 0;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL set_workload_type(ze_command_queue_handle_t queue,
                                         ze_command_queue_workload_type_t type) {
  ZE_HOST_ENTRY("pfnSetWorkloadType");
  if (queue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (type != ZE_WORKLOAD_TYPE_DEFAULT && type != ZE_WORKLOAD_TYPE_BACKGROUND) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  queue->workload_type.store(type);
  return ZE_RESULT_SUCCESS;
}

// Profiling pools hold a number of query slots for one graph; a query takes one slot. The host
// driver records no per-layer timings, so every query reports no data of either kind.
std::mutex& profiling_lock() {
  static std::mutex lock;
  return lock;
}
std::set<ze_graph_profiling_pool_handle_t>& live_profiling_pools() {
  static auto* pools = new std::set<ze_graph_profiling_pool_handle_t>;
  return *pools;
}
std::set<ze_graph_profiling_query_handle_t>& live_profiling_queries() {
  static auto* queries = new std::set<ze_graph_profiling_query_handle_t>;
  return *queries;
}

bool profiling_query_is_live(ze_graph_profiling_query_handle_t query) {
  std::lock_guard<std::mutex> guard(profiling_lock());
  return query != nullptr && live_profiling_queries().count(query) != 0;
}

ze_result_t ZE_APICALL profiling_pool_create(ze_graph_handle_t graph, uint32_t count,
                                             ze_graph_profiling_pool_handle_t* pool) {
  ZE_HOST_ENTRY("pfnProfilingPoolCreate");
  if (!graph_handle_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pool == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (count == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  auto* made = new _ze_graph_profiling_pool_handle_t{graph, std::vector<bool>(count, false)};
  std::lock_guard<std::mutex> guard(profiling_lock());
  live_profiling_pools().insert(made);
  *pool = made;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_pool_destroy(ze_graph_profiling_pool_handle_t pool) {
  ZE_HOST_ENTRY("pfnProfilingPoolDestroy");
  std::lock_guard<std::mutex> guard(profiling_lock());
  if (pool == nullptr || live_profiling_pools().erase(pool) == 0) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // The pool's queries end with it: their handles are refused from now on.
  auto& queries = live_profiling_queries();
  for (auto it = queries.begin(); it != queries.end();) {
    if ((*it)->pool == pool) {
      delete *it;
      it = queries.erase(it);
    } else {
      ++it;
    }
  }
  delete pool;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_query_create(ze_graph_profiling_pool_handle_t pool, uint32_t index,
                                              ze_graph_profiling_query_handle_t* query) {
  ZE_HOST_ENTRY("pfnProfilingQueryCreate");
  std::lock_guard<std::mutex> guard(profiling_lock());
  if (pool == nullptr || live_profiling_pools().count(pool) == 0) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (query == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (index >= pool->slots.size() || pool->slots[index]) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  pool->slots[index] = true;
  auto* made = new _ze_graph_profiling_query_handle_t{pool, index};
  live_profiling_queries().insert(made);
  *query = made;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_query_destroy(ze_graph_profiling_query_handle_t query) {
  ZE_HOST_ENTRY("pfnProfilingQueryDestroy");
  std::lock_guard<std::mutex> guard(profiling_lock());
  if (query == nullptr || live_profiling_queries().erase(query) == 0)
    return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  query->pool->slots[query->index] = false;
  delete query;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_query_get_data(ze_graph_profiling_query_handle_t query,
                                                ze_graph_profiling_type_t type, uint32_t* size, uint8_t*) {
  ZE_HOST_ENTRY("pfnProfilingQueryGetData");
  if (!profiling_query_is_live(query)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (type != ZE_GRAPH_PROFILING_LAYER_LEVEL && type != ZE_GRAPH_PROFILING_RAW) {
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  *size = 0;  // nothing recorded: no bytes are written
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_data_properties(ze_device_handle_t device,
                                                 ze_device_profiling_data_properties_t* properties) {
  if (!device_is_valid(device)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  properties->extensionVersion = ZE_MAKE_VERSION(1, 0);
  return ZE_RESULT_SUCCESS;
}

// The memory of a context as the graph extension reports it: the device memory's size and the
// bytes of the context's live allocations.
ze_result_t ZE_APICALL query_context_memory(ze_context_handle_t context, uint32_t type,
                                            ze_graph_memory_query_t* memory) {
  ZE_HOST_ENTRY("pfnQueryContextMemory");
  if (context == nullptr || !context_is_live(context)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (memory == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (type != ZE_GRAPH_QUERY_MEMORY_DDR) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  memory->total = device_memory_total;
  memory->allocated = context_allocated_bytes(context);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL profiling_log_get_string(ze_graph_profiling_query_handle_t query, uint32_t* size,
                                                char* log) {
  if (!profiling_query_is_live(query)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Nothing is recorded, so the log is empty.
  if (log != nullptr && *size > 0) log[0] = '\0';
  *size = 0;
  return ZE_RESULT_SUCCESS;
}

ze_graph_dditable_ext_t make_graph_table() {
  ze_graph_dditable_ext_t table{};
  table.pfnCreate = refusing_slot<ze_pfnGraphCreate_ext_t>();
  table.pfnDestroy = refusing_slot<ze_pfnGraphDestroy_ext_t>();
  table.pfnGetProperties = refusing_slot<ze_pfnGraphGetProperties_ext_t>();
  table.pfnGetArgumentProperties = refusing_slot<get_argument_properties_entry>();
  table.pfnSetArgumentValue = refusing_slot<ze_pfnGraphSetArgumentValue_ext_t>();
  table.pfnGetNativeBinary = refusing_slot<ze_pfnGraphGetNativeBinary_ext_t>();
  table.pfnDeviceGetGraphProperties = refusing_slot<ze_pfnDeviceGetGraphProperties_ext_t>();
  table.pfnGraphGetArgumentMetadata = refusing_slot<ze_pfnGraphGetArgumentMetadata_ext_t>();
  table.pfnGetArgumentProperties2 = refusing_slot<get_argument_properties_2_entry>();
  table.pfnGetArgumentProperties3 = refusing_slot<ze_pfnGraphGetArgumentProperties3_ext_t>();
  table.pfnQueryNetworkCreate = refusing_slot<ze_pfnGraphQueryNetworkCreate_ext_t>();
  table.pfnQueryNetworkDestroy = refusing_slot<ze_pfnGraphQueryNetworkDestroy_ext_t>();
  table.pfnQueryNetworkGetSupportedLayers = refusing_slot<ze_pfnGraphQueryNetworkGetSupportedLayers_ext_t>();
  table.pfnCreate2 = refusing_slot<ze_pfnGraphCreate2_ext_t>();
  table.pfnQueryNetworkCreate2 = refusing_slot<ze_pfnGraphQueryNetworkCreate2_ext_t>();
  table.pfnQueryContextMemory = slot_of(query_context_memory);
  table.pfnDeviceGetProfilingDataProperties = slot_of(profiling_data_properties);
  table.pfnGetNativeBinary2 = refusing_slot<ze_pfnGraphGetNativeBinary2_ext_t>();
  table.pfnGetProperties2 = refusing_slot<ze_pfnGraphGetProperties2_ext_t>();
  table.pfnGraphInitialize = refusing_slot<ze_pfnGraphInitialize_ext_t>();
  table.pfnAppendGraphInitialize = append_graph_initialize;
  table.pfnAppendGraphExecute = append_graph_execute;
  table.pfnBuildLogGetString = build_log_get_string;
  // The graph entries of the host driver replace the refusals and defaults above: creation,
  // properties, arguments, native binaries, initialisation and execution, the build log and the
  // supported-layer query.
  fill_graph_entries(table);
  return table;
}

}  // namespace

namespace inferium::platform::ze_host {

void* extension_table(const char* name) {
  static ze_graph_dditable_ext_t graph = make_graph_table();
  static ze_command_queue_dditable_ext_t queue{set_workload_type};
  static ze_graph_profiling_dditable_ext_t profiling{
      profiling_pool_create,    profiling_pool_destroy,    profiling_query_create,  profiling_query_destroy,
      profiling_query_get_data, profiling_data_properties, profiling_log_get_string};
  if (std::strncmp(name, ZE_GRAPH_EXT_NAME, std::strlen(ZE_GRAPH_EXT_NAME)) == 0) return &graph;
  if (std::strncmp(name, ZE_COMMAND_QUEUE_EXT_NAME, std::strlen(ZE_COMMAND_QUEUE_EXT_NAME)) == 0)
    return &queue;
  if (std::strcmp(name, ZE_PROFILING_DATA_EXT_NAME) == 0) return &profiling;
  return nullptr;
}

}  // namespace inferium::platform::ze_host
