#include "inferium/gfx/second_compiled_model.hpp"

#include <unistd.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/kernels/stored_packings.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/model_reading.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_attribute_values.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/host/executor/executor_manager.hpp"
#include "inferium/host/executor/openmp_threads.hpp"
#include "inferium/host/executor/request_stream.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/host/readers/shared_weights_block.hpp"
#include "inferium/gfx/gfx_infer_request.hpp"
#include "inferium/gfx/gfx_options.hpp"
#include "inferium/gfx/program_builder.hpp"
#include "inferium/gfx/second_device_plugin.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"

namespace inferium::gfx {

namespace {

constexpr const char* no_graph_text = "The compiled model has no device graph";

std::string element_type_text(core::element_type type) {
  std::ostringstream out;
  out << type;
  return out.str();
}

core::partial_shape shape_of_port(const graph::const_output_port& port) { return port.partial_shape(); }

std::vector<std::string> sorted_names(const graph::tensor_name_set& names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// Whether the tensor's elements lie one after another in their order, without gaps; unlike the
// core's test, it allocates nothing.
bool is_dense(const core::tensor_handle& t) {
  const core::tensor_impl& impl = *t.implementation();
  const core::element_type type = impl.elem_type();
  if (core::element_type_bit_width(type) < 8 || impl.element_count() == 0) return true;
  const core::static_shape& shape = impl.shape();
  const std::vector<std::uint64_t>& strides = impl.strides();
  if (strides.size() != shape.size()) return false;
  std::uint64_t stride = core::element_type_byte_size(type);
  for (std::size_t i = shape.size(); i-- > 0;) {
    if (strides[i] != stride) return false;
    stride *= shape[i];
  }
  return true;
}

// Whether the two tensors' bytes overlap.
bool share_memory(const core::tensor_handle& a, const core::tensor_handle& b) {
  if (!core::handle_is_set(a) || !core::handle_is_set(b)) return false;
  const std::uint64_t a_bytes = core::tensor_handle_byte_size(a);
  const std::uint64_t b_bytes = core::tensor_handle_byte_size(b);
  if (a_bytes == 0 || b_bytes == 0) return false;
  const auto a_begin = reinterpret_cast<std::uintptr_t>(core::tensor_handle_data(a));
  const auto b_begin = reinterpret_cast<std::uintptr_t>(core::tensor_handle_data(b));
  return a_begin < b_begin + b_bytes && b_begin < a_begin + a_bytes;
}

}  // namespace

bool weights_path_usable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

device_graph::device_graph(std::shared_ptr<graph::model> model,
                           std::shared_ptr<second_plugin_context> context, const device_config& config,
                           std::uint16_t stream)
    : model_(std::move(model)), context_(std::move(context)), stream_(stream) {
  INFERIUM_CHECK(model_ != nullptr && context_ != nullptr, "A device graph needs a model and a context");
  build(config);
}

device_graph::device_graph(blob_reader& reader, std::shared_ptr<second_plugin_context> context,
                           const device_config& config, std::uint16_t stream)
    : context_(std::move(context)), stream_(stream) {
  std::string description;
  blob_read_string(reader, description);
  auto text = std::make_shared<host::aligned_buffer>(description.size(), 0);
  std::memcpy(text->data(), description.data(), description.size());
  // The constants show the weights' bytes in place, each keeping the block alive.
  std::shared_ptr<host::aligned_buffer> weights;
  if (std::shared_ptr<host::aligned_buffer> bytes = blob_read_bytes(reader))
    weights = std::make_shared<host::shared_weights_block>(bytes->data(), bytes->size(), bytes,
                                                           bytes->maps_read_only_file());
  model_ = dispatcher::load_model_from_buffers(text, weights, {});
  INFERIUM_CHECK(model_ != nullptr, "The blob holds no model");
  // The plan's packed weights follow in a blob of this build: its kernels take them instead of
  // packing again.
  compute::dnnl_conv::packed_weights_cache::stored_packings packings;
  if (std::shared_ptr<host::aligned_buffer> rest = blob_read_rest(reader))
    packings = compute::dnnl_conv::read_stored_packings(static_cast<const std::uint8_t*>(rest->data()),
                                                        rest->size(), rest);
  const compute::dnnl_conv::offered_packings stored(std::move(packings));
  build(config, true);
}

namespace {

// The requests that the model's goal and request count run side by side.
std::int32_t side_by_side_runs(const device_config& config) {
  return compute::side_by_side_run_count(device_config_get_string(config, keys::performance_mode.data()),
                                         device_config_get_string(config, keys::request_count_hint.data()),
                                         std::string(keys::request_count_hint),
                                         compute::hardware_thread_count());
}

}  // namespace

std::int32_t gfx_stream_count(const device_config& config) {
  // The throughput goal's requests run side by side, each on its share of the processors: each of
  // them has a stream of its own.
  return std::max<std::int32_t>(device_config_get_int32(config, options::stream_count),
                                side_by_side_runs(config));
}

bool gfx_requests_own_streams(const device_config& config) {
  return !device_config_get_bool(config, options::shared_executor) &&
         !device_config_get_bool(config, options::pin_stream_threads) &&
         device_config_get_int32(config, options::stream_count) <= side_by_side_runs(config);
}

int gfx_run_thread_count(const device_config& config, int hardware_threads) {
  return compute::run_thread_count(device_config_get_string(config, keys::performance_mode.data()),
                                   device_config_get_string(config, keys::request_count_hint.data()),
                                   std::string(keys::request_count_hint), hardware_threads);
}

device_graph::device_graph(const device_graph& first, std::uint16_t stream)
    : model_(first.model_),
      context_(first.context_),
      program_(first.program_),
      stream_(stream),
      hardware_threads_(first.hardware_threads_),
      run_threads_(first.run_threads_) {}

void device_graph::build(const device_config& config, bool imported) {
  hardware_threads_ = compute::hardware_thread_count();
  run_threads_ = gfx_run_thread_count(config, hardware_threads_);
  // The primitives keep the thread count they are made under: the runs' own. They are made on a
  // passing thread, whose OpenMP team ends with it.
  host::build_on_passing_thread(run_threads_, [&] {
    // The weights of an imported model lie in the blob's memory, which stays as it is: the plain
    // reorderings of its weights are written once every kernel is made, side by side on the
    // build's threads. (A model read from a file gives each constant's pages back as its kernels
    // are made, and packs as it goes.)
    std::optional<compute::dnnl_conv::deferred_packings> deferred;
    if (imported) deferred.emplace();
    program_builder builder(model_, context_->engine(), config, false);
    if (deferred) {
      deferred->fill_all();
      // Writing them read their source weights again: a blob in a map of a file gives those
      // pages back again, as the build did once each kernel was made.
      compute::release_file_pages_of_constants(*model_);
    }
    program_ = builder.program();
  });
}

void device_graph::write(blob_writer& writer) const {
  std::ostringstream description;
  std::ostringstream weights;
  transformations::serialize_model_xml(description, weights, *model_, 11, false);
  // Spaces after the description's last element place the weights on the block boundary, where an
  // import that holds the blob in memory shows them in place.
  std::string text = description.str();
  const std::uint64_t weights_at = writer.written() + 2 * sizeof(std::uint64_t) + text.size();
  text.append((blob_block_alignment - weights_at % blob_block_alignment) % blob_block_alignment, ' ');
  blob_write_string(writer, text);
  blob_write_string(writer, weights.str());
  compute::dnnl_conv::write_stored_packings(
      [&](const void* bytes, std::uint64_t n) { writer.write(bytes, n); }, writer.written(),
      compute::dnnl_conv::constant_ranges(*model_));
}

void device_graph::infer(compute::plan_workspace& workspace, const compute::tensor_list& inputs,
                         compute::tensor_list& outputs) const {
  INFERIUM_CHECK(program_ != nullptr, "The device graph is not built");
  const compute::run_thread_share threads(run_threads_, hardware_threads_);
  program_->run(workspace, inputs, outputs);
}

gfx_sync_request::gfx_sync_request(std::shared_ptr<const second_compiled_model> model)
    : model_(std::move(model)), inputs_(model_->inputs().size()), outputs_(model_->outputs().size()) {
  // A request starts with tensors of its own for the inputs and outputs of static shape, which the
  // caller fills and reads in place; a tensor the caller sets replaces its input's.
  auto own_tensor = [](const graph::const_output_port& port) {
    const core::partial_shape& shape = port.partial_shape();
    if (!core::partial_shape_is_static(shape) || !core::element_type_is_static(port.element_type())) {
      return core::tensor_handle();
    }
    return core::tensor_handle_allocate(port.element_type(), core::partial_shape_to_lengths(shape),
                                        core::make_default_allocator());
  };
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    inputs_[i] = own_tensor(model_->inputs()[i]);
    const core::partial_shape& shape = model_->inputs()[i].partial_shape();
    static_input_shapes_.push_back(core::partial_shape_is_static(shape)
                                       ? std::optional(core::partial_shape_to_lengths(shape))
                                       : std::nullopt);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    outputs_[i] = own_tensor(model_->outputs()[i]);
    static_outputs_.push_back(core::partial_shape_is_static(model_->outputs()[i].partial_shape()));
  }
  workspace_ = model_->graph(0)->program()->make_workspace();
  run_inputs_.resize(inputs_.size());
  run_outputs_.resize(outputs_.size());
}

void gfx_sync_request::check_before_run() {
  // An input of a dynamic shape is checked against its bounds by the plan's run, before any
  // operation runs.
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    INFERIUM_CHECK(core::handle_is_set(inputs_[i]), "Input ", i, " of the request has no tensor");
    const core::element_type expected = model_->inputs()[i].element_type();
    INFERIUM_CHECK(core::tensor_handle_element_type(inputs_[i]) == expected, "Input ", i, " needs ", expected,
                   " elements, not ", core::tensor_handle_element_type(inputs_[i]));
    if (static_input_shapes_[i]) {
      INFERIUM_CHECK(*static_input_shapes_[i] == core::tensor_handle_shape(inputs_[i]), "Input ", i,
                     " has the wrong shape");
    }
  }
}

void gfx_sync_request::infer() {
  check_before_run();
  // The plan reads the caller's inputs where they are (a strided one through a dense copy) and
  // writes each output of static shape into the request's tensor, unless that tensor's memory is
  // also an input's: the run then gives the output a tensor of its own.
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const core::tensor_handle& in = inputs_[i];
    run_inputs_[i] = is_dense(in) ? in : host_tensor_like(in);
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const core::tensor_handle& out = outputs_[i];
    bool in_place = static_outputs_[i] && core::handle_is_set(out);
    for (std::size_t j = 0; in_place && j < run_inputs_.size(); ++j)
      in_place = !share_memory(out, run_inputs_[j]);
    run_outputs_[i] = in_place ? out : core::tensor_handle();
  }
  try {
    model_->graph(0)->infer(*workspace_, run_inputs_, run_outputs_);
  } catch (...) {
    for (core::tensor_handle& t : run_inputs_) t = core::tensor_handle();
    for (core::tensor_handle& t : run_outputs_) t = core::tensor_handle();
    throw;
  }
  for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i] = std::move(run_outputs_[i]);
  // The request keeps no second reference to the caller's inputs between runs.
  for (core::tensor_handle& t : run_inputs_) t = core::tensor_handle();
}

std::shared_ptr<host::task_executor> make_compiled_model_task_executor(const second_device_plugin& plugin,
                                                                       const device_config& config) {
  if (device_config_get_bool(config, options::shared_executor) && plugin.executor_manager()) {
    return plugin.executor_manager()->get_executor(plugin.device_name());
  }
  const std::int32_t streams = std::max<std::int32_t>(gfx_stream_count(config), 1);
  const bool pinned = device_config_get_bool(config, options::pin_stream_threads);
  host::executor_config executor(task_executor_name, streams, pinned ? 1 : 0, pinned ? 1 : 0, pinned, false);
  return std::make_shared<host::cpu_streams_executor>(executor);
}

second_compiled_model::second_compiled_model(const std::shared_ptr<graph::model>& model,
                                             std::shared_ptr<second_device_plugin> plugin,
                                             std::shared_ptr<second_plugin_context> context,
                                             const device_config& config)
    : compiled_model_base(model, plugin, dispatcher::device_context_handle(context, nullptr),
                          make_compiled_model_task_executor(*plugin, config), nullptr),
      context_(std::move(context)),
      config_(config) {
  wait_executor_ =
      std::make_shared<host::cpu_streams_executor>(host::executor_config(wait_executor_name, 1, 0));
  compiled_name_ = model->name();
  inputs_ = compiled_model_base::inputs();
  outputs_ = compiled_model_base::outputs();
  graphs_.push_back(std::make_shared<device_graph>(model, context_, config_, 0));
  add_stream_graphs();
}

second_compiled_model::second_compiled_model(blob_reader& reader,
                                             std::shared_ptr<second_device_plugin> plugin,
                                             std::shared_ptr<second_plugin_context> context,
                                             const device_config& config, bool loaded_flag)
    : compiled_model_base(nullptr, plugin, dispatcher::device_context_handle(context, nullptr),
                          make_compiled_model_task_executor(*plugin, config), nullptr),
      context_(std::move(context)),
      config_(config),
      loaded_from_blob_(loaded_flag) {
  wait_executor_ =
      std::make_shared<host::cpu_streams_executor>(host::executor_config(wait_executor_name, 1, 0));
  blob_header header;
  blob_read_ports(reader, header);
  for (const blob_input_record& in : header.inputs) {
    auto node = graph::make_graph_input_node(core::element_type_from_text(in.element_type), in.shape);
    node->set_given_name(in.name);
    node->output_port(0).set_names(graph::tensor_name_set(in.tensor_names.begin(), in.tensor_names.end()));
    inputs_.emplace_back(node->output_port(0));
  }
  for (const blob_output_record& out : header.outputs) {
    auto producer = graph::make_graph_input_node(core::element_type_from_text(out.element_type), out.shape);
    producer->set_given_name(out.producer_name);
    auto result = graph::make_result_node(producer->default_output_port());
    result->set_given_name(out.result_name);
    result->output_port(0).set_names(
        graph::tensor_name_set(out.tensor_names.begin(), out.tensor_names.end()));
    outputs_.emplace_back(result->output_port(0));
  }
  graphs_.push_back(std::make_shared<device_graph>(reader, context_, config_, 0));
  add_stream_graphs();
}

second_compiled_model::~second_compiled_model() = default;

void second_compiled_model::add_stream_graphs() {
  std::shared_ptr<device_graph> first = graphs_.front();
  graphs_.clear();
  const std::int32_t n = device_config_get_int32(config_, options::stream_count);
  for (std::int32_t i = 0; i < n; ++i) {
    graphs_.push_back(i == 0 ? first : std::make_shared<device_graph>(*first, static_cast<std::uint16_t>(i)));
  }
}

void second_compiled_model::export_model(std::ostream& stream) const {
  const two_state_option mode = device_config_get_two_state(config_, options::blob_mode);
  const std::string path = device_config_get_string(config_, options::weights_path);
  if (mode == two_state_option::first && !weights_path_usable(path)) return;
  INFERIUM_CHECK(!graphs_.empty(), no_graph_text);
  // Everything written goes through the checksum, whose trailer follows the graph's data; the
  // import verifies it before it reads any field.
  host::checksum_output_buffer checked(stream.rdbuf());
  std::ostream out(&checked);
  blob_writer writer(out);
  blob_header header;
  header.blob_mode = static_cast<std::int32_t>(mode);
  for (const auto& port : inputs()) {
    header.inputs.push_back({port.node()->given_name(), element_type_text(port.element_type()),
                             shape_of_port(port), sorted_names(port.names())});
  }
  for (const auto& port : outputs()) {
    const graph::node_base* result = port.node();
    header.outputs.push_back({element_type_text(port.element_type()), shape_of_port(port),
                              result->input_source_node(0)->given_name(), result->given_name(),
                              sorted_names(port.names())});
  }
  blob_write_header(writer, header);
  graph(0)->write(writer);
  out.flush();
  if (!out) {
    stream.setstate(std::ios::badbit);
    return;
  }
  host::write_checksum_trailer(stream, checked.checksum());
}

std::shared_ptr<device_graph> second_compiled_model::graph(std::size_t index) const {
  INFERIUM_CHECK(index < graphs_.size(), "Graph index ", index, " is out of range: the model has ",
                 graphs_.size(), " graphs");
  return graphs_[index];
}

std::shared_ptr<host::blocking_request> second_compiled_model::create_sync_infer_request() const {
  INFERIUM_CHECK(!graphs_.empty(), no_graph_text);
  for (const auto& g : graphs_) {
    INFERIUM_CHECK(g != nullptr, "A device graph of the compiled model is empty");
    INFERIUM_CHECK(g->is_ready(), "A device graph of the compiled model is not ready");
  }
  auto self = std::static_pointer_cast<const second_compiled_model>(shared_from_this());
  return std::make_shared<gfx_sync_request>(std::move(self));
}

namespace {

// What a run of a request uses besides its task: the request (its tensors and workspace) and the
// compiled model (its graphs, their programs and weights).
struct late_run_resources {
  std::shared_ptr<const second_compiled_model> model;
  std::shared_ptr<host::blocking_request> request;
};

// A task over the request whose release waits for a stopped run as long as the model units wait
// for one after their stop; a run that goes on past that keeps the task, the request and the model
// alive until it ends, so that it never writes into freed tensors.
std::shared_ptr<host::promise_task> bounded_task(std::shared_ptr<const second_compiled_model> model,
                                                 std::shared_ptr<host::blocking_request> request) {
  std::shared_ptr<host::task_executor> work = model->task_executor();
  if (gfx_requests_own_streams(model->config()))
    work = std::make_shared<host::request_stream>(task_executor_name);
  auto task = std::make_unique<host::promise_task>(request, std::move(work), model->callback_executor());
  return host::promise_task::make_bounded(
      std::move(task), host::cancelled_run_release_limit_ms,
      std::make_shared<late_run_resources>(late_run_resources{std::move(model), std::move(request)}));
}

}  // namespace

std::shared_ptr<host::promise_task> second_compiled_model::create_infer_request() const {
  auto self = std::static_pointer_cast<const second_compiled_model>(shared_from_this());
  return bounded_task(std::move(self), create_sync_infer_request());
}

std::shared_ptr<dispatcher::infer_request_impl> second_compiled_model::create_request() {
  auto sync = std::static_pointer_cast<gfx_sync_request>(create_sync_infer_request());
  auto self = std::static_pointer_cast<const second_compiled_model>(shared_from_this());
  return std::make_shared<gfx_infer_request>(sync, bounded_task(std::move(self), sync), inputs_, outputs_);
}

void second_compiled_model::set_property(const core::property_map&) {
  INFERIUM_NOT_PROVIDED("The properties of a compiled model cannot be changed");
}

std::vector<core::property_name_entry> compiled_model_property_list() {
  static const std::vector<core::property_name_entry> list = [] {
    std::vector<core::property_name_entry> l;
    for (const char* k : {dispatcher::supported_properties_key,
                          "NETWORK_NAME",
                          "OPTIMAL_NUMBER_OF_INFER_REQUESTS",
                          "PROFILE_ON",
                          "BATCH_SIZE_OPTIMAL",
                          "INFER_PRIORITY",
                          keys::host_task_priority.data(),
                          keys::queue_priority.data(),
                          keys::queue_throttle.data(),
                          keys::winograd_off.data(),
                          keys::precision_hint.data(),
                          dispatcher::cache_dir_key,
                          keys::cache_mode.data(),
                          dispatcher::performance_mode_key,
                          keys::request_count_hint.data(),
                          keys::execution_mode.data(),
                          options::stream_count,
                          keys::inference_profiling.data(),
                          keys::quant_group_size.data(),
                          keys::distribution_policy.data(),
                          keys::activation_scale.data(),
                          dispatcher::device_id_key,
                          "EXECUTION_DEVICES"}) {
      l.push_back({k, 0});
    }
    return l;
  }();
  return list;
}

core::any_value second_compiled_model::get_property(const std::string& name) const {
  if (name == dispatcher::supported_properties_key)
    return core::make_any_value(compiled_model_property_list());
  if (name == "NETWORK_NAME") return core::any_value(compiled_name_);
  if (name == dispatcher::loaded_from_cache_key) return core::make_any_value(loaded_from_blob_);
  if (name == "OPTIMAL_NUMBER_OF_INFER_REQUESTS") {
    std::int32_t n = gfx_stream_count(config_);
    if (device_config_get_int32_value(config_, options::hint_code) != 1) n *= 2;
    return core::make_any_value(n);
  }
  if (name == "EXECUTION_DEVICES")
    return core::make_any_value(std::vector<std::string>{context_->device_name()});
  return config_.get(name);
}

}  // namespace inferium::gfx
