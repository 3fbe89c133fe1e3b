// The graph-executor library: reads the model of a serialized model or compiled-graph blob with
// the engine's model reader, and runs it on the host through an execution plan of the compute
// floor, built once per graph.

#include "platform/level_zero/graph_executor.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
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

// The host device runs a layer when an execution plan can: the model's inputs, results and
// constants, and every operation that a kernel computes.
bool runs_on_host(const graph::node_base& node) {
  if (dynamic_cast<const graph::graph_input_node*>(&node) != nullptr ||
      dynamic_cast<const graph::result_node*>(&node) != nullptr ||
      dynamic_cast<const graph::constant_node*>(&node) != nullptr) {
    return true;
  }
  try {
    return compute::make_kernel(node) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// A blob made ready to run: its contents (the weights that the model's constants read), the
// execution plan of its model, and the workspaces of finished runs, reused by the next ones.
struct prepared_graph {
  blob_format::contents contents;
  std::vector<core::element_type> types;  // per argument
  std::shared_ptr<const compute::execution_plan> plan;
  std::mutex lock;
  std::vector<std::unique_ptr<compute::plan_workspace>> idle;
};

// A workspace of the graph for one run: an idle one, or a new one when every one is in use.
struct workspace_lease {
  prepared_graph& graph;
  std::unique_ptr<compute::plan_workspace> workspace;
  explicit workspace_lease(prepared_graph& g) : graph(g) {
    {
      std::lock_guard<std::mutex> guard(g.lock);
      if (!g.idle.empty()) {
        workspace = std::move(g.idle.back());
        g.idle.pop_back();
      }
    }
    if (workspace == nullptr) workspace = std::make_unique<compute::plan_workspace>(*g.plan);
  }
  ~workspace_lease() {
    std::lock_guard<std::mutex> guard(graph.lock);
    graph.idle.push_back(std::move(workspace));
  }
  workspace_lease(const workspace_lease&) = delete;
  workspace_lease& operator=(const workspace_lease&) = delete;
};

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

__attribute__((visibility("default"))) int inferium_graph_prepare(const uint8_t* blob, size_t size, void** program,
                                                                  char** log) {
  try {
    if (program == nullptr) INFERIUM_THROW("No place for the prepared graph");
    auto made = std::make_unique<prepared_graph>();
    std::string error;
    if (!blob_format::read(blob, size, made->contents, error)) INFERIUM_THROW(error);
    std::shared_ptr<graph::model> m = read_model(made->contents.description, made->contents.weights);
    made->plan = compute::execution_plan::build(m);
    std::size_t inputs = 0;
    for (const auto& a : made->contents.arguments) inputs += a.kind == 0 ? 1 : 0;
    if (inputs != made->plan->input_count() || made->contents.arguments.size() - inputs != made->plan->output_count()) {
      INFERIUM_THROW("The blob lists ", inputs, " inputs and ", made->contents.arguments.size() - inputs,
                     " outputs; its model has ", made->plan->input_count(), " and ", made->plan->output_count());
    }
    for (const auto& a : made->contents.arguments) made->types.push_back(type_of(a.precision));
    *program = made.release();
    return 0;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return 1;
  }
}

__attribute__((visibility("default"))) int inferium_graph_run(void* program, const void* const* arguments,
                                                              uint32_t count, char** log) {
  try {
    if (program == nullptr) INFERIUM_THROW("No prepared graph");
    prepared_graph& g = *static_cast<prepared_graph*>(program);
    if (count != g.contents.arguments.size()) {
      INFERIUM_THROW("The graph takes ", g.contents.arguments.size(), " arguments, not ", count);
    }
    compute::tensor_list inputs;
    compute::tensor_list outputs;
    for (uint32_t i = 0; i < count; ++i) {
      if (arguments[i] == nullptr) INFERIUM_THROW("Graph argument ", i, " is not bound");
      const auto& a = g.contents.arguments[i];
      core::tensor_handle t = core::tensor_handle_wrap_memory(g.types[i], a.dims, const_cast<void*>(arguments[i]));
      (a.kind == 0 ? inputs : outputs).push_back(std::move(t));
    }
    workspace_lease lease(g);
    g.plan->run(*lease.workspace, inputs, outputs);
    return 0;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return 1;
  }
}

__attribute__((visibility("default"))) void inferium_graph_release(void* program) {
  delete static_cast<prepared_graph*>(program);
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
