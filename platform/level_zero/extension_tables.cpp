// Dispatch tables of the driver extensions the host driver offers. The command-queue extension
// sets workload types and profiling reports its data version; graph entries and profiling pools
// answer "unsupported" until graph support fills them in.

#include <cstring>

#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;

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

// The two older argument-property queries are not offered and their records are not declared
// here; only the shape of the entries matters: graph, argument index, record.
struct argument_properties_record;
struct argument_properties_2_record;
using get_argument_properties_entry = ze_result_t(ZE_APICALL*)(ze_graph_handle_t, uint32_t,
                                                                argument_properties_record*);
using get_argument_properties_2_entry = ze_result_t(ZE_APICALL*)(ze_graph_handle_t, uint32_t,
                                                                  argument_properties_2_record*);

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
  // No compiler runs yet, so the log is empty.
  if (pBuildLog != nullptr && *pSize > 0) pBuildLog[0] = '\0';
  *pSize = 0;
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
  table.pfnQueryContextMemory = refusing_slot<ze_pfnGraphQueryContextMemory_ext_t>();
  table.pfnDeviceGetProfilingDataProperties = refusing_slot<ze_pfnDeviceGetProfilingDataProperties_ext_t>();
  table.pfnGetNativeBinary2 = refusing_slot<ze_pfnGraphGetNativeBinary2_ext_t>();
  table.pfnGetProperties2 = refusing_slot<ze_pfnGraphGetProperties2_ext_t>();
  table.pfnGraphInitialize = refusing_slot<ze_pfnGraphInitialize_ext_t>();
  table.pfnAppendGraphInitialize = append_graph_initialize;
  table.pfnAppendGraphExecute = append_graph_execute;
  table.pfnBuildLogGetString = build_log_get_string;
  // The graph entries of the host driver, the supported-layer query among them, replace the
  // refusals above; the memory query keeps refusing.
  fill_graph_entries(table);
  return table;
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

ze_result_t ZE_APICALL profiling_pool_create(ze_graph_handle_t, uint32_t, ze_graph_profiling_pool_handle_t*) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}
ze_result_t ZE_APICALL profiling_pool_destroy(ze_graph_profiling_pool_handle_t) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}
ze_result_t ZE_APICALL profiling_query_create(ze_graph_profiling_pool_handle_t, uint32_t,
                                              ze_graph_profiling_query_handle_t*) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}
ze_result_t ZE_APICALL profiling_query_destroy(ze_graph_profiling_query_handle_t) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}
ze_result_t ZE_APICALL profiling_query_get_data(ze_graph_profiling_query_handle_t, ze_graph_profiling_type_t,
                                                uint32_t*, uint8_t*) {
  return ZE_RESULT_ERROR_UNSUPPORTED_FEATURE;
}
ze_result_t ZE_APICALL profiling_data_properties(ze_device_handle_t device,
                                                 ze_device_profiling_data_properties_t* properties) {
  if (!device_is_valid(device)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  properties->extensionVersion = ZE_MAKE_VERSION(1, 0);
  return ZE_RESULT_SUCCESS;
}
ze_result_t ZE_APICALL profiling_log_get_string(ze_graph_profiling_query_handle_t, uint32_t* size, char*) {
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *size = 0;
  return ZE_RESULT_SUCCESS;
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
