#pragma once
// Declarations that the installed Level Zero headers do not hold and the back-end uses: the
// mutable-command-list entry points and records, the driver extensions for graphs, command-queue
// workload types and profiling, and the identity of the host driver. Plain C like the installed
// headers it extends; the host Level Zero runtime implements the same declarations.

#include <level_zero/ze_api.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Driver identity and extension names offered by the host driver.

// Identity of the host driver, reported in ze_driver_properties_t::uuid.
#define ZE_HOST_DRIVER_UUID_BYTES \
  { 0x69, 0x6e, 0x66, 0x65, 0x72, 0x69, 0x75, 0x6d, 0x2d, 0x68, 0x6f, 0x73, 0x74, 0x2d, 0x7a, 0x65 }

#define ZE_GRAPH_EXT_NAME "ZE_extension_graph"
#define ZE_COMMAND_QUEUE_EXT_NAME "ZE_extension_command_queue_workload"
#define ZE_MUTABLE_COMMAND_LIST_EXP_NAME "ZE_experimental_mutable_command_list"
#define ZE_PROFILING_DATA_EXT_NAME "ZE_extension_profiling_data"

// ---------------------------------------------------------------------------------------------
// Mutable command lists.

#define ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_LIST_EXP_DESC ((ze_structure_type_t)0x00020016)
#define ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_ID_EXP_DESC ((ze_structure_type_t)0x00020017)
#define ZE_STRUCTURE_TYPE_MUTABLE_COMMANDS_EXP_DESC ((ze_structure_type_t)0x00020018)
#define ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC ((ze_structure_type_t)0x00020020)
// The structure type drivers of API version 1.10 and older give the graph-argument record.
#define ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC_LEGACY ((ze_structure_type_t)0x00000007)

// What a command id lets an update change.
typedef uint32_t ze_mutable_command_exp_flags_t;
#define ZE_MUTABLE_COMMAND_EXP_FLAG_KERNEL_ARGUMENTS 0x01u
#define ZE_MUTABLE_COMMAND_EXP_FLAG_GRAPH_ARGUMENT 0x40u

// Chained behind ze_command_list_desc_t to create a list whose commands can be updated.
typedef struct _ze_mutable_command_list_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t flags;
} ze_mutable_command_list_exp_desc_t;

// Asks for the id of the next command appended to a mutable list.
typedef struct _ze_mutable_command_id_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_mutable_command_exp_flags_t flags;
} ze_mutable_command_id_exp_desc_t;

// Head of a chain of updates; each chained record changes one recorded command.
typedef struct _ze_mutable_commands_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t flags;
} ze_mutable_commands_exp_desc_t;

// Sets argument argIndex of the command commandId to pArgValue (an address). On the host runtime
// a graph execution takes its graph arguments this way, and a memory copy its destination
// (argument 0) and source (argument 1).
typedef struct _ze_mutable_graph_argument_exp_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint64_t commandId;
  uint32_t argIndex;
  const void* pArgValue;
} ze_mutable_graph_argument_exp_desc_t;

ZE_APIEXPORT ze_result_t ZE_APICALL
zeCommandListGetNextCommandIdExp(ze_command_list_handle_t hCommandList,
                                 const ze_mutable_command_id_exp_desc_t* desc, uint64_t* pCommandId);
ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListUpdateMutableCommandsExp(
    ze_command_list_handle_t hCommandList, const ze_mutable_commands_exp_desc_t* desc);

// ---------------------------------------------------------------------------------------------
// Graph extension: its dispatch table, reached with zeDriverGetExtensionFunctionAddress and
// ZE_GRAPH_EXT_NAME. Entries whose records the graph support adds are kept as plain slots here.

typedef struct _ze_graph_handle_t* ze_graph_handle_t;
typedef struct _ze_graph_profiling_pool_handle_t* ze_graph_profiling_pool_handle_t;
typedef struct _ze_graph_profiling_query_handle_t* ze_graph_profiling_query_handle_t;

typedef ze_result_t(ZE_APICALL* ze_graph_ext_entry_t)(void);
typedef ze_result_t(ZE_APICALL* ze_pfnAppendGraphInitialize_ext_t)(ze_command_list_handle_t hCommandList,
                                                                   ze_graph_handle_t hGraph,
                                                                   ze_event_handle_t hSignalEvent,
                                                                   uint32_t numWaitEvents,
                                                                   ze_event_handle_t* phWaitEvents);
typedef ze_result_t(ZE_APICALL* ze_pfnAppendGraphExecute_ext_t)(
    ze_command_list_handle_t hCommandList, ze_graph_handle_t hGraph,
    ze_graph_profiling_query_handle_t hProfilingQuery, ze_event_handle_t hSignalEvent, uint32_t numWaitEvents,
    ze_event_handle_t* phWaitEvents);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphBuildLogGetString_ext_t)(ze_graph_handle_t hGraph, uint32_t* pSize,
                                                                    char* pBuildLog);

typedef struct _ze_graph_dditable_ext_t {
  ze_graph_ext_entry_t pfnCreate;                              // 0
  ze_graph_ext_entry_t pfnDestroy;                             // 1
  ze_graph_ext_entry_t pfnGetProperties;                       // 2
  ze_graph_ext_entry_t pfnGetArgumentProperties;               // 3
  ze_graph_ext_entry_t pfnSetArgumentValue;                    // 4
  ze_pfnAppendGraphInitialize_ext_t pfnAppendGraphInitialize;  // 5
  ze_pfnAppendGraphExecute_ext_t pfnAppendGraphExecute;        // 6
  ze_graph_ext_entry_t pfnGetNativeBinary;                     // 7
  ze_graph_ext_entry_t pfnDeviceGetGraphProperties;            // 8
  ze_graph_ext_entry_t pfnGraphGetArgumentMetadata;            // 9
  ze_graph_ext_entry_t pfnGetArgumentProperties2;              // 10
  ze_graph_ext_entry_t pfnGetArgumentProperties3;              // 11
  ze_graph_ext_entry_t pfnQueryNetworkCreate;
  ze_graph_ext_entry_t pfnQueryNetworkDestroy;
  ze_graph_ext_entry_t pfnQueryNetworkGetSupportedLayers;
  ze_pfnGraphBuildLogGetString_ext_t pfnBuildLogGetString;
  ze_graph_ext_entry_t pfnCreate2;
  ze_graph_ext_entry_t pfnQueryNetworkCreate2;
  ze_graph_ext_entry_t pfnQueryContextMemory;
  ze_graph_ext_entry_t pfnDeviceGetProfilingDataProperties;
  ze_graph_ext_entry_t pfnGetNativeBinary2;
  ze_graph_ext_entry_t pfnGetProperties2;
  ze_graph_ext_entry_t pfnGraphInitialize;
} ze_graph_dditable_ext_t;

// Records and typed entries of the graph extension. Each typed entry is the signature of the table
// slot of the same name; callers convert the slot to it before calling.

#define ZE_STRUCTURE_TYPE_DEVICE_GRAPH_PROPERTIES ((ze_structure_type_t)0x1)
#define ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES ((ze_structure_type_t)0x2)
#define ZE_STRUCTURE_TYPE_GRAPH_PROPERTIES ((ze_structure_type_t)0x3)
#define ZE_STRUCTURE_TYPE_GRAPH_ARGUMENT_PROPERTIES ((ze_structure_type_t)0x4)
#define ZE_STRUCTURE_TYPE_GRAPH_ARGUMENT_METADATA ((ze_structure_type_t)0x5)

#define ZE_MAX_GRAPH_ARGUMENT_NAME 256
#define ZE_MAX_GRAPH_ARGUMENT_DIMENSIONS_SIZE 5
#define ZE_MAX_GRAPH_TENSOR_NAMES_SIZE 32
#define ZE_MAX_GRAPH_ARGUMENT_METADATA_SHAPE 8

typedef enum _ze_graph_format_t {
  ZE_GRAPH_FORMAT_NATIVE = 0x1,       // a compiled blob
  ZE_GRAPH_FORMAT_NGRAPH_LITE = 0x2,  // a serialized model with build flags
} ze_graph_format_t;

typedef enum _ze_graph_argument_type_t {
  ZE_GRAPH_ARGUMENT_TYPE_INPUT = 0,
  ZE_GRAPH_ARGUMENT_TYPE_OUTPUT = 1,
} ze_graph_argument_type_t;

// Initialisation stages a graph reports in ze_graph_properties_2_t::initStageRequired.
#define ZE_GRAPH_STAGE_COMMAND_LIST_INITIALIZE 0x1u
#define ZE_GRAPH_STAGE_INITIALIZE 0x2u

// Graph creation flag: the compiler may keep its result for later use.
#define ZE_GRAPH_FLAG_ENABLE_PROFILING 0x1u

typedef struct _ze_graph_compiler_version_info_t {
  uint16_t major;
  uint16_t minor;
} ze_graph_compiler_version_info_t;

typedef struct _ze_device_graph_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t graphExtensionVersion;
  ze_graph_compiler_version_info_t compilerVersion;
  uint32_t graphFormatsSupported;
  uint32_t maxOVOpsetVersionSupported;
} ze_device_graph_properties_t;

typedef struct _ze_graph_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t format;
  size_t inputSize;
  const uint8_t* pInput;
  const char* pBuildFlags;
} ze_graph_desc_t;

typedef struct _ze_graph_desc_2_t {
  ze_structure_type_t stype;
  const void* pNext;
  uint32_t format;
  size_t inputSize;
  const uint8_t* pInput;
  const char* pBuildFlags;
  uint32_t flags;
} ze_graph_desc_2_t;

typedef struct _ze_graph_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t numGraphArgs;
} ze_graph_properties_t;

typedef struct _ze_graph_properties_2_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t numGraphArgs;
  uint32_t initStageRequired;
} ze_graph_properties_2_t;

// Argument properties, third form (8776 bytes).
typedef struct _ze_graph_argument_properties_3_t {
  ze_structure_type_t stype;
  void* pNext;
  char name[ZE_MAX_GRAPH_ARGUMENT_NAME];
  uint32_t type;
  uint32_t dims[ZE_MAX_GRAPH_ARGUMENT_DIMENSIONS_SIZE];
  uint32_t networkPrecision;
  uint32_t networkLayout;
  uint32_t devicePrecision;
  uint32_t deviceLayout;
  float quantReverseScale;
  uint8_t quantZeroPoint;
  uint32_t dims_count;
  char debug_friendly_name[ZE_MAX_GRAPH_ARGUMENT_NAME];
  char associated_tensor_names[ZE_MAX_GRAPH_TENSOR_NAMES_SIZE][ZE_MAX_GRAPH_ARGUMENT_NAME];
  uint32_t associated_tensor_names_count;
} ze_graph_argument_properties_3_t;

// Argument metadata (8800 bytes): the argument's shape as the model gives it.
typedef struct _ze_graph_argument_metadata_t {
  ze_structure_type_t stype;
  void* pNext;
  char friendly_name[ZE_MAX_GRAPH_ARGUMENT_NAME];
  uint32_t type;
  uint64_t shape[ZE_MAX_GRAPH_ARGUMENT_METADATA_SHAPE];
  uint32_t shape_size;
  char tensor_names[ZE_MAX_GRAPH_TENSOR_NAMES_SIZE][ZE_MAX_GRAPH_ARGUMENT_NAME];
  uint32_t tensor_names_count;
  char input_name[ZE_MAX_GRAPH_ARGUMENT_NAME];
} ze_graph_argument_metadata_t;

// Memory use of a context, as the graph extension reports it.
typedef struct _ze_graph_memory_query_t {
  uint64_t total;
  uint64_t allocated;
} ze_graph_memory_query_t;
#define ZE_GRAPH_QUERY_MEMORY_DDR 0x1u

typedef struct _ze_graph_query_network_handle_t* ze_graph_query_network_handle_t;

typedef ze_result_t(ZE_APICALL* ze_pfnDeviceGetGraphProperties_ext_t)(ze_device_handle_t,
                                                                      ze_device_graph_properties_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphCreate_ext_t)(ze_context_handle_t, ze_device_handle_t,
                                                         const ze_graph_desc_t*, ze_graph_handle_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphCreate2_ext_t)(ze_context_handle_t, ze_device_handle_t,
                                                          const ze_graph_desc_2_t*, ze_graph_handle_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphDestroy_ext_t)(ze_graph_handle_t);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetProperties_ext_t)(ze_graph_handle_t, ze_graph_properties_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetProperties2_ext_t)(ze_graph_handle_t, ze_graph_properties_2_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetArgumentProperties3_ext_t)(ze_graph_handle_t, uint32_t,
                                                                         ze_graph_argument_properties_3_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetArgumentMetadata_ext_t)(ze_graph_handle_t, uint32_t,
                                                                      ze_graph_argument_metadata_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphSetArgumentValue_ext_t)(ze_graph_handle_t, uint32_t, const void*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetNativeBinary_ext_t)(ze_graph_handle_t, size_t*, uint8_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphGetNativeBinary2_ext_t)(ze_graph_handle_t, size_t*,
                                                                   const uint8_t**);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphQueryNetworkCreate_ext_t)(ze_context_handle_t, ze_device_handle_t,
                                                                     const ze_graph_desc_t*,
                                                                     ze_graph_query_network_handle_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphQueryNetworkCreate2_ext_t)(ze_context_handle_t, ze_device_handle_t,
                                                                      const ze_graph_desc_2_t*,
                                                                      ze_graph_query_network_handle_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphQueryNetworkDestroy_ext_t)(ze_graph_query_network_handle_t);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphQueryNetworkGetSupportedLayers_ext_t)(
    ze_graph_query_network_handle_t, size_t*, char*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphQueryContextMemory_ext_t)(ze_context_handle_t, uint32_t,
                                                                     ze_graph_memory_query_t*);
typedef ze_result_t(ZE_APICALL* ze_pfnGraphInitialize_ext_t)(ze_graph_handle_t);

// ---------------------------------------------------------------------------------------------
// Command-queue extension: workload types and the descriptor chained on queue creation.

#define ZE_STRUCTURE_TYPE_COMMAND_QUEUE_WORKLOAD_EXT_DESC ((ze_structure_type_t)0x7ff10001)

typedef enum _ze_command_queue_workload_type_t {
  ZE_WORKLOAD_TYPE_DEFAULT = 0,
  ZE_WORKLOAD_TYPE_BACKGROUND = 1,
  ZE_WORKLOAD_TYPE_FORCE_UINT32 = 0x7fffffff
} ze_command_queue_workload_type_t;

// Chained behind ze_command_queue_desc_t: asks for the queue's fast-running mode.
typedef struct _ze_command_queue_workload_ext_desc_t {
  ze_structure_type_t stype;
  const void* pNext;
  ze_bool_t turbo;
} ze_command_queue_workload_ext_desc_t;

typedef ze_result_t(ZE_APICALL* ze_pfnSetWorkloadType_ext_t)(ze_command_queue_handle_t hCommandQueue,
                                                             ze_command_queue_workload_type_t workloadType);

typedef struct _ze_command_queue_dditable_ext_t {
  ze_pfnSetWorkloadType_ext_t pfnSetWorkloadType;  // 0
} ze_command_queue_dditable_ext_t;

// ---------------------------------------------------------------------------------------------
// Profiling extension: pools of per-graph profiling slots and the data they record.

#define ZE_STRUCTURE_TYPE_PROFILING_DATA_EXT_PROPERTIES ((ze_structure_type_t)0x7ff10002)

typedef enum _ze_graph_profiling_type_t {
  ZE_GRAPH_PROFILING_LAYER_LEVEL = 1,
  ZE_GRAPH_PROFILING_RAW = 4,
  ZE_GRAPH_PROFILING_FORCE_UINT32 = 0x7fffffff
} ze_graph_profiling_type_t;

typedef struct _ze_device_profiling_data_properties_t {
  ze_structure_type_t stype;
  void* pNext;
  uint32_t extensionVersion;
} ze_device_profiling_data_properties_t;

typedef ze_result_t(ZE_APICALL* ze_pfnProfilingPoolCreate_ext_t)(ze_graph_handle_t hGraph, uint32_t count,
                                                                 ze_graph_profiling_pool_handle_t* phPool);
typedef ze_result_t(ZE_APICALL* ze_pfnProfilingPoolDestroy_ext_t)(ze_graph_profiling_pool_handle_t hPool);
typedef ze_result_t(ZE_APICALL* ze_pfnProfilingQueryCreate_ext_t)(ze_graph_profiling_pool_handle_t hPool,
                                                                  uint32_t index,
                                                                  ze_graph_profiling_query_handle_t* phQuery);
typedef ze_result_t(ZE_APICALL* ze_pfnProfilingQueryDestroy_ext_t)(ze_graph_profiling_query_handle_t hQuery);
typedef ze_result_t(ZE_APICALL* ze_pfnProfilingQueryGetData_ext_t)(ze_graph_profiling_query_handle_t hQuery,
                                                                   ze_graph_profiling_type_t type,
                                                                   uint32_t* pSize, uint8_t* pData);
typedef ze_result_t(ZE_APICALL* ze_pfnDeviceGetProfilingDataProperties_ext_t)(
    ze_device_handle_t hDevice, ze_device_profiling_data_properties_t* pProperties);
typedef ze_result_t(ZE_APICALL* ze_pfnProfilingLogGetString_ext_t)(ze_graph_profiling_query_handle_t hQuery,
                                                                   uint32_t* pSize, char* pLog);

typedef struct _ze_graph_profiling_dditable_ext_t {
  ze_pfnProfilingPoolCreate_ext_t pfnProfilingPoolCreate;                            // 0
  ze_pfnProfilingPoolDestroy_ext_t pfnProfilingPoolDestroy;                          // 1
  ze_pfnProfilingQueryCreate_ext_t pfnProfilingQueryCreate;                          // 2
  ze_pfnProfilingQueryDestroy_ext_t pfnProfilingQueryDestroy;                        // 3
  ze_pfnProfilingQueryGetData_ext_t pfnProfilingQueryGetData;                        // 4
  ze_pfnDeviceGetProfilingDataProperties_ext_t pfnDeviceGetProfilingDataProperties;  // 5
  ze_pfnProfilingLogGetString_ext_t pfnProfilingLogGetString;                        // 6
} ze_graph_profiling_dditable_ext_t;

#ifdef __cplusplus
}  // extern "C"
#endif
