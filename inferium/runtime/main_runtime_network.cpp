// The main runtime network: one request per owning step, made on the step's device; producers'
// output tensors handed to their consumers; an inference runs the steps in program order, binding
// the next runnable step's network inputs after the current one ran. A step whose run fails moves
// to the next device of the graph's device list and runs again there. With output comparison, a
// step's outputs are checked against its reference request, and a step that fails the check runs
// on the reference device from then on.
//
// Steps with an owner index (instances, and owners that name themselves) run on their owner's
// request; their outputs are tensors of the tensor planner, bound into the owner's request with
// the step's links and weights before each run. A chunked owner runs once per chunk on regions of
// its whole-length tensors, the remainder on tail buffers; every chunk runs (no chunk filter).
// Not run by this network yet: the two-request mode.

#include <algorithm>
#include <map>
#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "inferium/plugin/program_build/verbose_trace.hpp"
#include "inferium/runtime/runtime_network.hpp"
#include "inferium/runtime/tensor_planner.hpp"

namespace inferium::runtime {
namespace {

class main_runtime_network final : public runtime_network {
 public:
  explicit main_runtime_network(const execution_graph_ptr& graph) : runtime_network(graph) {}

  void construct() {
    execution_graph& graph = *graph_;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.chunking) {
        INFERIUM_CHECK(step.owner_index && *step.owner_index == i, "Chunked step ", i, " must be its own owner");
        INFERIUM_CHECK(step.chunking->chunk_length > 0, "Chunked step ", i, " has a chunk length of 0");
      }
      if (step.owner_index)
        INFERIUM_CHECK(*step.owner_index < step_count_, "Step ", i, " names owner ", *step.owner_index,
                       " beyond the ", step_count_, " steps");
    }
    tensor_planner planner(graph_, [this](const core::element_type& type, const core::static_shape& shape,
                                          const std::string& device) { return network_make_tensor(type, shape, device); });
    planner.plan();
    planned_tensors_ = planner.assignment();
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.compiled.implementation() == nullptr || (step.owner_index && *step.owner_index != i)) continue;
      INFERIUM_TRACE(3, "Requests of step ", i);
      step_requests_[i] = network_create_step_requests(i, 1, nullptr).at(0);
      step_devices_[i] = step_compiled_device_name(graph, i);
    }
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (!step.chunking || !network_step_has_request(i)) continue;
      const auto& request = step_requests_[i];
      auto& lists = step_full_tensors_[i];
      lists[0].assign(step.weight_input_start, core::tensor_handle());
      lists[1].assign(request.implementation()->outputs().size(), core::tensor_handle());
      for (const u64_pair& sliced : step.chunking->sliced_inputs)
        INFERIUM_CHECK(sliced.first < step.weight_input_start, "Sliced input ", sliced.first, " of step ", i,
                       " is not an activation input");
      if (step.chunking->remainder_length != 0) {
        lists[2].clear();
        lists[3].clear();
        for (const auto& port : request.implementation()->inputs()) lists[2].push_back(network_make_port_tensor(port, host_device_name));
        for (const auto& port : request.implementation()->outputs()) lists[3].push_back(network_make_port_tensor(port, host_device_name));
      }
    }
    network_allocate_port_tensors();
    network_connect_step_tensors();
    network_build_step_port_tables();
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      if (network_step_has_request(i) && !graph.steps[i].owner_index)
        network_bind_step_stored_tensors(i, step_requests_[i]);
    }
  }

  // The tensor of network output k: the planned tensor of its producer when it has one.
  core::tensor_handle network_make_output_tensor(std::uint64_t k) override {
    INFERIUM_CHECK(k < graph_->outputs().size(), "Network output ", k, " is beyond the ", graph_->outputs().size(),
                   " outputs");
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
        if (!network_step_has_request(o)) INFERIUM_THROW("Step ", u, " reads step ", o, ", which has no request");
        const step_request_handle& producer = step_requests_[o];
        tensor = dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(b));
      }
      dispatcher::infer_request_set_tensor(consumer, consumer.implementation()->inputs().at(c), tensor);
    }
  }

  // The link tensors, weights and planned outputs of step i, which has an owner index, into its
  // owner's request.
  void network_bind_instance_tensors(std::uint64_t i) {
    const execution_step& step = graph_->steps.at(i);
    if (!step.owner_index) INFERIUM_THROW("Step ", i, " names no owner; it has its own request");
    const std::uint64_t d = *step.owner_index;
    const step_request_handle& request = step_requests_.at(d);
    const auto& inputs = request.implementation()->inputs();
    const std::uint64_t limit = std::min<std::uint64_t>(graph_->steps.at(d).weight_input_start, inputs.size());
    for (std::uint64_t k = 0; k < limit; ++k) {
      const auto it = graph_->step_links.find({i, k});
      if (it == graph_->step_links.end() || it->second == plugin::no_program_port) continue;
      const auto [g, h] = it->second;
      core::tensor_handle tensor;
      if (graph_->steps.at(g).owner_index) {
        tensor = planned_tensors_.at(it->second);
      } else {
        const step_request_handle& producer = step_requests_.at(g);
        tensor = dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(h));
      }
      if (graph_->steps.at(d).chunking) {
        step_full_tensors_.at(d).at(0).at(k) = tensor;
      } else {
        dispatcher::infer_request_set_tensor(request, inputs[k], tensor);
      }
    }
    network_bind_step_stored_tensors(i, request);
    const auto& outputs = request.implementation()->outputs();
    for (std::uint64_t j = 0; j < outputs.size(); ++j) {
      if (graph_->steps.at(d).chunking) {
        step_full_tensors_.at(d).at(1).at(j) = planned_tensors_.at({i, j});
      } else {
        dispatcher::infer_request_set_tensor(request, outputs[j], planned_tensors_.at({i, j}));
      }
    }
  }

  bool is_sliced(const step_chunking& chunking, std::uint64_t k) const {
    for (const u64_pair& sliced : chunking.sliced_inputs)
      if (sliced.first == k) return true;
    return false;
  }

  // Runs owner p once per chunk over regions of its whole-length tensors; the remainder runs on
  // the tail buffers and its first positions are copied back.
  void network_run_step_chunked(std::uint64_t p) {
    const step_request_handle& request = step_requests_.at(p);
    const execution_step& step = graph_->steps.at(p);
    if (!step.chunking) {
      dispatcher::infer_request_run(request);
      return;
    }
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
      for (const auto& [k, axis] : chunking.sliced_inputs)
        dispatcher::infer_request_set_tensor(request, inputs.at(k),
                                             plugin::tensor_slice_view(full_input(k), axis, offset, chunking.chunk_length));
      for (std::uint64_t j = 0; j < n; ++j)
        dispatcher::infer_request_set_tensor(
            request, outputs[j],
            plugin::tensor_slice_view(lists[1].at(j), chunking.output_axis, offset, chunking.chunk_length));
      dispatcher::infer_request_run(request);
    }
    const std::uint64_t r = chunking.remainder_length;
    if (r == 0) return;
    for (const auto& [k, axis] : chunking.sliced_inputs) {
      core::tensor_handle_copy_into(plugin::tensor_slice_view(full_input(k), axis, offset, r),
                                    plugin::tensor_slice_view(lists[2].at(k), axis, 0, r));
      dispatcher::infer_request_set_tensor(request, inputs.at(k), lists[2].at(k));
    }
    for (std::uint64_t j = 0; j < n; ++j) dispatcher::infer_request_set_tensor(request, outputs[j], lists[3].at(j));
    dispatcher::infer_request_run(request);
    for (std::uint64_t j = 0; j < n; ++j)
      core::tensor_handle_copy_into(plugin::tensor_slice_view(lists[3][j], chunking.output_axis, 0, r),
                                    plugin::tensor_slice_view(lists[1].at(j), chunking.output_axis, offset, r));
  }

  // The request step i runs on: its owner's.
  const step_request_handle& run_request(std::uint64_t i) const { return step_requests_.at(network_step_name_source(i)); }

  void network_begin_inference() override {
    const std::uint64_t first = network_next_runnable_step(0);
    if (first != no_step) network_bind_step_inputs(first, run_request(first));
  }

 protected:
  void network_run_steps() override {
    bool changed = false;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      current_step_ = {i, true};
      if (!network_step_has_request(network_step_name_source(i))) continue;
      bool fallback = false;
      network_execute_step(i, fallback);
      changed = changed || fallback;
      if (graph_->output_comparator) {
        bool switched = false;
        network_check_step_against_reference(i, switched);
        changed = changed || switched;
      }
      // The next step's network inputs: an error here is the inference's, not the step's.
      const std::uint64_t b = network_next_runnable_step(i + 1);
      if (b != no_step && b > i) network_bind_step_inputs(b, run_request(b));
    }
    if (changed) {
      INFERIUM_TRACE(3, "Steps moved to other devices");
      graph_note_step_devices(*graph_);
    }
  }

 private:
  // New requests for owning step p on its device; step i (p or an instance of p) runs next.
  void network_recreate_step_requests(std::uint64_t p, std::uint64_t i) {
    step_requests_[p] = network_create_step_requests(p, 1, nullptr).at(0);
    step_devices_[p] = step_compiled_device_name(*graph_, p);
    network_connect_step_tensors();
    if (!graph_->steps[p].owner_index) network_bind_step_stored_tensors(p, step_requests_[p]);
    network_bind_step_inputs(i, step_requests_[p]);
  }

  void network_execute_step(std::uint64_t i, bool& fallback) {
    fallback = false;
    execution_graph& graph = *graph_;
    // An instance moves with its owner: the owner's device and requests change.
    const std::uint64_t p = network_step_name_source(i);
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
      try {
        network_run_step_chunked(p);
        return;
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
      if (step.owner_index && *step.owner_index != a) INFERIUM_THROW("Step ", a, " is an instance of another step");
    }
    const auto& ref_inputs = ref.implementation()->inputs();
    const auto& main_inputs = main.implementation()->inputs();
    if (ref_inputs.size() != main_inputs.size())
      INFERIUM_THROW("The reference sub-model of step ", a, " has ", ref_inputs.size(), " inputs, the step's ",
                     main_inputs.size());
    for (std::uint64_t k = 0; k < main_inputs.size(); ++k)
      dispatcher::infer_request_set_tensor(ref, ref_inputs[k], dispatcher::infer_request_get_tensor(main, main_inputs[k]));
    dispatcher::infer_request_run(ref);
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
};

}  // namespace

std::shared_ptr<runtime_network> network_construct(const execution_graph_ptr& graph) {
  INFERIUM_CHECK(graph != nullptr, "A runtime network needs an execution graph");
  auto network = std::make_shared<main_runtime_network>(graph);
  network->construct();
  return network;
}

}  // namespace inferium::runtime
