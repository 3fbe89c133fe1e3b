/*
 * Stands in for the driver's graph extension, so that code using a device state can be tested
 * without a compiler or device. install() clears the shared driver record and puts the function
 * table into a state; the test then sets answers and failures in current(), runs the code, and
 * reads back the counts and recorded inputs. Each table function first passes through count(),
 * which books the call and decides whether it fails, and only then touches its outputs. Since
 * install() resets the record, fields set before it are lost.
 */
#pragma once
// A graph extension table of test functions: each entry counts its calls, answers from the
// fields below and can be made to fail. Installed into a device state in place of the driver's.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/level_zero/device_state.hpp"

namespace inferium::level_zero::fake {

// One graph argument as the two property queries report it: metadata_shape feeds the metadata
// query, the other fields feed the properties query.
struct argument {
  std::string name;
  uint32_t type = 0;
  uint32_t precision = 1;
  std::vector<uint32_t> dims;
  std::vector<std::string> tensor_names;
  std::vector<uint64_t> metadata_shape;
};

// Holds both the answers a test prepares and the traces the code under test leaves behind.
struct driver {
  std::map<std::string, int> calls;
  // An entry stays in force until the test removes it, so repeated calls keep failing.
  std::map<std::string, ze_result_t> failures;  // entry name -> result it returns
  std::vector<uint8_t> blob = {1, 2, 3, 4, 5};
  std::string compiler_log = "line one";
  std::string layer_list = "<a><b>";
  std::vector<argument> arguments;
  uint32_t init_stages = 0;
  uint32_t last_graph_flags = 0;
  std::string last_build_flags;
  uint32_t last_format = 0;
  ze_graph_compiler_version_info_t compiler_version = {5, 9};
  // Successful argument bindings in call order. Binding the same index twice leaves two entries,
  // so a test can see rebinding.
  std::vector<std::pair<uint32_t, const void*>> bound;
};

// A static inside an inline function is one object for the whole program, so the tests and the
// table functions see the same record. Resetting assigns to it in place, which keeps references to
// it valid.
inline driver& current() {
  static driver d;
  return d;
}

// The count goes up before the failure lookup, so failed calls are included. The name must be
// spelled exactly as in the failures map, and an entry that is not listed there succeeds.
inline ze_result_t count(const char* name) {
  driver& d = current();
  ++d.calls[name];
  auto it = d.failures.find(name);
  return it == d.failures.end() ? ZE_RESULT_SUCCESS : it->second;
}

// A made-up handle that must never be dereferenced. Every graph gets the same one, so tests tell
// graphs apart by calls and recorded inputs, not by handle.
inline ze_graph_handle_t graph_token() { return reinterpret_cast<ze_graph_handle_t>(0x1000); }

inline ze_result_t ZE_APICALL create(ze_context_handle_t, ze_device_handle_t, const ze_graph_desc_t* desc,
                                     ze_graph_handle_t* graph) {
  // On failure the handle and the recorded fields keep their old contents.
  if (ze_result_t r = count("pfnCreate"); r != ZE_RESULT_SUCCESS) return r;
  current().last_format = desc->format;
  // Null flags are stored as an empty string, because building a std::string from null is
  // undefined.
  current().last_build_flags = desc->pBuildFlags ? desc->pBuildFlags : "";
  *graph = graph_token();
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL create2(ze_context_handle_t, ze_device_handle_t, const ze_graph_desc_2_t* desc,
                                      ze_graph_handle_t* graph) {
  if (ze_result_t r = count("pfnCreate2"); r != ZE_RESULT_SUCCESS) return r;
  current().last_format = desc->format;
  // Only this newer entry records the graph flags; after a plain create the field still has its
  // earlier value.
  current().last_graph_flags = desc->flags;
  current().last_build_flags = desc->pBuildFlags ? desc->pBuildFlags : "";
  *graph = graph_token();
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL destroy(ze_graph_handle_t) { return count("pfnDestroy"); }
inline ze_result_t ZE_APICALL get_properties(ze_graph_handle_t, ze_graph_properties_t* p) {
  if (ze_result_t r = count("pfnGetProperties"); r != ZE_RESULT_SUCCESS) return r;
  // The argument count is the only field written, so the rest of the struct is as the caller left
  // it.
  p->numGraphArgs = static_cast<uint32_t>(current().arguments.size());
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL get_properties2(ze_graph_handle_t, ze_graph_properties_2_t* p) {
  if (ze_result_t r = count("pfnGetProperties2"); r != ZE_RESULT_SUCCESS) return r;
  p->numGraphArgs = static_cast<uint32_t>(current().arguments.size());
  p->initStageRequired = current().init_stages;
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL graph_initialize(ze_graph_handle_t) { return count("pfnGraphInitialize"); }
inline ze_result_t ZE_APICALL argument_properties3(ze_graph_handle_t, uint32_t index,
                                                   ze_graph_argument_properties_3_t* p) {
  if (ze_result_t r = count("pfnGetArgumentProperties3"); r != ZE_RESULT_SUCCESS) return r;
  // An index past the list throws std::out_of_range instead of returning a result code.
  const argument& a = current().arguments.at(index);
  // For a name that fills the array, the last byte is not written, so termination then depends on
  // the caller having zeroed the struct.
  std::strncpy(p->name, a.name.c_str(), sizeof p->name - 1);
  std::strncpy(p->debug_friendly_name, ("debug_" + a.name).c_str(), sizeof p->debug_friendly_name - 1);
  p->type = a.type;
  p->devicePrecision = a.precision;
  p->dims_count = static_cast<uint32_t>(a.dims.size());
  // The reported count is the full number of dimensions, while at most five values are copied; the
  // bound keeps the write inside the array. Tensor names follow the same scheme with a limit of
  // 32.
  for (size_t i = 0; i < a.dims.size() && i < 5; ++i) p->dims[i] = a.dims[i];
  p->associated_tensor_names_count = static_cast<uint32_t>(a.tensor_names.size());
  for (size_t i = 0; i < a.tensor_names.size() && i < 32; ++i) {
    std::strncpy(p->associated_tensor_names[i], a.tensor_names[i].c_str(), 255);
  }
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL argument_metadata(ze_graph_handle_t, uint32_t index,
                                                ze_graph_argument_metadata_t* m) {
  if (ze_result_t r = count("pfnGraphGetArgumentMetadata"); r != ZE_RESULT_SUCCESS) return r;
  const argument& a = current().arguments.at(index);
  m->shape_size = static_cast<uint32_t>(a.metadata_shape.size());
  // Copies at most eight extents, whatever shape_size says.
  for (size_t i = 0; i < a.metadata_shape.size() && i < 8; ++i) m->shape[i] = a.metadata_shape[i];
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL set_argument(ze_graph_handle_t, uint32_t index, const void* value) {
  if (ze_result_t r = count("pfnSetArgumentValue"); r != ZE_RESULT_SUCCESS) return r;
  // Only the pointer is kept, not the data behind it, so a test may compare addresses but should
  // read through them only while the buffer lives.
  current().bound.emplace_back(index, value);
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL native_binary(ze_graph_handle_t, size_t* size, uint8_t* data) {
  if (ze_result_t r = count("pfnGetNativeBinary"); r != ZE_RESULT_SUCCESS) return r;
  // The usual two-step query: a null buffer asks for the size, 5 with the default blob, and a
  // second call copies no more than the caller's size allows. One complete read therefore counts
  // as two calls.
  if (data == nullptr) {
    *size = current().blob.size();
  } else {
    std::memcpy(data, current().blob.data(), std::min(*size, current().blob.size()));
  }
  return ZE_RESULT_SUCCESS;
}
// Hands out a pointer into the fake's own blob instead of copying. It is valid only until the blob
// is changed or install() resets the record.
inline ze_result_t ZE_APICALL native_binary2(ze_graph_handle_t, size_t* size, const uint8_t** data) {
  if (ze_result_t r = count("pfnGetNativeBinary2"); r != ZE_RESULT_SUCCESS) return r;
  *size = current().blob.size();
  *data = current().blob.data();
  return ZE_RESULT_SUCCESS;
}
// Differs from the graph handle, so mixing up the two kinds shows in a debugger; it must not be
// dereferenced either.
inline ze_graph_query_network_handle_t query_token() {
  return reinterpret_cast<ze_graph_query_network_handle_t>(0x2000);
}
inline ze_result_t ZE_APICALL query_create(ze_context_handle_t, ze_device_handle_t, const ze_graph_desc_t*,
                                           ze_graph_query_network_handle_t* q) {
  if (ze_result_t r = count("pfnQueryNetworkCreate"); r != ZE_RESULT_SUCCESS) return r;
  *q = query_token();
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL query_create2(ze_context_handle_t, ze_device_handle_t, const ze_graph_desc_2_t*,
                                            ze_graph_query_network_handle_t* q) {
  if (ze_result_t r = count("pfnQueryNetworkCreate2"); r != ZE_RESULT_SUCCESS) return r;
  *q = query_token();
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL query_destroy(ze_graph_query_network_handle_t) {
  return count("pfnQueryNetworkDestroy");
}
inline ze_result_t ZE_APICALL query_layers(ze_graph_query_network_handle_t, size_t* size, char* text) {
  if (ze_result_t r = count("pfnQueryNetworkGetSupportedLayers"); r != ZE_RESULT_SUCCESS) return r;
  // The size leaves out a terminating zero and none is copied: the default text gives 6, and the
  // caller has to add the end itself.
  if (text == nullptr) {
    *size = current().layer_list.size();
  } else {
    std::memcpy(text, current().layer_list.data(), std::min(*size, current().layer_list.size()));
  }
  return ZE_RESULT_SUCCESS;
}
// The graph handle is ignored, so a log is available even for a null graph. The default text
// reports 8 characters, without a terminator.
inline ze_result_t ZE_APICALL build_log(ze_graph_handle_t, uint32_t* size, char* text) {
  if (ze_result_t r = count("pfnBuildLogGetString"); r != ZE_RESULT_SUCCESS) return r;
  if (text == nullptr) {
    *size = static_cast<uint32_t>(current().compiler_log.size());
  } else {
    // The explicit size_t is needed because the two arguments have different types, from which
    // std::min could not deduce one.
    std::memcpy(text, current().compiler_log.data(), std::min<size_t>(*size, current().compiler_log.size()));
  }
  return ZE_RESULT_SUCCESS;
}
inline ze_result_t ZE_APICALL append_initialize(ze_command_list_handle_t, ze_graph_handle_t,
                                                ze_event_handle_t, uint32_t, ze_event_handle_t*) {
  return count("pfnAppendGraphInitialize");
}
inline ze_result_t ZE_APICALL device_graph_properties(ze_device_handle_t, ze_device_graph_properties_t* p) {
  if (ze_result_t r = count("pfnDeviceGetGraphProperties"); r != ZE_RESULT_SUCCESS) return r;
  p->compilerVersion = current().compiler_version;
  p->maxOVOpsetVersionSupported = 11;
  return ZE_RESULT_SUCCESS;
}
// The requested memory type is ignored; each query gets the same two numbers.
inline ze_result_t ZE_APICALL context_memory(ze_context_handle_t, uint32_t, ze_graph_memory_query_t* m) {
  if (ze_result_t r = count("pfnQueryContextMemory"); r != ZE_RESULT_SUCCESS) return r;
  m->total = 1000;
  m->allocated = 10;
  return ZE_RESULT_SUCCESS;
}

// Turns a typed function into the generic pointer type of the table. The compiler no longer checks
// the signature, so it must match what the caller casts the entry back to; a mismatch would only
// show when the call is made.
template <typename F>
ze_graph_ext_entry_t slot(F f) {
  return reinterpret_cast<ze_graph_ext_entry_t>(reinterpret_cast<void (*)(void)>(f));
}

inline const ze_graph_dditable_ext_t& table() {
  static const ze_graph_dditable_ext_t t = [] {
    // Entries not assigned below stay null, pfnAppendGraphExecute among them, so code that
    // executes a graph cannot run on this table.
    ze_graph_dditable_ext_t x{};
    x.pfnCreate = slot(create);
    x.pfnDestroy = slot(destroy);
    x.pfnGetProperties = slot(get_properties);
    x.pfnSetArgumentValue = slot(set_argument);
    x.pfnGetNativeBinary = slot(native_binary);
    x.pfnDeviceGetGraphProperties = slot(device_graph_properties);
    // Assigned without slot() because the table declares this entry with its real type, as it does
    // for pfnBuildLogGetString, so the compiler checks the signature.
    x.pfnAppendGraphInitialize = append_initialize;
    x.pfnGraphGetArgumentMetadata = slot(argument_metadata);
    x.pfnGetArgumentProperties3 = slot(argument_properties3);
    x.pfnQueryNetworkCreate = slot(query_create);
    x.pfnQueryNetworkDestroy = slot(query_destroy);
    x.pfnQueryNetworkGetSupportedLayers = slot(query_layers);
    x.pfnBuildLogGetString = build_log;
    x.pfnCreate2 = slot(create2);
    x.pfnQueryNetworkCreate2 = slot(query_create2);
    x.pfnQueryContextMemory = slot(context_memory);
    x.pfnGetNativeBinary2 = slot(native_binary2);
    x.pfnGetProperties2 = slot(get_properties2);
    x.pfnGraphInitialize = slot(graph_initialize);
    return x;
  }();
  return t;
}

// Resets the fake and installs it, at `version`, into `state`.
inline void install(level_zero_device_state& state, uint32_t version) {
  current() = driver{};
  auto record = std::make_unique<graph_extension_record>();
  // A raw pointer is enough, as the table is a static that lives until the program ends.
  record->table = &table();
  record->version = version;
  // Copies the first 12 pointers of the table into the record's entries, which relies on both
  // having the same order at the front.
  std::memcpy(&record->entries, &table(), 12 * sizeof(ze_graph_ext_entry_t));
  state.graph_extension = std::move(record);
}

}  // namespace inferium::level_zero::fake
