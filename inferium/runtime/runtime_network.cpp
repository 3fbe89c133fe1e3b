/*
 * Runs a program of steps by moving tensors between the graph's ports and the request of each
 * step. The constructor only sizes the per-step lists. Allocating the port tensors then fills the
 * bindings, and the port tables record which request slot each graph input or output uses. Both
 * must exist before a step is bound, because binding walks a step's table and looks up the bound
 * tensor of each port. A step that names an owner uses the owner's sub-model and device entry but
 * keeps its own table and weights. Tensors are set directly on a request where its device can take
 * them, and otherwise copied in by parallel workers.
 */
#include "inferium/runtime/runtime_network.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/plugin/executable_model.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/execution_graph_properties.hpp"

namespace inferium::runtime {
namespace {

// Used as a key: handles over the same buffer give the same number, so own_data_ can recognise a
// tensor whichever handle it arrives through.
std::uint64_t data_address(const core::tensor_handle& tensor) {
  return static_cast<std::uint64_t>(
      reinterpret_cast<std::uintptr_t>(core::tensor_handle_data(tensor, core::element_type_undefined)));
}

// With a start position of 0, rfind can only match at the front, so the rest of the text is never
// searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Copies every (source, destination port) pair into the request's tensors, spread over workers.
void copy_pairs(const std::vector<std::pair<core::tensor_handle, request_port>>& pairs,
                const step_request_handle& request) {
  if (pairs.empty()) return;
  // There are never more workers than pairs, so no worker is started for an empty share.
  const std::uint64_t workers = std::min<std::uint64_t>(
      pairs.size(), static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency()));
  const auto copy_range = [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t k = begin; k < end; ++k) {
      core::tensor_handle_copy_into(pairs[k].first,
                                    dispatcher::infer_request_get_tensor(request, pairs[k].second));
    }
  };
  // A single pair or a single-threaded arena is copied on the calling thread, without starting a
  // parallel loop.
  if (workers <= 1) {
    copy_range(0, pairs.size());
    return;
  }
  // The loop index is a worker, not a pair; each worker copies one contiguous share. Five pairs
  // over four workers give [0, 2), [2, 3), [3, 4) and [4, 5). The call returns once all shares are
  // done, so the tensors are complete when copy_pairs returns.
  tbb::parallel_for(std::uint64_t{0}, workers, std::uint64_t{1}, [&](std::uint64_t t) {
    const auto share = copy_share(pairs.size(), workers, t);
    copy_range(share.first, share.second);
  });
}

// Length of one wait, not a limit on the run: step_request_wait begins another slice each time one
// expires.
constexpr std::int64_t wait_slice_ms = 1000;

}  // namespace

bool chunk_filter::overlaps(std::uint64_t, std::uint64_t) const { return true; }

// Reads the tensor bound at this moment, including one the caller has set, so it has to run after
// the inputs of the inference are in place. Values 0, 0, 3, 4, 5, 0 give low 2 and high 5. The
// range stays fixed until the next call, even if the tensor's content changes.
void input_range_probe::start_inference() {
  const auto& inputs = network_.request_compiled_model()->inputs();
  const core::tensor_handle tensor = network_.request_get_tensor(inputs.at(index_));
  const auto [low, high] = plugin::first_positive_run(tensor);
  low_ = low;
  high_ = high;
}

bool input_range_probe::overlaps(std::uint64_t offset, std::uint64_t length) const {
  // The two ends are treated differently. With the range [128, 200), the chunk [0, 128) still runs
  // because 128 < 128 is false, while a chunk at offset 200 does not. Before the first
  // start_inference both bounds are 0, so offset >= high_ holds for every chunk and none runs.
  return !(offset + length < low_ || offset >= high_);
}

// The probe keeps a reference to the network, so it must not outlive it.
std::shared_ptr<input_range_probe> make_input_range_probe(runtime_network& network) {
  const std::vector<request_port> inputs = network.request_input_ports();
  for (std::uint64_t k = 0; k < inputs.size(); ++k) {
    const request_port& port = inputs[k];
    if (port.node()->given_name() != range_probe_input_name) continue;
    // This test comes before static_shape() is read below, so ports with a dynamic shape never get
    // that far.
    if (!core::partial_shape_is_static(port.partial_shape())) continue;
    // Only integer positions can be scanned; a probe of another type would fail every inference.
    const core::element_type type = port.element_type();
    if (type != core::element_type_i32 && type != core::element_type_i64) continue;
    const core::static_shape& shape = port.static_shape();
    if (shape.size() == 1 || (shape.size() == 2 && shape[0] == 1)) {
      // k is a position in request_input_ports(), and start_inference later uses it to index the
      // compiled model's inputs, so both lists must keep the same order.
      return std::make_shared<input_range_probe>(network, k);
    }
  }
  return nullptr;
}

// The wait also raises an error that the run left behind, so a normal return means that the step
// has finished.
void step_request_run(const step_request_handle& request) {
  dispatcher::infer_request_run(request);
  step_request_wait(request);
}

void step_request_start(const step_request_handle& request) {
  INFERIUM_CHECK(request.implementation() != nullptr, "A step request to start is empty");
  plugin::infer_request_start(*request.implementation());
}

// There is no overall time limit: the loop ends when wait_for reports completion or throws.
void step_request_wait(const step_request_handle& request) {
  INFERIUM_CHECK(request.implementation() != nullptr, "A step request to wait for is empty");
  // Waits in slices so that a long run is never mistaken for a finished one.
  while (!request.implementation()->wait_for(wait_slice_ms)) {
  }
}

// Every share has q or q - 1 items and the larger ones come first. For 10 items and 4 workers, q
// is 3 and r is 10 - 4 * 2 = 2, giving [0, 3), [3, 6), [6, 8) and [8, 10). The shares join without
// gaps or overlap, so workers never touch the same item.
std::pair<std::uint64_t, std::uint64_t> copy_share(std::uint64_t count, std::uint64_t workers,
                                                   std::uint64_t t) {
  if (workers <= 1 || count == 0) return {0, count};
  const std::uint64_t q = (count + workers - 1) / workers;
  // Number of workers that take q items. When the count divides evenly, r equals workers and all
  // of them take q: 8 items over 4 workers give q = 2 and r = 4.
  const std::uint64_t r = count - workers * (q - 1);
  // Past the larger shares, the start is their total, r * q, plus q - 1 for each smaller share
  // before t. In the example of 10 over 4, worker 3 starts at 2 * 3 + 1 * 2 = 8.
  const std::uint64_t begin = t <= r ? t * q : r * q + (t - r) * (q - 1);
  const std::uint64_t length = t < r ? q : q - 1;
  // With more workers than items the late shares are empty: 2 items over 4 workers give workers 2
  // and 3 the range [2, 2).
  return {std::min(begin, count), std::min(begin + length, count)};
}

runtime_network::runtime_network(const execution_graph_ptr& graph)
    : infer_request_base(graph), graph_(graph) {
  own_data_.max_load_factor(1.0f);
  own_data_.rehash(8);
  step_count_ = graph_->steps.size();
  step_requests_.resize(step_count_);
  step_devices_.resize(step_count_);
  step_callbacks_.resize(step_count_);
  // Each step gets four lists, all empty at first. Binding a sliced input writes into list 0 with
  // a bounds check, so that list has to be sized before the step's inputs are bound.
  step_full_tensors_.assign(step_count_, std::vector<std::vector<core::tensor_handle>>(4));
  // Stays empty without an output comparator, so code that indexes it must test for the comparator
  // first, as network_create_step_requests does.
  if (graph_->output_comparator) reference_requests_.resize(step_count_);
}

runtime_network::~runtime_network() = default;

core::tensor_handle runtime_network::request_get_tensor(const request_port& port) const {
  const found_port found = request_find_port(port);
  if (found.kind == port_not_found) return infer_request_base::request_get_tensor(port);  // names the port
  const auto& list = found.kind == port_is_input ? graph_->inputs() : graph_->outputs();
  return network_port_tensor(list.at(found.index));
}

// Replaces only the binding. Step requests see the new tensor when their inputs or outputs are
// bound again, not at once.
void runtime_network::request_set_tensor(const request_port& port, const core::tensor_handle& tensor) {
  infer_request_base::request_set_tensor(port, tensor);
  const found_port found = request_find_port(port);
  const auto& list = found.kind == port_is_input ? graph_->inputs() : graph_->outputs();
  network_set_port_tensor(list.at(found.index), tensor);
}

core::tensor_handle runtime_network::network_make_tensor(const core::element_type& type,
                                                         const core::static_shape& shape,
                                                         const std::string& device_name) {
  std::uint64_t product = 1;
  for (std::uint64_t d : shape) product *= d;
  // A shape with a zero dimension, such as [2, 0, 4], has no elements and is made on the host
  // whatever device was asked for. A scalar has an empty shape and a product of 1, so it still
  // goes to the device.
  if (device_name == host_device_name || (!shape.empty() && product == 0)) {
    return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  }
  const std::shared_ptr<dispatcher::plugin_dispatcher> dispatcher = graph_->plugin()->get_dispatcher();
  INFERIUM_CHECK(dispatcher != nullptr, "The device plugin has no dispatcher to make tensors for ",
                 device_name);
  const dispatcher::device_context_handle context = dispatcher->get_default_context(device_name);
  INFERIUM_CHECK(context.implementation() != nullptr, "The device ", device_name, " has no default context");
  core::tensor_handle made = context.implementation()->make_context_tensor(type, shape);
  // The handle is rebuilt with the context's library, so that it names the library its
  // implementation came from.
  return core::tensor_handle(made.implementation(), context.library());
}

core::tensor_handle runtime_network::network_make_port_tensor(const request_port& port,
                                                              const std::string& device_name) {
  return network_make_tensor(port.element_type(), port.static_shape(), device_name);
}

// The fallback name means that no step uses the plugin's device, and it is not a device that
// tensors can be made for, so it is turned into the host's name.
std::string runtime_network::network_tensor_device() const {
  const std::string name = plugin::network_device_name(*graph_);
  return name == plugin::graph_fallback_device_name ? std::string(host_device_name) : name;
}

// Virtual, and called by network_allocate_port_tensors, so a derived network can choose how its
// output tensors are made without changing the allocation loop.
core::tensor_handle runtime_network::network_make_output_tensor(std::uint64_t i) {
  return network_make_port_tensor(graph_->outputs().at(i), network_tensor_device());
}

// Creates the entries of port_bindings_; the getters, setters and binding methods look ports up
// with at() and throw if this has not run. It appends to the tensor lists, so it is meant to run
// once per network.
void runtime_network::network_allocate_port_tensors() {
  INFERIUM_TRACE(3, "Allocating the tensors of the network's inputs");
  const auto& inputs = graph_->inputs();
  const std::string device = network_tensor_device();
  for (std::uint64_t i = 0; i < inputs.size(); ++i) {
    core::tensor_handle tensor = network_make_port_tensor(inputs[i], device);
    input_tensors_.push_back(tensor);
    // Input tensors made here are on the network's device, so a step off the host can take them
    // without a copy. A tensor the caller sets later has another address and is copied instead.
    own_data_.insert(data_address(tensor));
    port_bindings_[inputs[i]] = port_binding{tensor, true, 0, 0};
  }
  INFERIUM_TRACE(3, "Allocating the tensors of the network's outputs");
  const auto& outputs = graph_->outputs();
  for (std::uint64_t i = 0; i < outputs.size(); ++i) {
    const u64_pair link = graph_->output_links.at(i);
    INFERIUM_TRACE(3, "Output ", i, " of ", outputs.size(), " comes from step ", link.first, " output ",
                   link.second);
    core::tensor_handle tensor = network_make_output_tensor(i);
    output_tensors_.push_back(tensor);
    port_bindings_[outputs[i]] = port_binding{tensor, true, 0, 0};
  }
}

// Turns the graph's links, listed per graph port, into one table per step. For example,
// input_links[2] = (1, 0) becomes entry 2 -> 0 in the inputs of step 1, so binding a step need not
// search all links.
void runtime_network::network_build_step_port_tables() {
  step_port_tables_.resize(step_requests_.size());
  for (std::uint64_t i = 0; i < graph_->input_links.size(); ++i) {
    const u64_pair link = graph_->input_links[i];
    // A graph input may have no consumer here, and then it gets no table entry. Outputs have no
    // such case: each one must come from a step.
    if (link == no_link) continue;
    step_port_tables_.at(link.first).inputs[i] = link.second;
  }
  // One graph input can feed further steps; each of them gets its own entry for the same input.
  for (const auto& [input, consumers] : graph_->extra_input_links) {
    for (const u64_pair& consumer : consumers)
      step_port_tables_.at(consumer.first).inputs[input] = consumer.second;
  }
  for (std::uint64_t j = 0; j < graph_->output_links.size(); ++j) {
    const u64_pair link = graph_->output_links[j];
    step_port_tables_.at(link.first).outputs[j] = link.second;
  }
}

// Makes n requests from the step's sub-model and, if that throws, selects another device and tries
// once more. A second failure goes to the caller. The requests are returned and not stored in
// step_requests_, so the caller must place them. Only a step with its own sub-model may be passed.
std::vector<step_request_handle> runtime_network::network_create_step_requests(std::uint64_t s,
                                                                               std::uint64_t n,
                                                                               bool* remade) {
  INFERIUM_CHECK(n != 0, "A step needs at least one request");
  execution_graph& graph = *graph_;
  const execution_step& step = graph.steps.at(s);
  INFERIUM_CHECK(!step.owner_index.has_value() || *step.owner_index == s, "Step ", s,
                 " uses another step's sub-model and gets no requests of its own");
  std::vector<step_request_handle> made;
  made.reserve(n);
  const auto create = [&] {
    dispatcher::compiled_model_handle compiled;
    {
      // The sub-model handle is copied under the lock and used after it is released, so creating
      // requests does not hold up others that need step_lock. It is read again on each attempt
      // because selecting a device can replace it.
      std::lock_guard<std::mutex> lock(graph.step_lock);
      compiled = graph.steps[s].compiled;
    }
    for (std::uint64_t k = 0; k < n; ++k)
      made.push_back(dispatcher::compiled_model_handle_create_request(compiled));
  };
  try {
    create();
  } catch (const std::exception& error) {
    INFERIUM_TRACE(3, "Creating the requests of step ", s, " failed: ", error.what());
    // Drops requests made before the failure; otherwise the second attempt would mix requests of
    // two devices and the count check would fail.
    made.clear();
    if (!graph_select_step_device(graph, s)) {
      INFERIUM_THROW("No device is left that can run step ", s, " of the program");
    }
    // Only ever set to true, so the caller must start it at false. It tells the caller that the
    // step's device may have changed.
    if (remade != nullptr) *remade = true;
    create();
  }
  INFERIUM_CHECK(made.size() == n, "Step ", s, " got ", made.size(), " requests of ", n);
  // The reference request is made after any change of device, so the comparison below uses the
  // device the step really ended on. It is made once per step and stays empty when that device is
  // the reference device.
  if (graph.output_comparator && reference_requests_.at(s).implementation() == nullptr) {
    INFERIUM_CHECK(n <= 1, "A step checked against the reference device takes one request");
    INFERIUM_TRACE(3, "Reference request of step ", s, " on ", graph.reference_device);
    if (step_compiled_device_name(graph, s) != graph.reference_device) {
      dispatcher::compiled_model_handle reference;
      {
        std::lock_guard<std::mutex> lock(graph.step_lock);
        reference = graph.steps[s].reference_compiled;
      }
      step_request_handle request = dispatcher::compiled_model_handle_create_request(reference);
      INFERIUM_CHECK(request.implementation() != nullptr, "The reference sub-model of step ", s,
                     " made no request");
      reference_requests_[s] = request;
    } else {
      INFERIUM_TRACE(3, "Step ", s, " already runs on the reference device ", graph.reference_device);
    }
  }
  return made;
}

core::tensor_handle runtime_network::network_port_tensor(const request_port& port) const {
  return port_bindings_.at(port).tensor;
}

void runtime_network::network_set_port_tensor(const request_port& port, const core::tensor_handle& tensor) {
  port_bindings_.at(port).tensor = tensor;
}

// A step with an owner has no device entry or request of its own to rely on, so lookups of those
// go through the index returned here.
std::uint64_t runtime_network::network_step_name_source(std::uint64_t i) const {
  const execution_step& step = graph_->steps.at(i);
  return step.owner_index ? *step.owner_index : i;
}

bool runtime_network::network_step_off_host(std::uint64_t i) const {
  // A prefix test, so a host name with a suffix, such as "CPU.0", also counts as the host.
  return !starts_with(step_devices_.at(network_step_name_source(i)), host_device_name);
}

std::uint64_t runtime_network::network_next_runnable_step(std::uint64_t a) const {
  // Bounded: a graph whose steps are all skipped has no runnable step.
  for (std::uint64_t k = 0; k < step_count_; ++k) {
    // With four steps and a = 3, the order is 3, 0, 1, 2. With no steps the loop body never runs,
    // so there is no division by zero.
    const std::uint64_t i = (a + k) % step_count_;
    const execution_step& step = graph_->steps[i];
    if (step.compiled.implementation() != nullptr || step.owner_index.has_value()) return i;
  }
  return no_step;
}

bool runtime_network::network_step_has_request(std::uint64_t i) const {
  return step_requests_.at(i).implementation() != nullptr;
}

// The callback is stored under i even if the owner has no request yet. Steps that share an owner
// hand their callbacks to the same request, so the order of these calls matters.
void runtime_network::network_set_step_callback(std::uint64_t i, std::function<void()> callback) {
  step_callbacks_.at(i) = std::move(callback);
  const step_request_handle& request = step_requests_.at(network_step_name_source(i));
  if (request.implementation() == nullptr) return;
  std::function<void(std::exception_ptr)> on_end;
  if (step_callbacks_[i]) {
    // A failed run reaches the network through its wait; the callback only learns that it ended.
    on_end = [callback = step_callbacks_[i]](std::exception_ptr) { callback(); };
  }
  try {
    // The function owns a copy of the callback, so later changes to step_callbacks_ do not affect
    // it. An error here is only traced, so whoever relies on the callback must also wait for the
    // request.
    dispatcher::infer_request_set_callback(request, std::move(on_end));
  } catch (const std::exception& e) {
    INFERIUM_TRACE(3, "Step ", i, " runs without a callback: ", e.what());
  }
}

void runtime_network::network_start_step(std::uint64_t i) { step_request_start(step_requests_.at(i)); }

void runtime_network::network_forward_step_request(std::uint64_t i, const graph::const_output_port& port,
                                                   const std::vector<core::tensor_handle>& tensors) {
  const step_request_handle& request = step_requests_.at(i);
  INFERIUM_CHECK(request.implementation() != nullptr, "Step ", i, " has no request to pass the tensors to");
  request.implementation()->set_tensors(port, tensors);
}

std::vector<dispatcher::profiling_record> runtime_network::network_collect_profiling() const {
  std::vector<dispatcher::profiling_record> records;
  for (std::uint64_t j = 0; j < step_requests_.size(); ++j) {
    if (step_requests_[j].implementation() == nullptr) continue;
    // Records are taken by value so they can be renamed. A node "add" of step 2 becomes
    // "program_2: add", which keeps equal node names of different steps apart.
    for (dispatcher::profiling_record record : dispatcher::infer_request_profiling(step_requests_[j])) {
      record.node_name = "program_" + std::to_string(j) + ": " + record.node_name;
      records.push_back(std::move(record));
    }
  }
  return records;
}

std::vector<dispatcher::request_state_handle> runtime_network::network_collect_states() const {
  std::vector<dispatcher::request_state_handle> states;
  for (const step_request_handle& request : step_requests_) {
    if (request.implementation() == nullptr) continue;
    for (dispatcher::request_state_handle state : request.implementation()->query_state()) {
      if (state.library() == nullptr) state.set_library(request.library());
      states.push_back(std::move(state));
    }
  }
  return states;
}

std::uint16_t* network_f16_data(const core::tensor_handle& tensor) {
  return core::tensor_handle_data_as<std::uint16_t>(tensor, core::element_type_f16);
}

void runtime_network::infer() {
  // An inference that threw skipped the reset at the end, so the flag is cleared before the next
  // one begins.
  in_inference_ = false;
  network_begin_inference();
  network_run_steps();
  in_inference_ = false;
  // Reached only when all steps returned normally; a failed inference does not advance the count.
  ++inference_count_;
}

// Step tensor binding.

void runtime_network::network_bind_step_inputs(std::uint64_t i, step_request_handle request) {
  INFERIUM_TRACE(5, "Binding the inputs of step ", i);
  INFERIUM_CHECK(request.implementation() != nullptr, "Step ", i, " has no request to bind its inputs into");
  const std::uint64_t s = network_step_name_source(i);
  const bool host = starts_with(step_devices_.at(s), host_device_name);
  // The table is that of step i, while device and chunking come from its owner: steps sharing a
  // sub-model may still read different graph inputs.
  const step_port_table& table = step_port_tables_.at(i);
  const execution_step& owner = graph_->steps.at(s);
  const auto& request_inputs = request.implementation()->inputs();
  std::vector<std::pair<core::tensor_handle, request_port>> pending;
  for (const auto& [g, k] : table.inputs) {
    const port_binding& binding = port_bindings_.at(graph_->inputs().at(g));
    const request_port& port = request_inputs.at(k);
    const bool sliced = owner.chunking && std::any_of(owner.chunking->sliced_inputs.begin(),
                                                      owner.chunking->sliced_inputs.end(),
                                                      [&k = k](const u64_pair& p) { return p.first == k; });
    if (sliced) {
      // A sliced input is not set on the request, since each chunk needs only a part of it. The
      // full tensor is kept under the owner's index, by request slot.
      step_full_tensors_.at(s).at(0).at(k) = binding.tensor;
    } else if (host || own_data_.count(data_address(binding.tensor)) != 0) {
      dispatcher::infer_request_set_tensor(request, port, binding.tensor);
    } else {
      // The tensor came from outside and the step is off the host, so its data is copied into the
      // request's own tensor after the loop.
      pending.emplace_back(binding.tensor, port);
    }
  }
  // Must precede the gather below: the ids may be among the pending copies, and gathering first
  // would read the ids of an earlier inference.
  copy_pairs(pending, request);
  const execution_step& step = graph_->steps.at(i);
  if (step.gathered_input != -1) {
    // The instance's own sub-model is its owner's.
    const auto& inputs = dispatcher::compiled_model_handle_inputs(owner.compiled);
    const core::tensor_handle gathered = dispatcher::infer_request_get_tensor(
        request, inputs.at(static_cast<std::uint64_t>(step.gathered_input)));
    const core::tensor_handle ids = dispatcher::infer_request_get_tensor(
        request, inputs.at(static_cast<std::uint64_t>(step.gather_ids_input)));
    // Converts a sub-model input index to a weight index. With weights starting at input 5, gather
    // table input 7 is weights[2]. The table comes from step i, not its owner, so each instance
    // gathers from its own weights.
    const std::int64_t w = step.gather_table_input - static_cast<std::int64_t>(step.weight_input_start);
    INFERIUM_CHECK(w >= 0 && static_cast<std::uint64_t>(w) < step.weights.size(), "Step ", i,
                   " names gather table input ", step.gather_table_input,
                   ", which is not one of its weights");
    plugin::gather_rows(step.weights[static_cast<std::uint64_t>(w)], ids, gathered);
  }
}

// Outputs are set without any copy, whatever the device, so the request writes straight into the
// tensors bound to the graph's outputs.
void runtime_network::network_bind_step_outputs(std::uint64_t i, step_request_handle request) {
  INFERIUM_TRACE(5, "Binding the outputs of step ", i);
  INFERIUM_CHECK(request.implementation() != nullptr, "Step ", i, " has no request to bind its outputs into");
  const auto& request_outputs = request.implementation()->outputs();
  for (const auto& [g, k] : step_port_tables_.at(i).outputs) {
    const port_binding& binding = port_bindings_.at(graph_->outputs().at(g));
    dispatcher::infer_request_set_tensor(request, request_outputs.at(k), binding.tensor);
  }
}

void runtime_network::network_bind_step_stored_tensors(std::uint64_t i, step_request_handle request) {
  const execution_step& step = graph_->steps.at(i);
  // A step that holds its own sub-model and names no owner is its own owner; only a step with
  // neither has no request to bind weights into.
  if (!step.owner_index && step.compiled.implementation() == nullptr)
    INFERIUM_THROW("The weights of step ", i, " are bound, but it has no sub-model and names no owning step");
  INFERIUM_CHECK(request.implementation() != nullptr, "Step ", i, " has no request to bind its weights into");
  // The port list comes from the owner, which holds the sub-model, but the weights, scales and
  // zero points are those of step i.
  const std::uint64_t s = network_step_name_source(i);
  const execution_step& owner = graph_->steps.at(s);
  const auto& inputs = dispatcher::compiled_model_handle_inputs(owner.compiled);
  std::vector<std::pair<core::tensor_handle, request_port>> pending;
  std::vector<std::uint64_t> converted;
  for (std::uint64_t c = 0; c < step.weights.size(); ++c) {
    const std::uint64_t p = step.weight_input_start + c;
    // This slot is filled by the gather in network_bind_step_inputs, so no stored weight goes into
    // it.
    if (owner.gathered_input != -1 && static_cast<std::uint64_t>(owner.gathered_input) == p) continue;
    const request_port& port = inputs.at(p);
    // Only a step that borrows a sub-model can land here: its weight does not match the type the
    // owner was compiled for, so it is converted into the request's tensor instead of being set.
    if (step.owner_index && weight_type_differs(*graph_, i, c)) {
      // Kept as an index, because the conversion below also needs the scale and zero point at the
      // same position.
      converted.push_back(c);
    } else if (!network_step_off_host(i) || (c < step.weight_on_device.size() && step.weight_on_device[c])) {
      dispatcher::infer_request_set_tensor(request, port, step.weights[c]);
    } else {
      // A weight with no entry in weight_on_device counts as not on the device and is copied.
      pending.emplace_back(step.weights[c], port);
    }
  }
  copy_pairs(pending, request);
  const plugin::decompression_settings settings{true, 16, false};
  for (std::uint64_t c : converted) {
    const core::tensor_handle destination =
        dispatcher::infer_request_get_tensor(request, inputs.at(step.weight_input_start + c));
    // The scale and zero point lists may be shorter than the weights, and an entry may be unset;
    // both mean that the weight has none.
    const bool has_scale = c < step.weight_scales.size() && core::handle_is_set(step.weight_scales[c]);
    const bool has_zero =
        c < step.weight_zero_points.size() && core::handle_is_set(step.weight_zero_points[c]);
    if (has_scale && has_zero) {
      plugin::decompress_with_zero_point(step.weights[c], step.weight_zero_points[c], step.weight_scales[c],
                                         destination, settings);
    } else if (has_scale) {
      plugin::decompress_with_scale(step.weights[c], step.weight_scales[c], destination, settings);
    } else {
      plugin::convert_packed_tensor(step.weights[c], destination);
    }
  }
}

// Binds graph inputs and outputs but not weights, which network_bind_step_stored_tensors handles.
// An index past the last step is ignored, while a step without its own request fails the check in
// network_bind_step_inputs.
void runtime_network::network_bind_step(std::uint64_t i) {
  if (i >= step_requests_.size()) return;
  network_bind_step_inputs(i, step_requests_[i]);
  network_bind_step_outputs(i, step_requests_[i]);
}

}  // namespace inferium::runtime
