// The owner-requests runtime network (the main variant): one request per owning step (two for the
// owners of instance groups in the two-request mode), made on the step's device; producers' output
// tensors handed to their consumers. An inference runs the steps in program order: each step's
// request is started and, while it runs, the network inputs of the next runnable step are bound (a
// chunked step runs its chunks on the calling thread while an asynchronous task prepares the next
// step). A step whose run fails moves to the next device of the graph's device list and runs again
// there. With output comparison, a step's outputs are checked against its reference request, and a
// step that fails the check runs on the reference device from then on.
//
// Steps with an owner index (instances, and owners that name themselves) run on their owner's
// request; their outputs are tensors of the tensor planner, bound into the owner's request with
// the step's links and weights before each run. A chunked owner runs once per chunk that its
// chunk filter lets through, on regions of its whole-length tensors; the remainder on tail buffers.
// In the two-request mode consecutive instances of one owner alternate between its two requests,
// so that the next instance's weights and inputs are bound while the current one runs.

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <optional>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/runtime_network.hpp"
#include "inferium/runtime/tensor_planner.hpp"

namespace inferium::runtime {
namespace {

// The second request of an owner and, per instance step, the next instance of the same owner.
struct second_request {
  step_request_handle request;
  std::uint64_t next = 0;
  bool has_next = false;
};

// The callback every step's request gets. The network runs the steps one after another and waits
// for each run itself, so the end of a run needs nothing more.
void step_end_callback() {}

// Carries an error of preparing the next step out of a step's run, so that it ends the inference
// instead of moving the step to another device.
struct preparation_failure {
  std::exception_ptr error;
};

class owner_requests_network final : public runtime_network {
 public:
  explicit owner_requests_network(const execution_graph_ptr& graph) : runtime_network(graph) {}

  void construct() {
    execution_graph& graph = *graph_;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.chunking) {
        INFERIUM_CHECK(step.owner_index && *step.owner_index == i, "Chunked step ", i,
                       " must be its own owner");
        INFERIUM_CHECK(step.chunking->chunk_length > 0, "Chunked step ", i, " has a chunk length of 0");
      }
      if (step.owner_index) {
        INFERIUM_CHECK(*step.owner_index < step_count_, "Step ", i, " names owner ", *step.owner_index,
                       " beyond the ", step_count_, " steps");
        INFERIUM_CHECK(graph.steps[*step.owner_index].compiled.implementation() != nullptr, "Step ", i,
                       " runs on step ", *step.owner_index, ", which has no compiled sub-model");
      }
    }
    tensor_planner planner(
        graph_, [this](const core::element_type& type, const core::static_shape& shape,
                       const std::string& device) { return network_make_tensor(type, shape, device); });
    planner.plan();
    bind_weights_each_run_ = plugin::get_typed_option<plugin::build_chain_a_option>(graph.options);
    double_request_mode_ = plugin::get_typed_option<plugin::step_overlap_option>(graph.options);
    if (double_request_mode_) {
      INFERIUM_TRACE(2, "Two requests per instance group in ", graph.model_name);
      second_requests_.assign(step_count_, second_request{});
    }
    bool some_chunked = false;
    bool remade = false;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      INFERIUM_TRACE(3, "Step ", i);
      plugin::trace_indent_guard indent;
      const execution_step& step = graph.steps[i];
      if (step.compiled.implementation() == nullptr && !step.owner_index) {
        INFERIUM_TRACE(3, "Step ", i, " has nothing to run");
        continue;
      }
      if (step.owner_index) {
        const std::uint64_t p = *step.owner_index;
        const std::uint64_t n = dispatcher::compiled_model_handle_outputs(graph.steps[p].compiled).size();
        if (graph.steps[p].chunking) some_chunked = true;
        for (std::uint64_t j = 0; j < n; ++j) planned_tensors_[{i, j}] = planner.assignment().at({i, j});
        if (i != p) {
          INFERIUM_TRACE(3, "Step ", i, " runs on the requests of step ", p);
          continue;
        }
      }
      const std::uint64_t count = double_request_applies(i) ? 2 : 1;
      std::vector<step_request_handle> made = network_create_step_requests(i, count, &remade);
      step_requests_[i] = made.at(0);
      step_devices_[i] = step_compiled_device_name(graph, i);
      if (count == 2) second_requests_[i].request = made.at(1);
      if (step.chunking) set_up_chunk_buffers(i);
      INFERIUM_TRACE(3, "Step ", i, " has its requests on ", step_devices_[i]);
    }
    if (remade) {
      INFERIUM_TRACE(3, "Sub-models were prepared anew");
      plugin::trace_indent_guard indent;
      graph_note_step_devices(graph);
    }
    if (double_request_mode_) link_instance_groups();
    network_allocate_port_tensors();
    network_connect_step_tensors();
    network_build_step_port_tables();
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.compiled.implementation() == nullptr) continue;
      if (!step.owner_index) {
        // A plain step holds its own weights.
        network_bind_step_stored_tensors(i, step_requests_[i]);
      } else if (!bind_weights_each_run_ || graph.steps[*step.owner_index].weights_flag) {
        network_bind_step_stored_tensors(i, step_requests_[*step.owner_index]);
      }
    }
    if (some_chunked) {
      if (plugin::get_typed_option<plugin::named_input_hook_option>(graph.options)) {
        plugin::trace_indent_guard indent;
        chunk_filter_ = make_input_range_probe(*this);
        if (!chunk_filter_) INFERIUM_TRACE(2, "No range probe input; every chunk runs");
      }
      if (!chunk_filter_) chunk_filter_ = std::make_shared<chunk_filter>();
      INFERIUM_TRACE(4, "Chunk filter set");
    }
  }

  // The tensor of network output k: the planned tensor of its producer when it has one.
  core::tensor_handle network_make_output_tensor(std::uint64_t k) override {
    INFERIUM_CHECK(k < graph_->outputs().size(), "Network output ", k, " is beyond the ",
                   graph_->outputs().size(), " outputs");
    const auto it = planned_tensors_.find(graph_->output_links.at(k));
    if (it != planned_tensors_.end()) return it->second;
    return runtime_network::network_make_output_tensor(k);
  }

  // Plain consumers read their producer's tensor: a plain producer's own output tensor, or the
  // planned tensor of a producer with an owner index. Consumers with an owner index are bound
  // when they run.
  void network_connect_step_tensors() {
    for (const auto& [consumer_key, producer_key] : graph_->step_links) {
      if (consumer_key == plugin::no_program_port || producer_key == plugin::no_program_port) continue;
      const auto [u, c] = consumer_key;
      const auto [o, b] = producer_key;
      if (graph_->steps.at(u).owner_index) continue;
      if (!network_step_has_request(u)) {
        if (!graph_->steps.at(o).owner_index && !network_step_has_request(o))
          INFERIUM_TRACE(2, "Step ", u, " reads step ", o, " but neither has a request");
        continue;
      }
      const step_request_handle& consumer = step_requests_[u];
      core::tensor_handle tensor;
      if (graph_->steps.at(o).owner_index) {
        tensor = planned_tensors_.at(producer_key);
      } else {
        if (!network_step_has_request(o))
          INFERIUM_THROW("Step ", u, " reads step ", o, ", which has no request");
        const step_request_handle& producer = step_requests_[o];
        tensor = dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(b));
      }
      dispatcher::infer_request_set_tensor(consumer, consumer.implementation()->inputs().at(c), tensor);
    }
  }

  // The link tensors, weights and planned outputs of step i, which has an owner index, into its
  // owner's request (or, for a chunked owner, into its whole-length slots).
  void network_bind_instance_tensors(std::uint64_t i) {
    INFERIUM_TRACE(5, "Binding the tensors of instance ", i);
    plugin::trace_indent_guard indent;
    const execution_step& step = graph_->steps.at(i);
    if (!step.owner_index) INFERIUM_THROW("Step ", i, " names no owner; it has its own request");
    const std::uint64_t d = *step.owner_index;
    const execution_step& owner = graph_->steps.at(d);
    const step_request_handle& request = step_requests_.at(d);
    const auto& inputs = dispatcher::compiled_model_handle_inputs(owner.compiled);
    const std::uint64_t limit = std::min<std::uint64_t>(owner.weight_input_start, inputs.size());
    for (std::uint64_t k = 0; k < limit; ++k) {
      const auto it = graph_->step_links.find({i, k});
      if (it == graph_->step_links.end() || it->second == plugin::no_program_port) continue;
      const auto [g, h] = it->second;
      core::tensor_handle tensor;
      if (graph_->steps.at(g).owner_index) {
        tensor = planned_tensors_.at(it->second);
      } else {
        const step_request_handle& producer = step_requests_.at(g);
        INFERIUM_CHECK(producer.implementation() != nullptr, "Step ", i, " reads step ", g,
                       ", which has no request");
        tensor = dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(h));
      }
      if (owner.chunking) {
        step_full_tensors_.at(d).at(0).at(k) = tensor;
      } else {
        dispatcher::infer_request_set_tensor(request, inputs[k], tensor);
      }
    }
    // Each instance brings its own weights unless the owner's are shared by all of them or the
    // two-request mode bound them ahead of the run.
    if (!double_request_applies(i) && !owner.weights_flag) network_bind_step_stored_tensors(i, request);
    const auto& outputs = dispatcher::compiled_model_handle_outputs(owner.compiled);
    for (std::uint64_t j = 0; j < outputs.size(); ++j) {
      if (owner.chunking) {
        step_full_tensors_.at(d).at(1).at(j) = planned_tensors_.at({i, j});
      } else {
        dispatcher::infer_request_set_tensor(request, outputs[j], planned_tensors_.at({i, j}));
      }
    }
  }

  // Runs step p on its request; a chunked owner once per chunk its filter lets through, over
  // regions of its whole-length tensors, the remainder on the tail buffers.
  void network_run_step_chunked(std::uint64_t p) {
    const step_request_handle& request = step_requests_.at(p);
    const execution_step& step = graph_->steps.at(p);
    if (!step.chunking) {
      step_request_run(request);
      return;
    }
    if (!chunk_filter_) INFERIUM_THROW("Chunked step ", p, " runs without a chunk filter");
    const step_chunking& chunking = *step.chunking;
    auto& lists = step_full_tensors_.at(p);
    const auto& inputs = request.implementation()->inputs();
    const auto& outputs = request.implementation()->outputs();
    // Inputs that are not sliced reach the request whole, before any chunk runs.
    for (std::uint64_t k = 0; k < lists[0].size() && k < step.weight_input_start; ++k) {
      if (!is_sliced(chunking, k) && core::handle_is_set(lists[0][k]))
        dispatcher::infer_request_set_tensor(request, inputs.at(k), lists[0][k]);
    }
    const auto full_input = [&](std::uint64_t k) -> const core::tensor_handle& {
      const core::tensor_handle& t = lists[0].at(k);
      INFERIUM_CHECK(core::handle_is_set(t), "Sliced input ", k, " of chunked step ", p, " has no tensor");
      return t;
    };
    const std::uint64_t n = outputs.size();
    std::uint64_t offset = 0;
    for (std::uint64_t c = 0; c < chunking.full_chunks; ++c, offset += chunking.chunk_length) {
      if (!chunk_filter_->overlaps(offset, chunking.chunk_length)) {
        INFERIUM_TRACE(5, "Chunk at ", offset, " of step ", p, " is skipped");
        continue;
      }
      for (const auto& [k, axis] : chunking.sliced_inputs)
        dispatcher::infer_request_set_tensor(
            request, inputs.at(k),
            plugin::tensor_slice_view(full_input(k), axis, offset, chunking.chunk_length));
      for (std::uint64_t j = 0; j < n; ++j)
        dispatcher::infer_request_set_tensor(
            request, outputs[j],
            plugin::tensor_slice_view(lists[1].at(j), chunking.output_axis, offset, chunking.chunk_length));
      step_request_run(request);
    }
    const std::uint64_t r = chunking.remainder_length;
    if (r == 0 || !chunk_filter_->overlaps(offset, r)) return;
    for (const auto& [k, axis] : chunking.sliced_inputs) {
      core::tensor_handle_copy_into(plugin::tensor_slice_view(full_input(k), axis, offset, r),
                                    plugin::tensor_slice_view(lists[2].at(k), axis, 0, r));
      dispatcher::infer_request_set_tensor(request, inputs.at(k), lists[2].at(k));
    }
    if (n == 0) {
      step_request_run(request);
      return;
    }
    for (std::uint64_t j = 0; j < n; ++j)
      dispatcher::infer_request_set_tensor(request, outputs[j], lists[3].at(j));
    step_request_run(request);
    for (std::uint64_t j = 0; j < n; ++j)
      core::tensor_handle_copy_into(
          plugin::tensor_slice_view(lists[3][j], chunking.output_axis, 0, r),
          plugin::tensor_slice_view(lists[1].at(j), chunking.output_axis, offset, r));
  }

  void network_begin_inference() override {
    INFERIUM_TRACE(5, "Beginning an inference");
    plugin::trace_indent_guard indent;
    // The current step of the last inference says nothing about this one's first step.
    current_step_ = {0, false};
    const std::uint64_t first = network_next_runnable_step(0);
    if (first != no_step) network_prepare_step(first);
    for (std::uint64_t f : group_first_instances_) {
      INFERIUM_TRACE(5, "Weights of first instance ", f);
      network_bind_step_stored_tensors(f, step_requests_.at(network_step_name_source(f)));
    }
    if (chunk_filter_) chunk_filter_->start_inference();
    INFERIUM_TRACE(5, plugin::trace_section_end_text);
  }

  // Whether the owner of step s alternates between two requests.
  bool double_request_applies(std::uint64_t s) const {
    if (!double_request_mode_) return false;
    const execution_step& owner = graph_->steps.at(network_step_name_source(s));
    return owner.owner_index.has_value() && !owner.weights_flag;
  }

  const std::vector<std::uint64_t>& group_first_instances() const { return group_first_instances_; }
  const std::vector<second_request>& second_requests() const { return second_requests_; }
  const std::shared_ptr<chunk_filter>& filter() const { return chunk_filter_; }

 protected:
  void network_run_steps() override {
    bool changed = false;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      current_step_ = {i, true};
      if (!network_step_has_request(network_step_name_source(i))) continue;
      network_set_step_callback(i, step_end_callback);
      bool fallback = false;
      network_execute_step(i, fallback);
      changed = changed || fallback;
      if (graph_->output_comparator) {
        bool switched = false;
        network_check_step_against_reference(i, switched);
        changed = changed || switched;
      }
    }
    if (changed) {
      INFERIUM_TRACE(3, "Steps moved to other devices");
      plugin::trace_indent_guard indent;
      graph_note_step_devices(*graph_);
    }
  }

 private:
  static bool is_sliced(const step_chunking& chunking, std::uint64_t k) {
    for (const u64_pair& sliced : chunking.sliced_inputs)
      if (sliced.first == k) return true;
    return false;
  }

  // Whole-length slots of chunked owner p and, with a remainder, tail buffers of one chunk for
  // its sliced inputs and its outputs.
  void set_up_chunk_buffers(std::uint64_t p) {
    const execution_step& step = graph_->steps[p];
    const auto& inputs = dispatcher::compiled_model_handle_inputs(step.compiled);
    const auto& outputs = dispatcher::compiled_model_handle_outputs(step.compiled);
    for (const u64_pair& sliced : step.chunking->sliced_inputs)
      INFERIUM_CHECK(sliced.first < step.weight_input_start && sliced.first < inputs.size(), "Sliced input ",
                     sliced.first, " of step ", p, " is not an activation input");
    auto& lists = step_full_tensors_[p];
    lists[0].assign(step.weight_input_start, core::tensor_handle());
    lists[1].assign(outputs.size(), core::tensor_handle());
    lists[2].assign(step.weight_input_start, core::tensor_handle());
    lists[3].assign(outputs.size(), core::tensor_handle());
    if (step.chunking->remainder_length == 0) return;
    const std::string device = graph_step_device_name(*graph_, p);
    for (const u64_pair& sliced : step.chunking->sliced_inputs)
      lists[2][sliced.first] = network_make_port_tensor(inputs[sliced.first], device);
    for (std::uint64_t j = 0; j < outputs.size(); ++j)
      lists[3][j] = network_make_port_tensor(outputs[j], device);
  }

  // Per owner, each instance names the next instance of the same owner; the first instance of
  // every owner is listed.
  void link_instance_groups() {
    INFERIUM_TRACE(3, "Linking the instances of each owner");
    plugin::trace_indent_guard indent;
    std::map<std::uint64_t, std::uint64_t> last_seen;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph_->steps[i];
      if (!step.owner_index) continue;
      if (!double_request_applies(i)) {
        INFERIUM_TRACE(3, "Instance ", i, " runs on one request");
        continue;
      }
      const std::uint64_t owner = *step.owner_index;
      const auto seen = last_seen.find(owner);
      if (seen != last_seen.end()) {
        second_requests_[seen->second].next = i;
        second_requests_[seen->second].has_next = true;
        INFERIUM_TRACE(3, "Instance ", i, " follows instance ", seen->second);
      } else {
        group_first_instances_.push_back(i);
        INFERIUM_TRACE(3, "Instance ", i, " is the first of its group");
      }
      last_seen[owner] = i;
    }
  }

  // Binds the network inputs of step s into the request that will run it: the second request of
  // its owner when the current step is an instance of the same owner in the two-request mode.
  void network_prepare_step(std::uint64_t s) {
    const std::uint64_t q = network_step_name_source(s);
    const auto [c, has_current] = current_step_;
    if (has_current && network_step_name_source(c) == q && double_request_applies(c)) {
      INFERIUM_TRACE(5, "Preparing step ", s, " on the second request of step ", q);
      const step_request_handle& second = second_requests_.at(q).request;
      if (second.implementation() == nullptr)
        INFERIUM_THROW("Step ", s, " is prepared on the second request of step ", q, ", which has none");
      network_bind_step_inputs(s, second);
      return;
    }
    INFERIUM_TRACE(5, "Preparing step ", s);
    network_bind_step_inputs(s, step_requests_.at(q));
  }

  // Runs `work` and keeps its error instead of raising it.
  static void keep_error(std::exception_ptr& kept, const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      kept = std::current_exception();
    }
  }

  // Runs owner p and the completion side by side: a chunked owner's chunks on this thread while
  // the completion runs on an asynchronous task, any other step's request started while the
  // completion runs here. An error of the completion is raised after the run as a preparation
  // failure.
  void network_run_step_task(std::uint64_t p, const std::function<void()>& completion) {
    std::exception_ptr prepared_error;
    if (graph_->steps.at(p).chunking) {
      auto task = std::async(std::launch::async, [&] { keep_error(prepared_error, completion); });
      try {
        network_run_step_chunked(p);
      } catch (...) {
        task.wait();
        throw;
      }
      task.wait();
    } else {
      const step_request_handle request = step_requests_.at(p);
      network_start_step(p);
      keep_error(prepared_error, completion);
      step_request_wait(request);
    }
    if (prepared_error) throw preparation_failure{prepared_error};
  }

  // Preparing a step on the calling thread after the run; its error is a preparation failure.
  void prepare_after_run(std::uint64_t b) {
    std::exception_ptr prepared_error;
    keep_error(prepared_error, [&] { network_prepare_step(b); });
    if (prepared_error) throw preparation_failure{prepared_error};
  }

  // Runs step i and prepares the next runnable step, beside the run where they use different
  // requests.
  void network_run_step(std::uint64_t i, bool& prepared) {
    const std::uint64_t p = network_step_name_source(i);
    const std::uint64_t b = network_next_runnable_step(i + 1);
    // The search wrapped round (or found nothing): no further step in this inference.
    const bool last = b == no_step || b <= i;
    if (!graph_->steps.at(i).owner_index) {
      if (last) {
        network_run_step_chunked(p);
        return;
      }
      network_run_step_task(p, [&] {
        if (prepared) return;
        network_prepare_step(b);
        prepared = true;
      });
      return;
    }
    if (last) {
      network_run_step_chunked(p);
      return;
    }
    if (network_step_name_source(b) == p) {
      if (double_request_applies(p)) {
        const second_request& link = second_requests_.at(i);
        if (!link.has_next) throw std::bad_optional_access();
        if (link.next != b)
          INFERIUM_THROW("Instance ", i, " is followed by step ", b, ", not by its next instance ",
                         link.next);
        network_run_step_task(p, [&] {
          INFERIUM_TRACE(5, "Preparing instance ", b);
          plugin::trace_indent_guard indent;
          network_prepare_step(b);
          network_bind_step_stored_tensors(b, second_requests_.at(p).request);
        });
        return;
      }
      // The next step runs on the same request: it is prepared after this run.
      network_run_step_chunked(p);
      prepare_after_run(b);
      return;
    }
    network_run_step_task(p, [&] {
      if (!prepared) {
        network_prepare_step(b);
        prepared = true;
      }
      if (double_request_applies(p) && second_requests_.at(i).has_next) {
        const std::uint64_t n = second_requests_.at(i).next;
        INFERIUM_TRACE(5, "Weights of instance ", n, " on the second request");
        plugin::trace_indent_guard indent;
        network_bind_step_stored_tensors(n, second_requests_.at(p).request);
      }
    });
  }

  // New requests for owning step p on its device; step i (p or an instance of p) runs next.
  void network_recreate_step_requests(std::uint64_t p, std::uint64_t i) {
    const std::uint64_t count = double_request_applies(p) ? 2 : 1;
    std::vector<step_request_handle> made = network_create_step_requests(p, count, nullptr);
    step_requests_[p] = made.at(0);
    if (count == 2) second_requests_.at(p).request = made.at(1);
    network_connect_step_tensors();
    step_devices_[p] = step_compiled_device_name(*graph_, p);
    // The new request has neither the weights nor the network inputs the old one was given.
    network_bind_step_stored_tensors(graph_->steps[i].owner_index ? i : p, step_requests_[p]);
    network_bind_step_inputs(i, step_requests_[p]);
    // The step's callback goes to the new request as well.
    network_set_step_callback(i, step_callbacks_.at(i));
  }

  void network_execute_step(std::uint64_t i, bool& fallback) {
    fallback = false;
    execution_graph& graph = *graph_;
    // An instance moves with its owner: the owner's device and requests change.
    const std::uint64_t p = network_step_name_source(i);
    bool prepared = false;
    bool inputs_dumped = false;
    for (;;) {
      if (step_devices_[p] != step_compiled_device_name(graph, p)) {
        INFERIUM_TRACE(3, "Step ", p, " moved to ", step_compiled_device_name(graph, p));
        network_recreate_step_requests(p, i);
      }
      if (graph.steps[i].owner_index) network_bind_instance_tensors(i);
      if (graph.steps[p].chunking) {
        // Graph outputs of a chunked step are its whole-length outputs.
        for (const auto& [g, k] : step_port_tables_.at(i).outputs)
          step_full_tensors_.at(p).at(1).at(k) = port_bindings_.at(graph.outputs().at(g)).tensor;
      } else {
        network_bind_step_outputs(i, step_requests_[p]);
      }
      if (!inputs_dumped) {
        inputs_dumped = true;
        network_dump_step_tensors(i);
      }
      try {
        INFERIUM_TRACE(5, "Running step ", i);
        plugin::trace_indent_guard indent;
        network_run_step(i, prepared);
        break;
      } catch (const preparation_failure& failure) {
        // The step ran; preparing the next one failed, which ends the inference.
        std::rethrow_exception(failure.error);
      } catch (const std::exception& error) {
        fallback = true;
        INFERIUM_TRACE(3, "Step ", i, " failed on ", step_devices_[p], ": ", error.what());
      }
      {
        std::lock_guard<std::mutex> lock(graph.step_lock);
        execution_step& step = graph.steps[p];
        if (step.device < graph.device_list.size()) ++step.device;
      }
      if (!graph_select_step_device(graph, p))
        INFERIUM_THROW("Step ", i, " failed and no device of the list is left to run it");
      network_recreate_step_requests(p, i);
    }
    network_dump_step_outputs(i);
    if (double_request_applies(i) && second_requests_.at(i).has_next) {
      INFERIUM_TRACE(5, "Step ", p, " swaps its two requests");
      std::swap(step_requests_[p], second_requests_.at(p).request);
    }
  }

  void network_check_step_against_reference(std::uint64_t a, bool& switched) {
    switched = false;
    execution_graph& graph = *graph_;
    const step_request_handle ref = reference_requests_.at(a);
    const step_request_handle main = step_requests_.at(a);
    if (ref.implementation() == nullptr || ref.implementation() == main.implementation()) {
      INFERIUM_TRACE(3, "Step ", a, " is not compared");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(graph.step_lock);
      const execution_step& step = graph.steps.at(a);
      if (step.use_reference_device) INFERIUM_THROW("Step ", a, " already runs on the reference device");
      if (step.owner_index && *step.owner_index != a)
        INFERIUM_THROW("Step ", a, " is an instance of another step");
    }
    const auto& ref_inputs = ref.implementation()->inputs();
    const auto& main_inputs = main.implementation()->inputs();
    if (ref_inputs.size() != main_inputs.size())
      INFERIUM_THROW("The reference sub-model of step ", a, " has ", ref_inputs.size(),
                     " inputs, the step's ", main_inputs.size());
    for (std::uint64_t k = 0; k < main_inputs.size(); ++k)
      dispatcher::infer_request_set_tensor(ref, ref_inputs[k],
                                           dispatcher::infer_request_get_tensor(main, main_inputs[k]));
    step_request_run(ref);
    const auto& main_outputs = main.implementation()->outputs();
    const auto& ref_outputs = ref.implementation()->outputs();
    INFERIUM_CHECK(ref_outputs.size() == main_outputs.size(), "The reference sub-model of step ", a, " has ",
                   ref_outputs.size(), " outputs, the step's ", main_outputs.size());
    bool equal = true;
    for (std::uint64_t k = 0; k < main_outputs.size(); ++k) {
      equal = graph.output_comparator(dispatcher::infer_request_get_tensor(main, main_outputs[k]),
                                      dispatcher::infer_request_get_tensor(ref, ref_outputs[k])) &&
              equal;
    }
    INFERIUM_TRACE(3, equal ? "The outputs of step " : "The outputs differ for step ", a);
    if (equal) return;
    for (std::uint64_t k = 0; k < main_outputs.size(); ++k)
      core::tensor_handle_copy_into(dispatcher::infer_request_get_tensor(ref, ref_outputs[k]),
                                    dispatcher::infer_request_get_tensor(main, main_outputs[k]));
    {
      std::lock_guard<std::mutex> lock(graph.step_lock);
      execution_step& step = graph.steps[a];
      step.compiled = step.reference_compiled;
      step.use_reference_device = true;
    }
    step_requests_[a] = ref;
    step_devices_[a] = step_compiled_device_name(graph, a);
    // The consumers read the reference request's outputs from now on; its tensors hold this
    // inference's values.
    network_connect_step_tensors();
    if (graph.steps[a].owner_index) {
      network_bind_instance_tensors(a);
    } else {
      network_bind_step_stored_tensors(a, step_requests_[a]);
    }
    network_bind_step_outputs(a, step_requests_[a]);
    switched = true;
  }

  std::map<step_port_key, core::tensor_handle> planned_tensors_;
  bool double_request_mode_ = false;
  std::vector<std::uint64_t> group_first_instances_;
  std::vector<second_request> second_requests_;
  std::shared_ptr<chunk_filter> chunk_filter_;
  bool bind_weights_each_run_ = false;
};

}  // namespace

std::shared_ptr<runtime_network> network_construct(const execution_graph_ptr& graph) {
  INFERIUM_CHECK(graph != nullptr, "A runtime network needs an execution graph");
  auto network = std::make_shared<owner_requests_network>(graph);
  network->construct();
  return network;
}

}  // namespace inferium::runtime
