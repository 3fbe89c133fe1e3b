// The main runtime network: one request per owning step, made on the step's device; producers'
// output tensors handed to their consumers; an inference runs the steps in program order, binding
// the next runnable step's network inputs after the current one ran. A step whose run fails moves
// to the next device of the graph's device list and runs again there. With output comparison, a
// step's outputs are checked against its reference request, and a step that fails the check runs
// on the reference device from then on.
//
// Not run by this network yet: steps that share another step's sub-model (instances), chunked
// steps and the two-request mode; a graph with such steps is refused at construction. Tensors of
// the links are the producers' own output tensors (no planner reuses them).

#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/program_build/verbose_trace.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {
namespace {

class main_runtime_network final : public runtime_network {
 public:
  explicit main_runtime_network(const execution_graph_ptr& graph) : runtime_network(graph) {}

  void construct() {
    execution_graph& graph = *graph_;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.owner_index && *step.owner_index != i)
        INFERIUM_THROW("Step ", i, " shares the sub-model of step ", *step.owner_index,
                       "; such steps are not run by this network yet (use the alternative network)");
      if (step.chunking) INFERIUM_THROW("Step ", i, " runs in chunks, which this network does not do yet");
    }
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      if (graph.steps[i].compiled.implementation() == nullptr) continue;
      INFERIUM_TRACE(3, "Requests of step ", i);
      step_requests_[i] = network_create_step_requests(i, 1, nullptr).at(0);
      step_devices_[i] = step_compiled_device_name(graph, i);
    }
    network_allocate_port_tensors();
    network_connect_step_tensors();
    network_build_step_port_tables();
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      if (network_step_has_request(i)) network_bind_step_stored_tensors(i, step_requests_[i]);
    }
  }

  // Every link's producer output tensor becomes its consumer's input tensor.
  void network_connect_step_tensors() {
    for (const auto& [consumer_key, producer_key] : graph_->step_links) {
      if (consumer_key == plugin::no_program_port || producer_key == plugin::no_program_port) continue;
      const auto [c, j] = consumer_key;
      const auto [p, m] = producer_key;
      if (!network_step_has_request(p) || !network_step_has_request(c)) continue;
      const step_request_handle& producer = step_requests_[p];
      const step_request_handle& consumer = step_requests_[c];
      const core::tensor_handle tensor =
          dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(m));
      dispatcher::infer_request_set_tensor(consumer, consumer.implementation()->inputs().at(j), tensor);
    }
  }

  void network_begin_inference() override {
    const std::uint64_t first = network_next_runnable_step(0);
    if (first != no_step) network_bind_step_inputs(first, step_requests_[first]);
  }

 protected:
  void network_run_steps() override {
    bool changed = false;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      current_step_ = {i, true};
      if (!network_step_has_request(i)) continue;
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
      if (b != no_step && b > i) network_bind_step_inputs(b, step_requests_[b]);
    }
    if (changed) {
      INFERIUM_TRACE(3, "Steps moved to other devices");
      graph_note_step_devices(*graph_);
    }
  }

 private:
  void network_recreate_step_requests(std::uint64_t s) {
    step_requests_[s] = network_create_step_requests(s, 1, nullptr).at(0);
    step_devices_[s] = step_compiled_device_name(*graph_, s);
    network_connect_step_tensors();
    network_bind_step_stored_tensors(s, step_requests_[s]);
    network_bind_step_inputs(s, step_requests_[s]);
  }

  void network_execute_step(std::uint64_t i, bool& fallback) {
    fallback = false;
    execution_graph& graph = *graph_;
    for (;;) {
      if (step_devices_[i] != step_compiled_device_name(graph, i)) {
        INFERIUM_TRACE(3, "Step ", i, " moved to ", step_compiled_device_name(graph, i));
        network_recreate_step_requests(i);
      }
      network_bind_step_outputs(i, step_requests_[i]);
      try {
        dispatcher::infer_request_run(step_requests_[i]);
        return;
      } catch (const std::exception& error) {
        fallback = true;
        INFERIUM_TRACE(3, "Step ", i, " failed on ", step_devices_[i], ": ", error.what());
      }
      {
        std::lock_guard<std::mutex> lock(graph.step_lock);
        execution_step& step = graph.steps[i];
        if (step.device < graph.device_list.size()) ++step.device;
      }
      if (!graph_select_step_device(graph, i))
        INFERIUM_THROW("Step ", i, " failed and no device of the list is left to run it");
      network_recreate_step_requests(i);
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
    network_bind_step_stored_tensors(a, step_requests_[a]);
    network_bind_step_outputs(a, step_requests_[a]);
    switched = true;
  }
};

}  // namespace

std::shared_ptr<runtime_network> network_construct(const execution_graph_ptr& graph) {
  INFERIUM_CHECK(graph != nullptr, "A runtime network needs an execution graph");
  auto network = std::make_shared<main_runtime_network>(graph);
  network->construct();
  return network;
}

}  // namespace inferium::runtime
