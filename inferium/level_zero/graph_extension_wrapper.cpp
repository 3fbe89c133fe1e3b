/*
 * Makes the calls of the driver's graph extension: creating graphs from compiled blobs or
 * serialized models, reading blobs back, binding arguments, destroying graphs and listing
 * supported layers. The extension version read at construction decides which form of a call is
 * used. The first twelve entries come from the record's copy, later ones from the driver's own
 * table after a version check. Most failed calls end in raise_extension_error(), which puts the
 * compiler's log before the result code; destroying a graph logs and returns its failure instead.
 * The wrapper shares the device state and hands out raw graph handles, which the caller must
 * destroy.
 */
#include "inferium/level_zero/graph_extension_wrapper.hpp"

#include <cinttypes>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view wrapper_logger_name = "graph_ext_wrapper_";
static_assert(wrapper_logger_name.size() == 18);
constexpr std::string_view compiler_log_logger_name = "graph_buildlog";
static_assert(compiler_log_logger_name.size() == 14);

// Entries past the first twelve are not copied into the record; they are read from the driver's
// own table.
const ze_graph_dditable_ext_t& later_entries(const graph_extension_record& record) {
  // Only a reference is formed here; the entry itself is read by the caller, which has checked the
  // version first.
  if (record.table == nullptr) {
    core::throw_general_error(__FILE__, __LINE__, "the driver's graph extension table is missing");
  }
  return *record.table;
}

}  // namespace

// Unpacks the two halves of the number: 0x10009 becomes "1.9".
std::string version_text(uint32_t version) {
  return std::to_string(version_major(version)) + "." + std::to_string(version_minor(version));
}

// Called before an entry past the first twelve is used, because an older driver's table need not
// contain it. Packed versions compare as plain numbers, major before minor: 1.10 (0x1000a) is
// later than 1.9 (0x10009).
void require_graph_extension_version(const graph_extension_record& record, std::string_view function,
                                     uint32_t minimum) {
  if (record.version >= minimum) return;
  core::throw_general_error(__FILE__, __LINE__,
                            "The graph extension entry " + std::string(function) + " needs version " +
                                version_text(minimum) + " or later of the driver's graph extension");
}

// Collects the names between '<' and '>': in "<a><b>" the first '<' sets start to 1 and the '>' at
// 2 yields "a", then "b" follows in the same way. Repeated names collapse into one, and a name
// whose '>' is absent is dropped.
std::unordered_set<std::string> parse_layer_list(std::string_view text) {
  std::unordered_set<std::string> names;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      start = i + 1;
    } else if (text[i] == '>') {
      names.emplace(text.substr(start, i - start));
    }
  }
  return names;
}

graph_extension_wrapper::graph_extension_wrapper(std::shared_ptr<level_zero_device_state> state)
    : state_(std::move(state)) {
  INFERIUM_CHECK(state_ != nullptr && state_->graph_extension != nullptr,
                 "the graph extension wrapper needs a device state with a graph extension record");
  // Kept beside the record because the choice between call forms is made on it in almost every
  // method.
  version_ = state_->graph_extension->version;
  log_ = logger_init(wrapper_logger_name, default_logger().level);
  if (logger_enabled(log_, 2)) {
    log_line(
        log_, 2,
        format_printf("Graph extension version %u.%u", version_major(version_), version_minor(version_)));
  }
  // These lines repeat the version limits tested in the methods below, so a limit changed there
  // must be changed here too. Version 1.6, for example, prints 0 for the first query form and 1
  // for the second, for argument metadata and for the blob copied in two calls.
  if (logger_enabled(log_, 3)) {
    log_line(log_, 3, "Graph extension entries chosen by version:");
    log_line(log_, 3, format_printf("supported-layer query: %d", version_ >= make_version(1, 3)));
    log_line(log_, 3,
             format_printf("first query form: %d",
                           version_ >= make_version(1, 3) && version_ < make_version(1, 5)));
    log_line(log_, 3, format_printf("create with graph flags: %d", version_ >= make_version(1, 5)));
    log_line(log_, 3, format_printf("second query form: %d", version_ >= make_version(1, 5)));
    log_line(log_, 3, format_printf("argument metadata: %d", version_ >= make_version(1, 6)));
    log_line(log_, 3, format_printf("blob copied in two calls: %d", version_ < make_version(1, 7)));
  }
}

// Returns an empty string for every failure, exceptions included. It runs while another error is
// being built, and an exception from here would replace that error.
std::string graph_extension_wrapper::graph_compiler_log() const {
  try {
    const logger log = logger_init(compiler_log_logger_name, default_logger().level);
    if (logger_enabled(log, 3)) log_line(log, 3, "Reading the compiler log");
    // The log entry came with version 1.4; leaving early keeps an older driver from turning the
    // check below into an exception.
    if (version_ < make_version(1, 4)) return {};
    require_graph_extension_version(record(), "pfnBuildLogGetString", make_version(1, 4));
    const auto get = later_entries(record()).pfnBuildLogGetString;
    if (get == nullptr) return {};
    uint32_t size = 0;
    // With no text buffer the call reports only the size; the second call then fills a string of
    // that size.
    if (get(nullptr, &size, nullptr) != ZE_RESULT_SUCCESS) {
      if (logger_enabled(log, 1)) log_line(log, 1, "Failed to read the size of the compiler log");
      return {};
    }
    if (size == 0) {
      if (logger_enabled(log, 1)) log_line(log, 1, "The compiler log is empty");
      return {};
    }
    std::string text(size, '\0');
    require_graph_extension_version(record(), "pfnBuildLogGetString", make_version(1, 4));
    if (get(nullptr, &size, text.data()) != ZE_RESULT_SUCCESS) {
      if (logger_enabled(log, 1)) log_line(log, 1, "Failed to read the compiler log");
      return {};
    }
    // A driver must not report more than it was given room for.
    if (size < text.size()) text.resize(size);
    if (logger_enabled(log, 3)) log_line(log, 3, "Compiler log read");
    return text;
  } catch (...) {
    return {};
  }
}

// `line` is the line of the failed call, so the error points there and not into this helper.
// `function` is the name of the driver's entry, used only in the message.
void graph_extension_wrapper::raise_extension_error(int line, std::string_view function,
                                                    int32_t result) const {
  // The compiler's log says why (a model it cannot take, and what of it); it leads the error, and
  // the call and its result follow.
  std::string reason = graph_compiler_log();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  // The cast makes a negative result print as its 32 bits: -1 would read 0xffffffff. The closing
  // sentence about the missing log appears only when `reason` is empty.
  std::string message = (reason.empty() ? std::string() : reason + "\n") + "The graph extension call " +
                        std::string(function) + " failed with " + ze_result_name(result) + ", code 0x" +
                        format_printf("%x", static_cast<uint32_t>(result)) + " - " +
                        ze_result_description(result) + "." +
                        (reason.empty() ? " The compiler gave no log." : "");
  // A graph that could not be made or run for want of memory is the engine's out-of-memory error.
  if (is_out_of_memory_result(result))
    core::throw_out_of_memory_during(__FILE__, line, "in the graph extension: " + message);
  core::throw_general_error(__FILE__, line, message);
}

// An empty vector passes size 0 and is refused by the other overload.
ze_graph_handle_t graph_extension_wrapper::graph_create_from_native(const std::vector<uint8_t>& blob) const {
  return graph_create_from_native(blob.data(), blob.size());
}

ze_graph_handle_t graph_extension_wrapper::graph_create_from_native(const uint8_t* blob,
                                                                    uint64_t size) const {
  if (size == 0) core::throw_general_error(__FILE__, __LINE__, "The compiled blob is empty");
  ze_graph_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES;
  desc.format = ZE_GRAPH_FORMAT_NATIVE;
  desc.inputSize = size;
  desc.pInput = blob;
  // A compiled blob needs no build flags, unlike a serialized model.
  desc.pBuildFlags = nullptr;
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating a graph from a compiled blob");
  ze_graph_handle_t graph = nullptr;
  const auto create = entry<ze_pfnGraphCreate_ext_t>(record().entries.pfnCreate);
  // A missing entry is reported through the same path as a failed call, with the result code for
  // an unsupported feature.
  if (create == nullptr) raise_extension_error(__LINE__, "pfnCreate", ZE_RESULT_ERROR_UNSUPPORTED_FEATURE);
  const int32_t result = create(state_->context, state_->device, &desc, &graph);
  if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnCreate", result);
  return graph;
}

// Takes the model by value so that its buffer can be let go as soon as the driver has made the
// graph.
ze_graph_handle_t graph_extension_wrapper::graph_create_from_model(serialized_model model,
                                                                   const std::string& build_flags,
                                                                   uint32_t graph_flags) const {
  ze_graph_handle_t graph = nullptr;
  // Only the second descriptor has a field for graph flags. On a driver older than 1.5,
  // graph_flags is ignored without an error or a log line.
  if (version_ >= make_version(1, 5)) {
    ze_graph_desc_2_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES;
    desc.format = ZE_GRAPH_FORMAT_NGRAPH_LITE;
    desc.inputSize = model.size;
    desc.pInput = model.buffer.get();
    desc.pBuildFlags = build_flags.c_str();
    desc.flags = graph_flags;
    if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating a graph from a serialized model (with flags)");
    require_graph_extension_version(record(), "pfnCreate2", make_version(1, 5));
    const auto create = entry<ze_pfnGraphCreate2_ext_t>(later_entries(record()).pfnCreate2);
    const int32_t result = create(state_->context, state_->device, &desc, &graph);
    if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnCreate2", result);
  } else {
    ze_graph_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES;
    desc.format = ZE_GRAPH_FORMAT_NGRAPH_LITE;
    desc.inputSize = model.size;
    desc.pInput = model.buffer.get();
    desc.pBuildFlags = build_flags.c_str();
    if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating a graph from a serialized model");
    const auto create = entry<ze_pfnGraphCreate_ext_t>(record().entries.pfnCreate);
    const int32_t result = create(state_->context, state_->device, &desc, &graph);
    if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnCreate", result);
  }
  // Must stay after the create call, since the descriptor's pInput points into this buffer.
  model.buffer.reset();
  return graph;
}

// `address` and `size` are set only on success. From version 1.7 on, `address` points at memory
// supplied by the driver and `storage` is left untouched. Before that the blob is copied into
// `storage`, so `address` holds only while the caller keeps that vector alive and does not resize
// it.
void graph_extension_wrapper::graph_compiled_blob(ze_graph_handle_t graph, std::vector<uint8_t>& storage,
                                                  const uint8_t*& address, uint64_t& size) const {
  if (graph == nullptr) core::throw_general_error(__FILE__, __LINE__, "No graph handle to read a blob from");
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the compiled blob");
  if (version_ >= make_version(1, 7)) {
    if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the blob in one call");
    require_graph_extension_version(record(), "pfnGetNativeBinary2", make_version(1, 7));
    const auto get = entry<ze_pfnGraphGetNativeBinary2_ext_t>(later_entries(record()).pfnGetNativeBinary2);
    size_t blob_size = 0;
    const uint8_t* blob = nullptr;
    const int32_t result = get(graph, &blob_size, &blob);
    if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnGetNativeBinary2", result);
    address = blob;
    size = blob_size;
    return;
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the blob size");
  const auto get = entry<ze_pfnGraphGetNativeBinary_ext_t>(record().entries.pfnGetNativeBinary);
  size_t blob_size = 0;
  // Without a destination the call reports the size alone. The second call gets a buffer of
  // exactly that size.
  int32_t result = get(graph, &blob_size, nullptr);
  if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnGetNativeBinary", result);
  storage.assign(blob_size, 0);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the blob");
  result = get(graph, &blob_size, storage.data());
  if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnGetNativeBinary", result);
  address = storage.data();
  size = storage.size();
}

// The driver receives the bare address; nothing here keeps the memory behind it alive.
void graph_extension_wrapper::graph_set_argument_value(ze_graph_handle_t graph, uint32_t index,
                                                       const void* address) const {
  if (logger_enabled(log_, 3)) log_line(log_, 3, format_printf("Binding graph argument %u", index));
  const auto set = entry<ze_pfnGraphSetArgumentValue_ext_t>(record().entries.pfnSetArgumentValue);
  const int32_t result = set(graph, index, address);
  if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnSetArgumentValue", result);
}

// A failure is logged and returned, not thrown, so a caller that is cleaning up can carry on. The
// message goes out at level 0 without asking whether that level is enabled.
int32_t graph_extension_wrapper::graph_destroy_handle(ze_graph_handle_t graph) const {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Destroying a graph");
  const auto destroy = entry<ze_pfnGraphDestroy_ext_t>(record().entries.pfnDestroy);
  const int32_t result = destroy(graph);
  if (result != ZE_RESULT_SUCCESS) {
    log_line(log_, 0,
             format_printf("pfnDestroy failed with %s (0x%x)", ze_result_name(result).c_str(),
                           static_cast<uint32_t>(result)));
  }
  return result;
}

// The result is empty both when the driver is too old to answer and when it names no layer; only
// the log tells the two apart.
std::unordered_set<std::string> graph_extension_wrapper::query_supported_layers(
    serialized_model model, const std::string& build_flags) const {
  if (version_ <= make_version(1, 2)) {
    if (logger_enabled(log_, 1)) {
      log_line(log_, 1, "The driver's graph extension is too old to report supported layers; none listed");
    }
    model.buffer.reset();
    return {};
  }
  ze_graph_query_network_handle_t query = nullptr;
  // Versions 1.3 and 1.4 take the first form and 1.5 onwards the second, the same split as in
  // graph_create_from_model().
  if (version_ < make_version(1, 5)) {
    ze_graph_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES;
    desc.format = ZE_GRAPH_FORMAT_NGRAPH_LITE;
    desc.inputSize = model.size;
    desc.pInput = model.buffer.get();
    desc.pBuildFlags = build_flags.c_str();
    if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating a supported-layer query");
    require_graph_extension_version(record(), "pfnQueryNetworkCreate", make_version(1, 3));
    const auto create =
        entry<ze_pfnGraphQueryNetworkCreate_ext_t>(later_entries(record()).pfnQueryNetworkCreate);
    const int32_t result = create(state_->context, state_->device, &desc, &query);
    if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnQueryNetworkCreate", result);
  } else {
    ze_graph_desc_2_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_GRAPH_DESC_PROPERTIES;
    desc.format = ZE_GRAPH_FORMAT_NGRAPH_LITE;
    desc.inputSize = model.size;
    desc.pInput = model.buffer.get();
    desc.pBuildFlags = build_flags.c_str();
    // The second form's descriptor has a flags field, but a query asks for none.
    desc.flags = 0;
    if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating a supported-layer query (second form)");
    require_graph_extension_version(record(), "pfnQueryNetworkCreate2", make_version(1, 5));
    const auto create =
        entry<ze_pfnGraphQueryNetworkCreate2_ext_t>(later_entries(record()).pfnQueryNetworkCreate2);
    const int32_t result = create(state_->context, state_->device, &desc, &query);
    if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnQueryNetworkCreate2", result);
  }
  // This call also destroys the query, so the handle must not be used afterwards. The model's
  // buffer is held until the list has been read.
  std::unordered_set<std::string> layers = query_network_layers(query);
  model.buffer.reset();
  return layers;
}

// Reads the list in two calls, first for its size and then for its text, and destroys the query
// before parsing. An old version is an error here, whereas query_supported_layers() returns an
// empty set for it.
std::unordered_set<std::string> graph_extension_wrapper::query_network_layers(
    ze_graph_query_network_handle_t query) const {
  if (version_ <= make_version(1, 2)) {
    core::throw_general_error(
        __FILE__, __LINE__,
        "Supported layers cannot be read with graph extension version " + version_text(version_));
  }
  const ze_graph_dditable_ext_t& table = later_entries(record());
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the size of the supported-layer list");
  require_graph_extension_version(record(), "pfnQueryNetworkGetSupportedLayers", make_version(1, 3));
  const auto get =
      entry<ze_pfnGraphQueryNetworkGetSupportedLayers_ext_t>(table.pfnQueryNetworkGetSupportedLayers);
  size_t size = 0;
  int32_t result = get(query, &size, nullptr);
  if (result != ZE_RESULT_SUCCESS)
    raise_extension_error(__LINE__, "pfnQueryNetworkGetSupportedLayers", result);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Reading the supported-layer list");
  // Filled with zeros, so a tail the driver leaves unwritten holds neither '<' nor '>' and adds no
  // names.
  std::vector<char> buffer(size, '\0');
  require_graph_extension_version(record(), "pfnQueryNetworkGetSupportedLayers", make_version(1, 3));
  size_t filled = size;
  result = get(query, &filled, buffer.data());
  if (result != ZE_RESULT_SUCCESS)
    raise_extension_error(__LINE__, "pfnQueryNetworkGetSupportedLayers", result);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Destroying the supported-layer query");
  require_graph_extension_version(record(), "pfnQueryNetworkDestroy", make_version(1, 3));
  const auto destroy = entry<ze_pfnGraphQueryNetworkDestroy_ext_t>(table.pfnQueryNetworkDestroy);
  // The names are already in `buffer`, so the query can go before they are parsed. A failed
  // destroy still raises an error, and the list is then lost.
  result = destroy(query);
  if (result != ZE_RESULT_SUCCESS) raise_extension_error(__LINE__, "pfnQueryNetworkDestroy", result);
  return parse_layer_list(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace inferium::level_zero
