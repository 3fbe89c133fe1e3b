// The compiler library: a compiler object that serializes the model, compiles it with the graph
// executor into a host compiled-graph blob and describes the blob's arguments.

#include <cstdlib>
#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/compiler_inputs.hpp"
#include "inferium/level_zero/compiler_interface.hpp"
#include "platform/level_zero/graph_blob.hpp"
#include "platform/level_zero/graph_executor.hpp"

namespace {

using namespace inferium;
using namespace inferium::level_zero;
namespace blob_format = inferium::platform::graph_blob;

// The arguments alone are read: the description and weights stay where they are in the blob.
network_metadata metadata_of(const uint8_t* blob, uint64_t size) {
  blob_format::contents c;
  blob_format::section_places places;
  std::string error;
  if (!blob_format::read(blob, size, c, error, &places))
    INFERIUM_THROW("The compiled blob is refused: ", error);
  network_metadata metadata;
  for (const auto& a : c.arguments) {
    graph_io_descriptor d;
    d.name = a.name;
    d.debug_name = a.name;
    d.type = element_type_from_device_precision(a.precision);
    std::vector<int64_t> lengths;
    for (const uint64_t length : a.dims) lengths.push_back(static_cast<int64_t>(length));
    d.shape = core::partial_shape_from_lengths(lengths);
    d.second_shape = d.shape;
    d.tensor_names.insert(a.name);
    (a.kind == 0 ? metadata.inputs : metadata.outputs).push_back(std::move(d));
  }
  return metadata;
}

class host_compiler final : public compiler_object {
 public:
  compiled_network compile(const std::shared_ptr<graph::model>& m, const std::string&) const override {
    INFERIUM_CHECK(m != nullptr, "No model to compile");
    const serialized_model model = serialize_model_blob(m, make_version(6, 2), 11);
    uint8_t* blob = nullptr;
    size_t size = 0;
    char* log = nullptr;
    if (inferium_graph_compile(model.buffer.get(), model.size, &blob, &size, &log) != 0) {
      const std::string text = log != nullptr ? log : "compilation failed";
      inferium_graph_free(log);
      INFERIUM_THROW("The compiler refused the model: ", text);
    }
    compiled_network network;
    network.blob.assign(blob, blob + size);
    inferium_graph_free(blob);
    network.metadata = metadata_of(network.blob.data(), network.blob.size());
    network.metadata.name = m->name();
    return network;
  }
  std::map<std::string, std::string> query(const std::shared_ptr<graph::model>& m,
                                           const std::string&) const override {
    INFERIUM_CHECK(m != nullptr, "No model to query");
    std::map<std::string, std::string> layers;
    // Every operation the host evaluation runs is supported.
    for (const auto& node : m->nodes()) layers.emplace(node->given_name(), "ACC");
    return layers;
  }
  network_metadata parse(const uint8_t* blob, uint64_t size, const std::string&) const override {
    return metadata_of(blob, size);
  }
  // The host executor records no profiling data of its own; the raw bytes are handed back.
  std::vector<uint8_t> process_profiling(const std::vector<uint8_t>& raw, const uint8_t*, uint64_t,
                                         const std::string&) const override {
    return raw;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void inferium_make_compiler(
    std::shared_ptr<inferium::level_zero::compiler_object>* result) {
  if (result != nullptr) *result = std::make_shared<host_compiler>();
}
