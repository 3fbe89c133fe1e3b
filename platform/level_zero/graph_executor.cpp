// The graph-executor library: reads the model of a serialized model or compiled-graph blob with
// the engine's model reader, and runs it on the host through an execution plan of the compute
// floor, built once per graph.

#include "platform/level_zero/graph_executor.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/graph/state_variable.hpp"
#include "inferium/host/files/aligned_buffer.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/level_zero/file_backed_memory.hpp"
#include "inferium/level_zero/network_metadata.hpp"
#include "inferium/ops/framework/multi_body_op_base.hpp"
#include "inferium/ops/state/variable_ops.hpp"
#include "platform/level_zero/executor_threads.hpp"
#include "platform/level_zero/graph_blob.hpp"

namespace {

using namespace inferium;
namespace blob_format = inferium::platform::graph_blob;

// The logs of a step that ran out of memory: the log of any other failure is its error's text.
constexpr const char* compile_out_of_memory_text = "out of memory while compiling the graph";
constexpr const char* prepare_out_of_memory_text = "out of memory while preparing the graph";
constexpr const char* run_out_of_memory_text = "out of memory while running the graph";
constexpr const char* query_out_of_memory_text = "out of memory while querying the graph's layers";

uint32_t precision_of(core::element_type type) {
  using core::element_code;
  switch (static_cast<element_code>(type.code())) {
    case element_code::f32:
      return 1;
    case element_code::f16:
      return 2;
    case element_code::u16:
      return 3;
    case element_code::u8:
      return 4;
    case element_code::i32:
      return 5;
    case element_code::i16:
      return 6;
    case element_code::i8:
      return 7;
    case element_code::u1:
      return 8;
    case element_code::bf16:
      return 9;
    case element_code::u32:
      return 10;
    case element_code::u4:
      return 11;
    case element_code::i4:
      return 12;
    case element_code::boolean:
      return 14;
    case element_code::f64:
      return 15;
    case element_code::u64:
      return 16;
    case element_code::i64:
      return 17;
    default:
      break;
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

// Reads the model of a description and the weights it points into, where they lie. With a
// `keeper` (what holds the weights, released with the last constant), the constants show the
// weights' bytes in place; without one the reader copies what each constant holds, so the bytes
// are only read. `file_map`: the weights lie in a read-only map of a file, whose pages the plan
// gives back once it has packed them.
std::shared_ptr<graph::model> read_model(std::string_view description, const uint8_t* weights, uint64_t size,
                                         std::shared_ptr<const void> keeper = nullptr,
                                         bool file_map = false) {
  static const dispatcher::core_handle engine = dispatcher::core_create("");
  if (keeper == nullptr) {
    core::tensor_handle tensor =
        core::tensor_handle_wrap_memory(core::element_type_u8, {size}, const_cast<uint8_t*>(weights));
    return dispatcher::core_read_model_from_memory(engine, std::string(description), tensor);
  }
  auto text = std::make_shared<host::shared_weights_block>(description.data(), description.size(), nullptr);
  auto block = std::make_shared<host::shared_weights_block>(weights, size, std::move(keeper), file_map);
  return engine->read_model_from_buffers(text, block);
}

// An object in this library's static storage that is made on first use and never destroyed, so
// that statics of other libraries may still reach it while the process ends. It is not on the heap:
// when the library is unloaded (the compiler library that links it is loaded by name and let go),
// its storage goes with the library's, where an object made with `new` would be lost.
template <typename T>
class lasting {
 public:
  lasting() { new (bytes_) T(); }
  T& get() { return *std::launder(reinterpret_cast<T*>(bytes_)); }

 private:
  alignas(T) unsigned char bytes_[sizeof(T)];
};

// Compiled blobs of this many bytes of weights and more lie in a map of a file of their own.
constexpr uint64_t file_blob_threshold = uint64_t{1} << 20;

// Blobs that lie in a read-only shared map of an unlinked temporary file, by address, with their
// sizes. Their pages are the file's: an execution plan gives back the pages of the weights it has
// packed, and whatever reads them later (a kernel that reads a constant plain, an export, a plan
// of another shape) reads them again from the file, so a compiled graph holds each packed weight
// once. Never destroyed, so that blobs released from statics at exit are still found.
std::mutex& file_blob_lock() {
  static std::mutex lock;
  return lock;
}
std::map<const uint8_t*, uint64_t>& file_blobs() {
  static lasting<std::map<const uint8_t*, uint64_t>> blobs;
  return blobs.get();
}

// Whether the `size` bytes at `data` lie inside one file blob.
bool lies_in_file_blob(const uint8_t* data, uint64_t size) {
  std::lock_guard<std::mutex> guard(file_blob_lock());
  const auto& blobs = file_blobs();
  auto it = blobs.upper_bound(data);
  if (it == blobs.begin()) return false;
  --it;
  const auto offset = static_cast<uint64_t>(data - it->first);
  return offset <= it->second && size <= it->second - offset;
}

// Unmaps a file blob; false for memory that is not one.
bool release_file_blob(void* memory) {
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> guard(file_blob_lock());
    auto it = file_blobs().find(static_cast<const uint8_t*>(memory));
    if (it == file_blobs().end()) return false;
    size = it->second;
    file_blobs().erase(it);
  }
  level_zero::forget_file_map(memory);
  ::munmap(memory, size);
  return true;
}

// `file_pages_from`: where the file's own pages start in the blob (its head before may be memory
// of its own). An export gives them back again once it has read them.
void remember_file_blob(const void* blob, uint64_t size, uint64_t file_pages_from) {
  {
    std::lock_guard<std::mutex> guard(file_blob_lock());
    file_blobs()[static_cast<const uint8_t*>(blob)] = size;
  }
  level_zero::remember_file_map(blob, size, -1, file_pages_from);
}

// The blob of `head` (its arguments and description) and `weights` in a read-only shared map of an
// unnamed temporary file, or null where no such file can hold it.
uint8_t* write_file_blob(const std::vector<uint8_t>& head, const uint8_t* weights, uint64_t weights_size) {
  const uint64_t total = head.size() + weights_size;
  const int fd = level_zero::open_reserved_temporary_file(total);
  if (fd < 0) return nullptr;
  void* map = MAP_FAILED;
  if (level_zero::write_file_bytes(fd, head.data(), head.size(), 0) &&
      level_zero::write_file_bytes(fd, weights, weights_size, head.size()))
    map = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, fd, 0);
  // The map keeps the file; its name never existed, so it goes with the map.
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  remember_file_blob(map, total, 0);
  return static_cast<uint8_t*>(map);
}

// The blob of `head`, whose size is a multiple of the page size, and weights of the files' pieces
// (their places and offsets page boundaries), which it maps in place instead of copying: the head
// in a page of its own memory, the weights the files' own pages. Null when a map fails.
uint8_t* map_file_blob(const std::vector<uint8_t>& head, const std::vector<level_zero::file_piece>& weights,
                       uint64_t weights_size) {
  const uint64_t total = head.size() + weights_size;
  void* base = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<uint8_t*>(base);
  bool mapped =
      ::mmap(bytes, head.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED &&
      (std::memcpy(bytes, head.data(), head.size()), ::mprotect(bytes, head.size(), PROT_READ) == 0);
  for (const level_zero::file_piece& p : weights) {
    mapped = mapped && ::mmap(bytes + head.size() + p.at, p.size, PROT_READ, MAP_SHARED | MAP_FIXED, p.fd,
                              static_cast<off_t>(p.offset)) != MAP_FAILED;
  }
  if (!mapped) {
    ::munmap(base, total);
    return nullptr;
  }
  remember_file_blob(base, total, head.size());
  return bytes;
}

// A keeper of memory that lives at least as long as the call that reads it: nothing to release.
std::shared_ptr<const void> lives_through_call(const void* memory) {
  return std::shared_ptr<const void>(memory, [](const void*) {});
}

// The model that the last compile read, for the preparation of the blob it made: a graph is made
// by a compile and the preparation of its blob, which would read the same description again. The
// model is kept only while that blob lives (freeing the blob forgets it) and is taken by the first
// preparation of it that keeps the blob. Its constants show the compile's input weights, which
// are gone once the compile's caller is done; the preparation moves them onto the blob's own copy
// of those weights before anything reads them.
struct handed_model {
  const uint8_t* blob = nullptr;
  uint64_t blob_size = 0;
  std::shared_ptr<graph::model> model;
  // The weights section of the compile's input.
  const uint8_t* weights = nullptr;
  uint64_t weights_size = 0;
};

std::mutex& handed_model_lock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed, as the file blobs: a model still held at exit goes with the process.
handed_model& handed_model_slot() {
  static lasting<handed_model> slot;
  return slot.get();
}

// Hands `made` over; the model handed over before goes.
void hand_model_over(handed_model made) {
  std::lock_guard<std::mutex> guard(handed_model_lock());
  std::swap(handed_model_slot(), made);
}

// The handed-over model of the blob at `blob`, taken out; empty for any other blob.
handed_model take_handed_model(const uint8_t* blob, uint64_t size) {
  handed_model taken;
  std::lock_guard<std::mutex> guard(handed_model_lock());
  if (handed_model_slot().blob == blob && handed_model_slot().blob_size == size)
    std::swap(handed_model_slot(), taken);
  return taken;
}

// Forgets the model handed over with the blob at `memory`, which is being freed.
void forget_handed_model(const void* memory) {
  handed_model forgotten;
  std::lock_guard<std::mutex> guard(handed_model_lock());
  if (handed_model_slot().blob == memory) std::swap(handed_model_slot(), forgotten);
}

// The handed-over model of the blob, its constants moved from the compile's input weights onto
// the blob's weights at `weights` (what `keeper` holds; `file_map`: in a map of a file), or null
// when the blob has no handed-over model or its weights do not match the compile's.
std::shared_ptr<graph::model> handed_model_of(const uint8_t* blob, uint64_t size, const uint8_t* weights,
                                              uint64_t weights_size,
                                              const std::shared_ptr<const void>& keeper, bool file_map) {
  handed_model handed = take_handed_model(blob, size);
  // A constant shown in place stays as well aligned on the blob's weights as on the input's.
  if (handed.model == nullptr || handed.weights_size != weights_size ||
      (reinterpret_cast<uintptr_t>(weights) - reinterpret_cast<uintptr_t>(handed.weights)) %
              blob_format::weights_alignment !=
          0)
    return nullptr;
  const auto from = reinterpret_cast<uintptr_t>(handed.weights);
  ops::for_each_node_in_bodies(*handed.model, [&](const graph::node_ptr& node) {
    auto* constant = dynamic_cast<graph::constant_node*>(node.get());
    if (constant == nullptr) return;
    std::shared_ptr<host::aligned_buffer>& buffer = constant->buffer_for_visit();
    if (buffer == nullptr) return;
    const auto at = reinterpret_cast<uintptr_t>(buffer->data());
    // Only a constant that shows the input's weights in place lies among them; a copy is its own.
    if (at < from || at - from > weights_size || buffer->size() > weights_size - (at - from)) return;
    buffer =
        std::make_shared<host::shared_weights_block>(weights + (at - from), buffer->size(), keeper, file_map);
  });
  return std::move(handed.model);
}

// The code of a failure that left the executor: running out of memory, or a thread the system could
// not start for want of it, is the out-of-memory code; anything else is 1.
int failure_code(const std::exception& e) {
  if (dynamic_cast<const core::out_of_memory_error*>(&e) != nullptr) return INFERIUM_GRAPH_OUT_OF_MEMORY;
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  return system != nullptr && core::is_thread_start_failure(*system) ? INFERIUM_GRAPH_OUT_OF_MEMORY : 1;
}

// The argument of a model input or result. A result whose shape is known only after a run gets
// a buffer of its upper bounds and reports its open dimensions; every other shape is static.
blob_format::argument argument_of(uint32_t kind, const std::string& name, core::element_type type,
                                  const core::partial_shape& shape) {
  const bool open = kind == 1 && !core::partial_shape_is_static(shape);
  if (!core::partial_shape_is_static(shape) && !open) {
    INFERIUM_THROW("The host graph extension needs static shapes; ", name, " has ", shape);
  }
  if (open && !core::partial_shape_rank_is_static(shape)) {
    INFERIUM_THROW("The host graph extension cannot size the output ", name, ": its shape ", shape,
                   " has no static rank");
  }
  blob_format::argument a;
  a.kind = kind;
  a.precision = precision_of(type);
  uint64_t elements = 1;
  for (const auto& d : core::partial_shape_dimensions(shape)) {
    const int64_t upper = core::dimension_max_length(d);
    if (upper == core::interval_unbounded || upper < 0) {
      INFERIUM_THROW("The host graph extension cannot size the output ", name, ": its shape ", shape,
                     " has a dimension without an upper bound");
    }
    const uint64_t length = static_cast<uint64_t>(upper);
    if (length > blob_format::max_dimension ||
        (length != 0 && elements > blob_format::max_elements / length)) {
      INFERIUM_THROW("The argument ", name, " has the shape ", shape, ", larger than a buffer can be");
    }
    elements *= length;
    a.dims.push_back(length);
    a.model_dims.push_back(core::dimension_is_static(d) ? length : blob_format::open_dimension);
  }
  if (a.dims.size() > blob_format::max_rank)
    INFERIUM_THROW("The argument ", name, " has more than 5 dimensions");
  a.name = name.substr(0, blob_format::max_name);
  return a;
}

// The shape-tensor argument of the output at `index`: its lengths as u32, in reverse order.
blob_format::argument shape_tensor_of(const blob_format::argument& output, std::size_t index) {
  const std::string name = std::string(level_zero::shape_tensor_prefix) + output.name;
  if (name.size() > blob_format::max_name) {
    INFERIUM_THROW("The name of the output ", output.name, " is too long for the name of its shape tensor");
  }
  blob_format::argument a;
  a.kind = 1;
  a.precision = blob_format::shape_tensor_precision;
  a.dims = {output.dims.size()};
  a.model_dims = a.dims;
  a.name = name;
  a.shape_of = static_cast<uint32_t>(index + 1);
  return a;
}

// The sections of a serialized model: u32 version, u32 section count (2), u64 description size,
// description, u64 weights size, weights (little-endian). The places point into `model`.
struct serialized_sections {
  std::string_view description;
  const uint8_t* weights = nullptr;
  uint64_t weights_size = 0;
};

serialized_sections read_serialized_model(const uint8_t* model, size_t size) {
  if (model == nullptr || size == 0) INFERIUM_THROW("The serialized model is empty");
  if (size < 24) INFERIUM_THROW("The serialized model has only ", size, " bytes");
  if (read_le(model + 4, 4) != 2) INFERIUM_THROW("The serialized model must hold two sections");
  const uint64_t x = read_le(model + 8, 8);
  if (x > size - 24) INFERIUM_THROW("The description size ", x, " runs past the serialized model");
  const uint64_t w = read_le(model + 16 + x, 8);
  if (w != size - 24 - x) INFERIUM_THROW("The weights size ", w, " does not match the serialized model");
  serialized_sections s;
  s.description = std::string_view(reinterpret_cast<const char*>(model + 16), x);
  s.weights = model + 24 + x;
  s.weights_size = w;
  return s;
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A variable of the model as its readers and writers see it: its id, element type and shape, and
// the variable objects they hold (the keys of the run's state values).
struct model_variable {
  std::string id;
  core::element_type type;
  core::partial_shape shape;
  std::vector<std::shared_ptr<graph::state_variable>> holders;
};

// Whether the bodies of the model's body-owning operations, at any depth, read or write a
// variable.
bool bodies_hold_variables(graph::model& m) {
  for (const auto& node : m.ordered_nodes()) {
    const auto* owner = dynamic_cast<const ops::multi_body_op_base*>(node.get());
    if (owner == nullptr) continue;
    for (const ops::body_model_ptr& body : owner->multi_body_op_bodies()) {
      if (body == nullptr) continue;
      for (const auto& inner : body->ordered_nodes()) {
        if (dynamic_cast<const graph::state_access_interface*>(inner.get()) != nullptr) return true;
      }
      if (bodies_hold_variables(*body)) return true;
    }
  }
  return false;
}

// The variables that the model's readers and writers name, in the order they are first met.
// Nodes that name one variable must agree on its element type and shape.
std::vector<model_variable> variables_of(graph::model& m) {
  std::vector<model_variable> variables;
  for (const auto& node : m.ordered_nodes()) {
    const auto* access = dynamic_cast<const graph::state_access_interface*>(node.get());
    if (access == nullptr || node->output_count() == 0) continue;
    const std::string id = access->state_access_identifier();
    const std::shared_ptr<graph::state_variable> held = access->state_access_variable();
    // The variable's declaration, where the node holds one, is what a state holds; a declaration
    // that leaves the element type open takes the node's.
    core::element_type type = node->output_element_type(0);
    core::partial_shape shape = node->output_partial_shape(0);
    if (held != nullptr) {
      if (core::element_type_is_static(held->type)) type = held->type;
      shape = held->shape;
    }
    model_variable* found = nullptr;
    for (auto& v : variables) {
      if (v.id == id) found = &v;
    }
    if (found == nullptr) {
      variables.push_back(model_variable{id, type, shape, {}});
      found = &variables.back();
    } else if (found->type != type || found->shape != shape) {
      INFERIUM_THROW("The variable ", id, " is used as ", core::element_type_name(found->type), " ",
                     found->shape, " by one node and as ", core::element_type_name(type), " ", shape, " by ",
                     node->given_name());
    }
    bool known = held == nullptr;
    for (const auto& h : found->holders) known = known || h == held;
    if (!known) found->holders.push_back(held);
  }
  return variables;
}

// A variable of static shape gets state arguments, so that each request keeps its own value. One
// whose shape is not static has no size a request could allocate ahead of a run: its value stays
// in the prepared graph, as do the values of variables inside bodies, and is shared by every
// request that runs the graph (their runs take turns).
bool has_state_arguments(const model_variable& v) { return core::partial_shape_is_static(v.shape); }

// The state argument of a variable: its name is the variable's id after the role's prefix.
blob_format::argument state_argument_of(uint32_t kind, const model_variable& v) {
  const std::string_view prefix =
      kind == 0 ? level_zero::state_input_prefix : level_zero::state_output_prefix;
  const std::string name = std::string(prefix) + v.id;
  if (name.size() > blob_format::max_name) {
    INFERIUM_THROW("The id of the variable ", v.id, " is too long for the name of its state argument");
  }
  blob_format::argument a = argument_of(0, name, v.type, v.shape);
  a.kind = kind;
  return a;
}

// The reset marker of a variable: one u8 input, non-zero while a reset of the state is pending.
blob_format::argument reset_marker_of(const model_variable& v) {
  const std::string name = std::string(level_zero::state_reset_prefix) + v.id;
  if (name.size() > blob_format::max_name) {
    INFERIUM_THROW("The id of the variable ", v.id, " is too long for the name of its reset marker");
  }
  return argument_of(0, name, core::element_type_u8, core::partial_shape_from_lengths({1}));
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

// A variable bound to the graph's state arguments: the argument the run reads its value from and
// the one it writes the new value into, and the variable objects the plan's nodes hold.
struct state_binding {
  std::string id;
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t reset = 0;  // the reset marker
  core::element_type type;
  core::static_shape shape;
  std::vector<std::shared_ptr<graph::state_variable>> holders;
};

// The role of an argument in a run.
enum class argument_role { plain, state_input, state_output, shape_tensor, state_reset };

// A blob made ready to run: its arguments (the model's constants hold their own copy of the
// weights, which the plan's kernels read or pack), the execution plan of its model, and the workspaces of
// finished runs, reused by the next ones. The values of variables with state arguments live in those
// arguments, which belong to the request that runs. The values of the other variables (of a shape that is not
// static, or inside bodies) are kept here between runs; a graph that has such variables runs one run at a
// time, since every run reads and writes them.
struct prepared_graph {
  blob_format::contents contents;
  std::vector<core::element_type> types;  // per argument
  std::vector<argument_role> roles;       // per argument
  std::vector<state_binding> states;
  bool keeps_states = false;
  std::mutex state_lock;        // held for a whole run of a graph that keeps states
  graph::state_value_map kept;  // under state_lock
  std::shared_ptr<const compute::execution_plan> plan;
  int hardware_threads = 1;
  int run_threads = 1;  // what one run may use, from the device's options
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

// Copies the value a run made for an output of open shape densely into the start of the output's
// buffer, and writes its lengths (reverse order) into the output's shape tensor.
void write_open_output(const blob_format::argument& a, core::element_type type,
                       const core::tensor_handle& value, void* buffer, uint32_t* lengths) {
  if (!core::handle_is_set(value)) INFERIUM_THROW("The run made no value for the output ", a.name);
  if (core::tensor_handle_element_type(value) != type) {
    INFERIUM_THROW("The run made a value of ",
                   core::element_type_name(core::tensor_handle_element_type(value)), " for the output ",
                   a.name, " of ", core::element_type_name(type));
  }
  const core::static_shape& shape = core::tensor_handle_shape(value);
  if (shape.size() != a.dims.size()) {
    INFERIUM_THROW("The run made a value of shape ", core::static_shape_text(shape), " for the output ",
                   a.name, " of rank ", a.dims.size());
  }
  uint64_t capacity = 1;
  for (const uint64_t d : a.dims) capacity *= d;
  capacity = core::element_storage_bytes(type, capacity);
  const uint64_t bytes = core::tensor_handle_byte_size(value);
  bool fits = bytes <= capacity;
  for (const uint64_t d : shape) fits = fits && d <= blob_format::max_dimension;
  if (!fits) {
    INFERIUM_THROW("The run made a value of shape ", core::static_shape_text(shape), " (", bytes,
                   " bytes) for the output ", a.name, ", more than its buffer of ", capacity, " bytes");
  }
  if (bytes != 0) core::tensor_handle_copy_into(value, core::tensor_handle_wrap_memory(type, shape, buffer));
  for (std::size_t j = 0; j < shape.size(); ++j)
    lengths[j] = static_cast<uint32_t>(shape[shape.size() - 1 - j]);
}

// Pairs every variable of the model with its state input and state output, which must both be
// there, of the variable's element type and shape; a state argument of no variable is refused.
void bind_states(prepared_graph& g, const std::vector<model_variable>& variables) {
  const auto& arguments = g.contents.arguments;
  std::vector<bool> taken(arguments.size(), false);
  for (const model_variable& v : variables) {
    if (!has_state_arguments(v)) {
      g.keeps_states = true;
      continue;
    }
    state_binding b;
    b.id = v.id;
    b.type = v.type;
    b.holders = v.holders;
    b.shape = core::partial_shape_to_lengths(v.shape);
    for (const argument_role role :
         {argument_role::state_input, argument_role::state_output, argument_role::state_reset}) {
      const std::string_view prefix = role == argument_role::state_input    ? level_zero::state_input_prefix
                                      : role == argument_role::state_output ? level_zero::state_output_prefix
                                                                            : level_zero::state_reset_prefix;
      const char* what = role == argument_role::state_input    ? "state input"
                         : role == argument_role::state_output ? "state output"
                                                               : "reset marker";
      std::optional<uint32_t> found;
      for (uint32_t i = 0; i < arguments.size() && !found; ++i) {
        if (g.roles[i] == role && arguments[i].name.compare(prefix.size(), std::string::npos, v.id) == 0)
          found = i;
      }
      if (!found) INFERIUM_THROW("The blob has no ", what, " for the variable ", v.id);
      const auto& a = arguments[*found];
      const bool fits = role == argument_role::state_reset
                            ? g.types[*found] == core::element_type_u8 && a.dims == core::static_shape{1}
                            : g.types[*found] == v.type && a.dims == b.shape;
      if (!fits) {
        INFERIUM_THROW("The ", what, " ", a.name, " does not match the variable ", v.id, " of ",
                       core::element_type_name(v.type), " ", v.shape);
      }
      taken[*found] = true;
      (role == argument_role::state_input    ? b.input
       : role == argument_role::state_output ? b.output
                                             : b.reset) = *found;
    }
    g.states.push_back(std::move(b));
  }
  for (uint32_t i = 0; i < arguments.size(); ++i) {
    const argument_role role = g.roles[i];
    const bool state = role == argument_role::state_input || role == argument_role::state_output ||
                       role == argument_role::state_reset;
    if (state && !taken[i]) {
      INFERIUM_THROW("The state argument ", arguments[i].name, " names no variable of the model");
    }
  }
}

graph::state_value_map& state_values_of(compute::plan_workspace& w) {
  core::property_map& context = w.evaluation_context();
  const auto found = context.find(graph::state_values_key);
  if (found == context.end() || found->second.implementation() == nullptr) {
    INFERIUM_THROW("The run's evaluation context holds no state values");
  }
  return graph::any_impl_as_state_value_map(*found->second.implementation());
}

// Sets up the run's state values: the values the graph keeps, then each variable with state
// arguments from its state input, or reset (its readers start from their initial value) while its
// reset marker is set.
std::vector<std::shared_ptr<ops::variable_value>> load_states(const prepared_graph& g,
                                                              compute::plan_workspace& w,
                                                              const void* const* arguments) {
  graph::state_value_map& values = state_values_of(w);
  values = g.kept;
  std::vector<std::shared_ptr<ops::variable_value>> loaded;
  for (const state_binding& b : g.states) {
    auto value = std::make_shared<ops::variable_value>();
    // The run works on a copy: the state output shares the state input's buffer, and a writer
    // must not change the value that a later reader of the same run reads.
    value->value = core::tensor_handle_allocate(b.type, b.shape, core::make_default_allocator());
    const uint64_t bytes = core::tensor_handle_byte_size(value->value);
    if (bytes != 0) std::memcpy(core::tensor_handle_data(value->value), arguments[b.input], bytes);
    value->reset = *static_cast<const uint8_t*>(arguments[b.reset]) != 0;
    for (const auto& holder : b.holders) values[holder] = value;
    loaded.push_back(std::move(value));
  }
  return loaded;
}

// Writes each variable's value after the run into its state output and clears its reset marker
// once a writer gave it a value (a variable that stays reset keeps its marker for the next run).
// The graph keeps the values of the other variables; the run's values are dropped.
void store_states(prepared_graph& g, compute::plan_workspace& w,
                  const std::vector<std::shared_ptr<ops::variable_value>>& loaded,
                  const void* const* arguments) {
  for (std::size_t k = 0; k < g.states.size(); ++k) {
    const state_binding& b = g.states[k];
    void* out = const_cast<void*>(arguments[b.output]);
    const ops::variable_value& value = *loaded[k];
    const uint64_t bytes = core::tensor_handle_byte_size(value.value);
    if (value.reset) {
      // Not written: the state output keeps what the state input held.
      if (out != arguments[b.input] && bytes != 0) std::memmove(out, arguments[b.input], bytes);
    } else if (bytes != 0) {
      std::memcpy(out, core::tensor_handle_data(value.value), bytes);
    }
    *static_cast<uint8_t*>(const_cast<void*>(arguments[b.reset])) = value.reset ? 1 : 0;
  }
  graph::state_value_map& values = state_values_of(w);
  if (g.keeps_states) {
    for (const state_binding& b : g.states) {
      for (const auto& holder : b.holders) values.erase(holder);
    }
    g.kept = std::move(values);
  }
  values.clear();
}

int prepare_graph(const uint8_t* blob, size_t size, const char* build_flags,
                  std::shared_ptr<const void> keeper, void** program, char** log) {
  try {
    if (program == nullptr) INFERIUM_THROW("No place for the prepared graph");
    auto made = std::make_unique<prepared_graph>();
    made->hardware_threads = compute::hardware_thread_count();
    made->run_threads =
        platform::run_thread_count(build_flags != nullptr ? build_flags : "", made->hardware_threads);
    std::string error;
    // The arguments are kept; the model is read from the blob's sections where they lie. With a
    // keeper of the blob, the constants show the blob's weights in place and keep the blob;
    // without one they copy them.
    blob_format::section_places places;
    if (!blob_format::read(blob, size, made->contents, error, &places)) INFERIUM_THROW(error);
    const bool file_map = keeper != nullptr && lies_in_file_blob(blob, size);
    // The model the compile of this blob read, where it handed it over; else it is read again.
    std::shared_ptr<graph::model> m =
        keeper != nullptr
            ? handed_model_of(blob, size, blob + places.weights_at, places.weights_size, keeper, file_map)
            : nullptr;
    if (m == nullptr) {
      m = read_model(std::string_view(reinterpret_cast<const char*>(blob + places.description_at),
                                      places.description_size),
                     blob + places.weights_at, places.weights_size, std::move(keeper), file_map);
    }
    // A sample of the machine's load first: a run a quarter of a second on knows the load.
    compute::run_thread_policy::of_process().start_following_load();
    // The primitives keep the thread count they are made under: the runs' own. They are made on a
    // passing thread, whose OpenMP team ends with it.
    host::build_on_passing_thread(made->run_threads, [&] { made->plan = compute::execution_plan::build(m); });
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    for (const auto& a : made->contents.arguments) {
      argument_role role = argument_role::plain;
      if (a.shape_of != 0) {
        role = argument_role::shape_tensor;
      } else if (a.kind == 0 && starts_with(a.name, level_zero::state_input_prefix)) {
        role = argument_role::state_input;
      } else if (a.kind == 1 && starts_with(a.name, level_zero::state_output_prefix)) {
        role = argument_role::state_output;
      } else if (a.kind == 0 && starts_with(a.name, level_zero::state_reset_prefix)) {
        role = argument_role::state_reset;
      } else {
        (a.kind == 0 ? inputs : outputs) += 1;
      }
      made->roles.push_back(role);
      made->types.push_back(type_of(a.precision));
    }
    if (inputs != made->plan->input_count() || outputs != made->plan->output_count()) {
      INFERIUM_THROW("The blob lists ", inputs, " inputs and ", outputs, " outputs; its model has ",
                     made->plan->input_count(), " and ", made->plan->output_count());
    }
    bind_states(*made, variables_of(*made->plan->model()));
    if (bodies_hold_variables(*made->plan->model())) made->keeps_states = true;
    *program = made.release();
    return 0;
  } catch (const std::bad_alloc&) {
    if (log != nullptr) *log = copy_text(prepare_out_of_memory_text);
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const core::out_of_memory_error& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return failure_code(e);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int inferium_graph_compile(const uint8_t* model, size_t size,
                                                                  uint8_t** blob, size_t* blob_size,
                                                                  char** log) {
  try {
    if (blob == nullptr || blob_size == nullptr) INFERIUM_THROW("No place for the compiled graph");
    blob_format::contents c;
    const serialized_sections sections = read_serialized_model(model, size);
    // The arguments are taken from this model, which is then handed over to the preparation of the
    // blob: its constants read the caller's weights in place until that preparation moves them.
    std::shared_ptr<graph::model> m = read_model(sections.description, sections.weights,
                                                 sections.weights_size, lives_through_call(sections.weights));
    if (m->parameters().empty() && m->results().empty())
      INFERIUM_THROW("The model has no inputs and no outputs");
    // Each variable of static shape is a state input and its reset marker after the model's
    // inputs and a state output after its outputs: the request holds the variable's value and
    // binds it to both, so that every request keeps a history of its own.
    const std::vector<model_variable> variables = variables_of(*m);
    for (const auto& p : m->parameters()) {
      c.arguments.push_back(
          argument_of(0, p->given_name(), p->output_element_type(0), p->output_partial_shape(0)));
    }
    for (const auto& v : variables) {
      if (!has_state_arguments(v)) continue;
      c.arguments.push_back(state_argument_of(0, v));
      c.arguments.push_back(reset_marker_of(v));
    }
    for (const auto& r : m->results()) {
      c.arguments.push_back(argument_of(1, r->input_source_node(0)->given_name(), r->output_element_type(0),
                                        r->output_partial_shape(0)));
    }
    for (const auto& v : variables) {
      if (has_state_arguments(v)) c.arguments.push_back(state_argument_of(1, v));
    }
    // The shape tensors follow every output of the model, in the order of their outputs.
    const std::size_t arguments = c.arguments.size();
    for (std::size_t i = 0; i < arguments; ++i) {
      if (c.arguments[i].has_open_dimension()) c.arguments.push_back(shape_tensor_of(c.arguments[i], i));
    }
    // The blob is written once, where the caller takes it from. It starts on a boundary of
    // blob_format::weights_alignment and its description ends in blanks up to the next one, so
    // that the weights section starts on one too and the prepared model's constants read their
    // bytes in place.
    const uint64_t unpadded =
        blob_format::blob_size(c.arguments, sections.description.size(), sections.weights_size);
    const uint64_t weights_at = unpadded - sections.weights_size;
    // Weights that lie in files' pages (a temporary file's, a model's weights file's) on page
    // boundaries are mapped in place: the weights section then starts on a page boundary too.
    std::vector<level_zero::file_piece> source_pieces;
    const uint64_t page = level_zero::file_map_page_size();
    bool in_place =
        sections.weights_size >= file_blob_threshold &&
        level_zero::file_pieces_of_mapped_range(sections.weights, sections.weights_size, source_pieces);
    for (const level_zero::file_piece& p : source_pieces)
      in_place = in_place && p.at % page == 0 && p.offset % page == 0;
    const uint64_t boundary = in_place ? page : blob_format::weights_alignment;
    const uint64_t padding = (boundary - weights_at % boundary) % boundary;
    // The description is written from the serialized model, its blanks after it.
    const std::string_view description = sections.description;
    const uint64_t bytes = unpadded + padding;
    if (sections.weights_size >= file_blob_threshold) {
      std::vector<uint8_t> head(bytes - sections.weights_size);
      blob_format::write_head_into(c.arguments, description.data(), description.size(), sections.weights_size,
                                   head.data(), padding);
      *blob = in_place ? map_file_blob(head, source_pieces, sections.weights_size) : nullptr;
      if (*blob == nullptr) *blob = write_file_blob(head, sections.weights, sections.weights_size);
      if (*blob != nullptr) {
        *blob_size = bytes;
        hand_model_over({*blob, bytes, std::move(m), sections.weights, sections.weights_size});
        return 0;
      }
    }
    const uint64_t allocated = (bytes + blob_format::weights_alignment - 1) / blob_format::weights_alignment *
                               blob_format::weights_alignment;
    *blob = static_cast<uint8_t*>(std::aligned_alloc(blob_format::weights_alignment, allocated));
    if (*blob == nullptr) throw std::bad_alloc();
    host::advise_huge_pages(*blob, allocated);
    blob_format::write_into(c.arguments, description.data(), description.size(), sections.weights,
                            sections.weights_size, *blob, padding);
    *blob_size = bytes;
    hand_model_over({*blob, bytes, std::move(m), sections.weights, sections.weights_size});
    return 0;
  } catch (const std::bad_alloc&) {
    if (log != nullptr) *log = copy_text(compile_out_of_memory_text);
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const core::out_of_memory_error& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return failure_code(e);
  }
}

__attribute__((visibility("default"))) int inferium_graph_prepare(const uint8_t* blob, size_t size,
                                                                  const char* build_flags, void** program,
                                                                  char** log) {
  return prepare_graph(blob, size, build_flags, nullptr, program, log);
}

__attribute__((visibility("default"))) int inferium_graph_prepare_kept(const uint8_t* blob, size_t size,
                                                                       const char* build_flags, void* keeper,
                                                                       void (*release_keeper)(void*),
                                                                       void** program, char** log) {
  std::shared_ptr<const void> held;
  try {
    if (keeper != nullptr && release_keeper != nullptr) {
      held = std::shared_ptr<const void>(
          keeper, [release_keeper](const void* k) { release_keeper(const_cast<void*>(k)); });
    }
  } catch (const std::bad_alloc&) {
    // The shared pointer released the keeper itself when it could not be made.
    if (log != nullptr) *log = copy_text(prepare_out_of_memory_text);
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  }
  return prepare_graph(blob, size, build_flags, std::move(held), program, log);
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
    std::vector<uint32_t> output_arguments;  // per model output
    for (uint32_t i = 0; i < count; ++i) {
      if (arguments[i] == nullptr) INFERIUM_THROW("Graph argument ", i, " is not bound");
      const auto& a = g.contents.arguments[i];
      if (g.roles[i] != argument_role::plain) continue;
      // An output of open shape is made by the run and copied into its buffer afterwards.
      core::tensor_handle t =
          a.has_open_dimension()
              ? core::tensor_handle()
              : core::tensor_handle_wrap_memory(g.types[i], a.dims, const_cast<void*>(arguments[i]));
      if (a.kind != 0) output_arguments.push_back(i);
      (a.kind == 0 ? inputs : outputs).push_back(std::move(t));
    }
    workspace_lease lease(g);
    std::unique_lock<std::mutex> kept_states(g.state_lock, std::defer_lock);
    if (g.keeps_states) kept_states.lock();
    const std::vector<std::shared_ptr<ops::variable_value>> states =
        load_states(g, *lease.workspace, arguments);
    {
      const compute::run_thread_share threads(g.run_threads, g.hardware_threads);
      g.plan->run(*lease.workspace, inputs, outputs);
    }
    store_states(g, *lease.workspace, states, arguments);
    for (uint32_t i = 0; i < count; ++i) {
      const auto& shape_tensor = g.contents.arguments[i];
      if (shape_tensor.shape_of == 0) continue;
      const uint32_t related = shape_tensor.shape_of - 1;
      std::size_t k = 0;
      while (k < output_arguments.size() && output_arguments[k] != related) ++k;
      if (k == output_arguments.size() || k >= outputs.size())
        INFERIUM_THROW("The shape tensor ", i, " has no output");
      write_open_output(g.contents.arguments[related], g.types[related], outputs[k],
                        const_cast<void*>(arguments[related]),
                        static_cast<uint32_t*>(const_cast<void*>(arguments[i])));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    if (log != nullptr) *log = copy_text(run_out_of_memory_text);
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const core::out_of_memory_error& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return failure_code(e);
  }
}

__attribute__((visibility("default"))) void inferium_graph_release(void* program) {
  delete static_cast<prepared_graph*>(program);
}

__attribute__((visibility("default"))) int inferium_graph_query(const uint8_t* model, size_t size,
                                                                char** layers, char** log) {
  try {
    if (layers == nullptr) INFERIUM_THROW("No place for the supported layers");
    const serialized_sections sections = read_serialized_model(model, size);
    std::shared_ptr<graph::model> m =
        read_model(sections.description, sections.weights, sections.weights_size);
    std::string text;
    for (const auto& node : m->ordered_nodes()) {
      if (runs_on_host(*node)) text += "<" + node->given_name() + ">";
    }
    *layers = copy_text(text);
    if (*layers == nullptr) INFERIUM_THROW("Out of memory for the supported layers");
    return 0;
  } catch (const std::bad_alloc&) {
    if (log != nullptr) *log = copy_text(query_out_of_memory_text);
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const core::out_of_memory_error& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return INFERIUM_GRAPH_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    if (log != nullptr) *log = copy_text(e.what());
    return failure_code(e);
  }
}

__attribute__((visibility("default"))) int inferium_graph_store(const uint8_t* blob, size_t size,
                                                                uint64_t weights_at, uint8_t** copy) {
  try {
    if (blob == nullptr || copy == nullptr || weights_at > size || size - weights_at < file_blob_threshold)
      return 1;
    // A blob that an import read into a map of a temporary file: the same file pages are mapped
    // again, not copied.
    uint64_t offset = 0;
    const int fd = level_zero::file_of_mapped_range(blob, size, offset);
    if (fd >= 0 && offset % level_zero::file_map_page_size() == 0) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
      if (map != MAP_FAILED) {
        remember_file_blob(map, size, 0);
        *copy = static_cast<uint8_t*>(map);
        return 0;
      }
    }
    const std::vector<uint8_t> head(blob, blob + weights_at);
    *copy = write_file_blob(head, blob + weights_at, size - weights_at);
    return *copy != nullptr ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

__attribute__((visibility("default"))) void inferium_graph_free(void* memory) {
  if (memory != nullptr) forget_handed_model(memory);
  if (memory != nullptr && !release_file_blob(memory)) std::free(memory);
}

}  // extern "C"
