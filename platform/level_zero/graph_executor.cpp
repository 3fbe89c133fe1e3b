// The graph-executor library: reads the model of a serialized model or compiled-graph blob with
// the engine's model reader and evaluates it on the host with the engine's own evaluation.

#include "platform/level_zero/graph_executor.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "platform/level_zero/graph_blob.hpp"

namespace {

using namespace inferium;
namespace blob_format = inferium::platform::graph_blob;

uint32_t precision_of(core::element_type type) {
  using core::element_code;
  switch (static_cast<element_code>(type.code())) {
    case element_code::f32: return 1;
    case element_code::f16: return 2;
    case element_code::u16: return 3;
    case element_code::u8: return 4;
    case element_code::i32: return 5;
    case element_code::i16: return 6;
    case element_code::i8: return 7;
    case element_code::u1: return 8;
    case element_code::bf16: return 9;
    case element_code::u32: return 10;
    case element_code::u4: return 11;
    case element_code::i4: return 12;
    case element_code::boolean: return 14;
    case element_code::f64: return 15;
    case element_code::u64: return 16;
    case element_code::i64: return 17;
    default: break;
  }
  INFERIUM_THROW("The host graph extension cannot run tensors of ", core::element_type_name(type));
}

core::element_type type_of(uint32_t precision) {
  for (int32_t code = 0; code <= 26; ++code) {
    const core::element_type type(code);
    try {
      if (precision_of(type) == precision) return type;
    } catch (const core::general_error&) {
    }
  }
  INFERIUM_THROW("Unknown argument precision ", precision);
}

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

uint64_t read_le(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::shared_ptr<graph::model> read_model(const std::string& description, std::string& weights) {
  core::tensor_handle tensor =
      core::tensor_handle_wrap_memory(core::element_type_u8, {weights.size()}, weights.data());
  static const dispatcher::core_handle engine = dispatcher::core_create("");
  return dispatcher::core_read_model_from_memory(engine, description, tensor);
}

blob_format::argument argument_of(uint32_t kind, const std::string& name, core::element_type type,
                                  const core::partial_shape& shape) {
  if (!core::partial_shape_is_static(shape)) {
    INFERIUM_THROW("The host graph extension needs static shapes; ", name, " has ", shape);
  }
  blob_format::argument a;
  a.kind = kind;
  a.precision = precision_of(type);
  for (const auto& d : core::partial_shape_dimensions(shape)) a.dims.push_back(static_cast<uint64_t>(core::dimension_min_length(d)));
  if (a.dims.size() > blob_format::max_rank) INFERIUM_THROW("The argument ", name, " has more than 5 dimensions");
  a.name = name.substr(0, blob_format::max_name);
  return a;
}

// The description and weights of a serialized model: u32 version, u32 section count (2), u64
// description size, description, u64 weights size, weights (little-endian).
void read_serialized_model(const uint8_t* model, size_t size, blob_format::contents& c) {
  if (model == nullptr || size == 0) INFERIUM_THROW("The serialized model is empty");
  if (size < 24) INFERIUM_THROW("The serialized model has only ", size, " bytes");
  if (read_le(model + 4, 4) != 2) INFERIUM_THROW("The serialized model must hold two sections");
  const uint64_t x = read_le(model + 8, 8);
  if (x > size - 24) INFERIUM_THROW("The description size ", x, " runs past the serialized model");
  const uint64_t w = read_le(model + 16 + x, 8);
  if (w != size - 24 - x) INFERIUM_THROW("The weights size ", w, " does not match the serialized model");
  c.description.assign(reinterpret_cast<const char*>(model + 16), x);
  c.weights.assign(reinterpret_cast<const char*>(model + 24 + x), w);
}

// The host device runs a layer when the host evaluation does: the model's inputs, results and
// constants, and every operation that reports host evaluation for its types.
bool runs_on_host(const graph::node_base& node) {
  if (dynamic_cast<const graph::graph_input_node*>(&node) != nullptr ||
      dynamic_cast<const graph::result_node*>(&node) != nullptr ||
      dynamic_cast<const graph::constant_node*>(&node) != nullptr) {
    return true;
  }
  return node.has_evaluate();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int inferium_graph_compile(const uint8_t* model, size_t size, uint8_t** blob,
                                                                  size_t* blob_size, char** log) {
  try {
    if (blob == nullptr || blob_size == nullptr) INFERIUM_THROW("No place for the compiled graph");
    blob_format::contents c;
    read_serialized_model(model, size, c);
    std::string weights = c.weights;
    std::shared_ptr<graph::model> m = read_model(c.description, weights);
    if (m->parameters().empty() && m->results().empty()) INFERIUM_THROW("The model has no inputs and no outputs");
    for (const auto& p : m->parameters()) {
      c.arguments.push_back(argument_of(0, p->given_name(), p->output_element_type(0), p->output_partial_shape(0)));
    }
    for (const auto& r : m->results()) {
      c.arguments.push_back(argument_of(1, r->input_source_node(0)->given_name(), r->output_element_type(0),
                                        r->output_partial_shape(0)));
    }
    const std::vector<uint8_t> bytes = blob_format::write(c);
    *blob = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (*blob == nullptr) INFERIUM_THROW("Out of memory for the compiled graph");
    std::memcpy(*blob, bytes.data(), bytes.size());
    *blob_size = bytes.size();
    return 0;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return 1;
  }
}

__attribute__((visibility("default"))) int inferium_graph_execute(const uint8_t* blob, size_t size,
                                                                  const void* const* arguments, uint32_t count,
                                                                  char** log) {
  try {
    blob_format::contents c;
    std::string error;
    if (!blob_format::read(blob, size, c, error)) INFERIUM_THROW(error);
    if (count != c.arguments.size()) INFERIUM_THROW("The graph takes ", c.arguments.size(), " arguments, not ", count);
    std::shared_ptr<graph::model> m = read_model(c.description, c.weights);
    graph::tensor_list inputs;
    graph::tensor_list outputs;
    for (uint32_t i = 0; i < count; ++i) {
      if (arguments[i] == nullptr) INFERIUM_THROW("Graph argument ", i, " is not bound");
      const auto& a = c.arguments[i];
      core::tensor_handle t =
          core::tensor_handle_wrap_memory(type_of(a.precision), a.dims, const_cast<void*>(arguments[i]));
      (a.kind == 0 ? inputs : outputs).push_back(t);
    }
    core::property_map context;
    // Bound outputs are written in place; an output the evaluation replaced is copied back.
    graph::tensor_list results = outputs;
    graph::model_evaluate(*m, results, inputs, context);
    if (results.size() != outputs.size()) INFERIUM_THROW("The model gave ", results.size(), " outputs");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (results[i].implementation() != outputs[i].implementation()) {
        if (core::tensor_handle_byte_size(results[i]) != core::tensor_handle_byte_size(outputs[i])) {
          INFERIUM_THROW("Output ", i, " came out with another size than its argument");
        }
        std::memcpy(core::tensor_handle_data(outputs[i]), core::tensor_handle_data(results[i]),
                    core::tensor_handle_byte_size(outputs[i]));
      }
    }
    return 0;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return 1;
  }
}

__attribute__((visibility("default"))) int inferium_graph_query(const uint8_t* model, size_t size, char** layers,
                                                                char** log) {
  try {
    if (layers == nullptr) INFERIUM_THROW("No place for the supported layers");
    blob_format::contents c;
    read_serialized_model(model, size, c);
    std::shared_ptr<graph::model> m = read_model(c.description, c.weights);
    std::string text;
    for (const auto& node : m->ordered_nodes()) {
      if (runs_on_host(*node)) text += "<" + node->given_name() + ">";
    }
    *layers = copy_text(text);
    if (*layers == nullptr) INFERIUM_THROW("Out of memory for the supported layers");
    return 0;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return 1;
  }
}

__attribute__((visibility("default"))) void inferium_graph_free(void* memory) { std::free(memory); }

}  // extern "C"
