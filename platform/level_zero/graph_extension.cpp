// The host driver's graph extension. A serialized model is compiled by the graph-executor library
// (loaded from the runtime's folder on first use) into a compiled-graph blob; a blob is checked and
// taken as it is. Making a graph prepares the blob's model once into an execution plan; graph
// executions on command lists run that plan on the host, and a supported-layer query lists the
// layers of a serialized model that the plan builder takes.

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/level_zero/command_recording.hpp"
#include "platform/level_zero/graph_blob.hpp"
#include "platform/level_zero/graph_executor_entries.hpp"
#include "platform/level_zero/runtime_state.hpp"

using namespace inferium::platform::ze_host;
namespace blob_format = inferium::platform::graph_blob;

// The bytes of a graph's blob: a copy of a native binary it was made from (in the graph executor's
// memory of a temporary file for large weights, or a second map of the same file pages when the
// binary lies in a map of a temporary file already, as an import's does), or the memory the graph
// executor compiled it into, taken as it is. Both put the weights section on a boundary of
// blob_format::weights_alignment, so that the prepared model's constants read it in place; they
// share these bytes, which live until the graph and its program are both gone.
class graph_blob_bytes {
 public:
  // `weights_at` is where the blob's weights section starts.
  void copy(const uint8_t* data, size_t size, uint64_t weights_at) {
    const uint64_t alignment = blob_format::weights_alignment;
    std::shared_ptr<uint8_t> base(new uint8_t[size + alignment], std::default_delete<uint8_t[]>());
    const uint64_t misplaced = (reinterpret_cast<uintptr_t>(base.get()) + weights_at) % alignment;
    const uint64_t shift = (alignment - misplaced) % alignment;
    held_ = std::shared_ptr<uint8_t>(base, base.get() + shift);
    std::memcpy(held_.get(), data, size);
    size_ = size;
  }
  void take(uint8_t* data, size_t size, void (*release)(void*)) {
    held_ = std::shared_ptr<uint8_t>(data, release);
    size_ = size;
  }
  const uint8_t* data() const { return held_.get(); }
  size_t size() const { return size_; }
  // A new holder of the bytes for the graph executor's program, released with release_holder.
  void* new_holder() const { return new std::shared_ptr<uint8_t>(held_); }
  static void release_holder(void* holder) { delete static_cast<std::shared_ptr<uint8_t>*>(holder); }

 private:
  std::shared_ptr<uint8_t> held_;
  size_t size_ = 0;
};

struct _ze_graph_handle_t {
  ze_context_handle_t context;
  graph_blob_bytes blob;
  blob_format::contents contents;
  std::vector<const void*> arguments;
  // The graph executor's program of the blob (its model's execution plan), prepared when the graph
  // is made; recorded executions share it, so that they run even after the graph is gone.
  std::shared_ptr<void> program;
};

// A supported-layer query: the layer list the graph executor gave for one serialized model.
struct _ze_graph_query_network_handle_t {
  std::string layers;
};

namespace {

constexpr std::string_view graph_execution_failure_text = "graph execution failed: ";

std::mutex& graph_lock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed, so that graphs destroyed from a host program's statics at exit are still found.
std::set<ze_graph_handle_t>& live_graphs() {
  static auto* graphs = new std::set<ze_graph_handle_t>;
  return *graphs;
}
std::string& build_log() {
  static auto* text = new std::string;
  return *text;
}
void set_build_log(const std::string& text) {
  std::lock_guard<std::mutex> guard(graph_lock());
  build_log() = text;
}
std::set<ze_graph_query_network_handle_t>& live_queries() {
  static std::set<ze_graph_query_network_handle_t> queries;
  return queries;
}
bool graph_is_live(ze_graph_handle_t graph) {
  std::lock_guard<std::mutex> guard(graph_lock());
  return graph != nullptr && live_graphs().count(graph) != 0;
}

using executor_entries = inferium::platform::graph_executor_entries;

// The library beside this one's, loaded on first use.
const executor_entries& executor() {
  static const executor_entries entries = [] {
    Dl_info info{};
    std::string path = INFERIUM_GRAPH_EXECUTOR_LIBRARY;
    if (dladdr(reinterpret_cast<void*>(&build_log), &info) != 0 && info.dli_fname != nullptr) {
      std::string self = info.dli_fname;
      const std::size_t slash = self.rfind('/');
      if (slash != std::string::npos) path = self.substr(0, slash + 1) + INFERIUM_GRAPH_EXECUTOR_LIBRARY;
    }
    return inferium::platform::load_graph_executor(path);
  }();
  return entries;
}

ze_result_t create_graph(ze_context_handle_t context, ze_device_handle_t device, uint32_t format, size_t size,
                         const uint8_t* input, const char* build_flags, ze_graph_handle_t* graph) {
  if (!context_is_live(context) || !device_is_valid(device)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (graph == nullptr || (input == nullptr && size != 0)) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (size == 0) {
    set_build_log("the graph description holds no input");
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  auto made = std::make_unique<_ze_graph_handle_t>();
  made->context = context;
  std::string error;
  // The arguments alone: the sections stay in the blob, which the graph keeps for its native binary.
  blob_format::section_places places;
  if (format == ZE_GRAPH_FORMAT_NATIVE) {
    if (!blob_format::read(input, size, made->contents, error, &places)) {
      set_build_log(error);
      return ZE_RESULT_ERROR_INVALID_NATIVE_BINARY;
    }
    // A blob of large weights goes into memory whose packed weights' pages its program gives back.
    const executor_entries& e = executor();
    uint8_t* stored = nullptr;
    if (e.store != nullptr && e.store(input, size, places.weights_at, &stored) == 0)
      made->blob.take(stored, size, e.release);
    else
      made->blob.copy(input, size, places.weights_at);
  } else if (format == ZE_GRAPH_FORMAT_NGRAPH_LITE) {
    const executor_entries& e = executor();
    if (e.compile == nullptr) {
      set_build_log(e.error);
      return e.out_of_memory ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY : ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE;
    }
    uint8_t* blob = nullptr;
    size_t blob_size = 0;
    char* log = nullptr;
    const int failed = e.compile(input, size, &blob, &blob_size, &log);
    if (failed != 0) {
      set_build_log(log != nullptr ? log : "compilation failed");
      e.release(log);
      return failed == INFERIUM_GRAPH_OUT_OF_MEMORY ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY
                                                    : ZE_RESULT_ERROR_INVALID_ARGUMENT;
    }
    made->blob.take(blob, blob_size, e.release);
    if (!blob_format::read(made->blob.data(), made->blob.size(), made->contents, error, &places)) {
      set_build_log(error);
      return ZE_RESULT_ERROR_INVALID_NATIVE_BINARY;
    }
  } else {
    set_build_log("unknown graph format");
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  made->arguments.assign(made->contents.arguments.size(), nullptr);
  // The model is read and its plan built once, here: a model the host device cannot run is
  // refused when the graph is made, not when it runs.
  const executor_entries& e = executor();
  if (e.compile == nullptr) {
    set_build_log(e.error);
    return e.out_of_memory ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY : ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE;
  }
  void* program = nullptr;
  char* log = nullptr;
  // The build flags carry the device's options; the executor takes its thread count from them.
  // The program's constants read the blob's weights in place and hold the bytes through a holder
  // of their own, which the program releases.
  void* holder = made->blob.new_holder();
  const int failed =
      e.prepare_kept(made->blob.data(), made->blob.size(), build_flags != nullptr ? build_flags : "", holder,
                     &graph_blob_bytes::release_holder, &program, &log);
  if (failed != 0) {
    set_build_log(log != nullptr ? log : "the graph could not be prepared");
    e.release(log);
    if (failed == INFERIUM_GRAPH_OUT_OF_MEMORY) return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    // A graph compiled here from a model that the host device cannot run (an operation without a
    // kernel, a plan that cannot be built) is a failed build, whose log names the operation; only
    // a stored blob that cannot be prepared is a binary the device does not take.
    return format == ZE_GRAPH_FORMAT_NATIVE ? ZE_RESULT_ERROR_INVALID_NATIVE_BINARY
                                            : ZE_RESULT_ERROR_MODULE_BUILD_FAILURE;
  }
  made->program = std::shared_ptr<void>(program, e.release_program);
  std::lock_guard<std::mutex> guard(graph_lock());
  *graph = made.release();
  live_graphs().insert(*graph);
  build_log().clear();
  return ZE_RESULT_SUCCESS;
}

// A graph's own memory (its handle, its copy of a blob) that cannot be had fails the call.
ze_result_t create_graph_or_fail(ze_context_handle_t context, ze_device_handle_t device, uint32_t format,
                                 size_t size, const uint8_t* input, const char* build_flags,
                                 ze_graph_handle_t* graph) {
  try {
    return create_graph(context, device, format, size, input, build_flags, graph);
  } catch (const std::bad_alloc&) {
    try {
      set_build_log("out of memory while making the graph");
    } catch (const std::bad_alloc&) {
      // The log keeps what it held; the result says what failed.
    }
    return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
  }
}

ze_result_t ZE_APICALL graph_create(ze_context_handle_t context, ze_device_handle_t device,
                                    const ze_graph_desc_t* desc, ze_graph_handle_t* graph) {
  ZE_HOST_ENTRY("pfnCreate");
  if (desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return create_graph_or_fail(context, device, desc->format, desc->inputSize, desc->pInput, desc->pBuildFlags,
                              graph);
}

ze_result_t ZE_APICALL graph_create2(ze_context_handle_t context, ze_device_handle_t device,
                                     const ze_graph_desc_2_t* desc, ze_graph_handle_t* graph) {
  ZE_HOST_ENTRY("pfnCreate2");
  if (desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return create_graph_or_fail(context, device, desc->format, desc->inputSize, desc->pInput, desc->pBuildFlags,
                              graph);
}

// The layers of a serialized model that the host device runs, as the graph executor lists them.
ze_result_t create_query(ze_context_handle_t context, ze_device_handle_t device, uint32_t format, size_t size,
                         const uint8_t* input, ze_graph_query_network_handle_t* query) {
  if (!context_is_live(context) || !device_is_valid(device)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (query == nullptr || input == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (size == 0) {
    set_build_log("the graph description holds no input");
    return ZE_RESULT_ERROR_INVALID_SIZE;
  }
  if (format != ZE_GRAPH_FORMAT_NGRAPH_LITE) {
    set_build_log("only a serialized model can be queried for its supported layers");
    return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  }
  const executor_entries& e = executor();
  if (e.query == nullptr) {
    set_build_log(e.error);
    return e.out_of_memory ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY : ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE;
  }
  char* layers = nullptr;
  char* log = nullptr;
  const int failed = e.query(input, size, &layers, &log);
  if (failed != 0) {
    set_build_log(log != nullptr ? log : "the supported-layer query failed");
    e.release(log);
    return failed == INFERIUM_GRAPH_OUT_OF_MEMORY ? ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY
                                                  : ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  auto made = std::make_unique<_ze_graph_query_network_handle_t>();
  made->layers = layers != nullptr ? layers : "";
  e.release(layers);
  std::lock_guard<std::mutex> guard(graph_lock());
  *query = made.release();
  live_queries().insert(*query);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL query_network_create(ze_context_handle_t context, ze_device_handle_t device,
                                            const ze_graph_desc_t* desc,
                                            ze_graph_query_network_handle_t* query) {
  ZE_HOST_ENTRY("pfnQueryNetworkCreate");
  if (desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return create_query(context, device, desc->format, desc->inputSize, desc->pInput, query);
}

ze_result_t ZE_APICALL query_network_create2(ze_context_handle_t context, ze_device_handle_t device,
                                             const ze_graph_desc_2_t* desc,
                                             ze_graph_query_network_handle_t* query) {
  ZE_HOST_ENTRY("pfnQueryNetworkCreate2");
  if (desc == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  return create_query(context, device, desc->format, desc->inputSize, desc->pInput, query);
}

// The size asked with no buffer counts the terminating zero; a buffer receives at most its size.
ze_result_t ZE_APICALL query_network_supported_layers(ze_graph_query_network_handle_t query, size_t* size,
                                                      char* layers) {
  ZE_HOST_ENTRY("pfnQueryNetworkGetSupportedLayers");
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::lock_guard<std::mutex> guard(graph_lock());
  if (query == nullptr || live_queries().count(query) == 0) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  const std::string& text = query->layers;
  if (layers == nullptr) {
    *size = text.size() + 1;
    return ZE_RESULT_SUCCESS;
  }
  if (*size == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  const std::size_t n = std::min<std::size_t>(*size - 1, text.size());
  std::memcpy(layers, text.data(), n);
  layers[n] = '\0';
  *size = n + 1;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL query_network_destroy(ze_graph_query_network_handle_t query) {
  ZE_HOST_ENTRY("pfnQueryNetworkDestroy");
  std::lock_guard<std::mutex> guard(graph_lock());
  if (query == nullptr || live_queries().erase(query) == 0) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete query;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_destroy(ze_graph_handle_t graph) {
  ZE_HOST_ENTRY("pfnDestroy");
  std::lock_guard<std::mutex> guard(graph_lock());
  if (graph == nullptr || live_graphs().erase(graph) == 0) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete graph;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_get_properties(ze_graph_handle_t graph, ze_graph_properties_t* properties) {
  ZE_HOST_ENTRY("pfnGetProperties");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  properties->numGraphArgs = static_cast<uint32_t>(graph->contents.arguments.size());
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_get_properties2(ze_graph_handle_t graph, ze_graph_properties_2_t* properties) {
  ZE_HOST_ENTRY("pfnGetProperties2");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  properties->numGraphArgs = static_cast<uint32_t>(graph->contents.arguments.size());
  // A host graph asks for both initializations, neither of which has work to do: its plan was
  // built when it was made. The direct one tells the caller that the graph holds its blob from
  // then on (its weights, its native binary), so that an importer's copy of the blob can go.
  properties->initStageRequired = ZE_GRAPH_STAGE_COMMAND_LIST_INITIALIZE | ZE_GRAPH_STAGE_INITIALIZE;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_initialize(ze_graph_handle_t graph) {
  ZE_HOST_ENTRY("pfnGraphInitialize");
  return graph_is_live(graph) ? ZE_RESULT_SUCCESS : ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
}

ze_result_t ZE_APICALL graph_argument_properties3(ze_graph_handle_t graph, uint32_t index,
                                                  ze_graph_argument_properties_3_t* properties) {
  ZE_HOST_ENTRY("pfnGetArgumentProperties3");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (index >= graph->contents.arguments.size()) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  const blob_format::argument& a = graph->contents.arguments[index];
  std::strncpy(properties->name, a.name.c_str(), ZE_MAX_GRAPH_ARGUMENT_NAME - 1);
  std::strncpy(properties->debug_friendly_name, a.name.c_str(), ZE_MAX_GRAPH_ARGUMENT_NAME - 1);
  properties->type = a.kind;
  properties->networkPrecision = a.precision;
  properties->devicePrecision = a.precision;
  properties->dims_count = static_cast<uint32_t>(a.dims.size());
  for (std::size_t i = 0; i < a.dims.size(); ++i) properties->dims[i] = static_cast<uint32_t>(a.dims[i]);
  properties->associated_tensor_names_count = 1;
  std::strncpy(properties->associated_tensor_names[0], a.name.c_str(), ZE_MAX_GRAPH_ARGUMENT_NAME - 1);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_argument_metadata(ze_graph_handle_t graph, uint32_t index,
                                               ze_graph_argument_metadata_t* metadata) {
  ZE_HOST_ENTRY("pfnGraphGetArgumentMetadata");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (metadata == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (index >= graph->contents.arguments.size()) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  const blob_format::argument& a = graph->contents.arguments[index];
  std::strncpy(metadata->friendly_name, a.name.c_str(), ZE_MAX_GRAPH_ARGUMENT_NAME - 1);
  metadata->type = a.kind;
  // The model's shape: a dimension it leaves open is an entry past the signed range.
  const std::vector<uint64_t>& shape = a.reported_dims();
  metadata->shape_size = static_cast<uint32_t>(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) metadata->shape[i] = shape[i];
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_set_argument(ze_graph_handle_t graph, uint32_t index, const void* value) {
  ZE_HOST_ENTRY("pfnSetArgumentValue");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (value == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (index >= graph->arguments.size()) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  graph->arguments[index] = value;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_native_binary(ze_graph_handle_t graph, size_t* size, uint8_t* data) {
  ZE_HOST_ENTRY("pfnGetNativeBinary");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (data == nullptr) {
    *size = graph->blob.size();
    return ZE_RESULT_SUCCESS;
  }
  if (*size < graph->blob.size()) return ZE_RESULT_ERROR_INVALID_SIZE;
  std::memcpy(data, graph->blob.data(), graph->blob.size());
  *size = graph->blob.size();
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_native_binary2(ze_graph_handle_t graph, size_t* size, const uint8_t** data) {
  ZE_HOST_ENTRY("pfnGetNativeBinary2");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (size == nullptr || data == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *size = graph->blob.size();
  *data = graph->blob.data();
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL graph_build_log(ze_graph_handle_t, uint32_t* size, char* text) {
  ZE_HOST_ENTRY("pfnBuildLogGetString");
  if (size == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  std::lock_guard<std::mutex> guard(graph_lock());
  const std::string& log = build_log();
  if (text == nullptr) {
    *size = static_cast<uint32_t>(log.size());
    return ZE_RESULT_SUCCESS;
  }
  const std::size_t n = std::min<std::size_t>(*size, log.size());
  std::memcpy(text, log.data(), n);
  *size = static_cast<uint32_t>(n);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL device_graph_properties(ze_device_handle_t device,
                                               ze_device_graph_properties_t* properties) {
  ZE_HOST_ENTRY("pfnDeviceGetGraphProperties");
  if (!device_is_valid(device)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (properties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  properties->graphExtensionVersion = ZE_MAKE_VERSION(1, 9);
  properties->compilerVersion = {6, 2};
  properties->graphFormatsSupported = ZE_GRAPH_FORMAT_NATIVE | ZE_GRAPH_FORMAT_NGRAPH_LITE;
  properties->maxOVOpsetVersionSupported = 11;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ZE_APICALL append_graph_initialize(ze_command_list_handle_t list, ze_graph_handle_t graph,
                                               ze_event_handle_t signal, uint32_t wait_count,
                                               ze_event_handle_t* waits) {
  ZE_HOST_ENTRY("pfnAppendGraphInitialize");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return append_command(list, recorded_command{}, signal, wait_count, waits);
}

ze_result_t ZE_APICALL append_graph_execute(ze_command_list_handle_t list, ze_graph_handle_t graph,
                                            ze_graph_profiling_query_handle_t, ze_event_handle_t signal,
                                            uint32_t wait_count, ze_event_handle_t* waits) {
  ZE_HOST_ENTRY("pfnAppendGraphExecute");
  if (!graph_is_live(graph)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  recorded_command command;
  command.runs_model = true;
  command.arguments = graph->arguments;
  command.body = [program = graph->program](const recorded_command& self) {
    char* log = nullptr;
    const executor_entries& e = executor();
    const int failed =
        e.run(program.get(), self.arguments.data(), static_cast<uint32_t>(self.arguments.size()), &log);
    if (failed != 0) {
      // The executor's message is what the caller learns of the failure: it is read through the
      // graph extension's log once the queue, fence or event has reported the failure.
      set_build_log(std::string(graph_execution_failure_text) + (log != nullptr ? log : "no message"));
    }
    e.release(log);
    // A run that found no memory for its work says so, as an allocation of the runtime does.
    if (failed == INFERIUM_GRAPH_OUT_OF_MEMORY) return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    return failed != 0 ? ZE_RESULT_ERROR_UNKNOWN : ZE_RESULT_SUCCESS;
  };
  return append_command(list, std::move(command), signal, wait_count, waits);
}

}  // namespace

namespace inferium::platform::ze_host {

bool graph_handle_is_live(ze_graph_handle_t graph) { return graph_is_live(graph); }

void fill_graph_entries(ze_graph_dditable_ext_t& table) {
  auto slot = [](auto f) {
    return reinterpret_cast<ze_graph_ext_entry_t>(reinterpret_cast<void (*)(void)>(f));
  };
  table.pfnCreate = slot(graph_create);
  table.pfnDestroy = slot(graph_destroy);
  table.pfnGetProperties = slot(graph_get_properties);
  table.pfnSetArgumentValue = slot(graph_set_argument);
  table.pfnAppendGraphInitialize = append_graph_initialize;
  table.pfnAppendGraphExecute = append_graph_execute;
  table.pfnGetNativeBinary = slot(graph_native_binary);
  table.pfnDeviceGetGraphProperties = slot(device_graph_properties);
  table.pfnGraphGetArgumentMetadata = slot(graph_argument_metadata);
  table.pfnGetArgumentProperties3 = slot(graph_argument_properties3);
  table.pfnBuildLogGetString = graph_build_log;
  table.pfnCreate2 = slot(graph_create2);
  table.pfnGetNativeBinary2 = slot(graph_native_binary2);
  table.pfnGetProperties2 = slot(graph_get_properties2);
  table.pfnGraphInitialize = slot(graph_initialize);
  table.pfnQueryNetworkCreate = slot(query_network_create);
  table.pfnQueryNetworkCreate2 = slot(query_network_create2);
  table.pfnQueryNetworkGetSupportedLayers = slot(query_network_supported_layers);
  table.pfnQueryNetworkDestroy = slot(query_network_destroy);
}

}  // namespace inferium::platform::ze_host
