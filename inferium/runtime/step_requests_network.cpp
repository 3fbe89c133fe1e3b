// The step-requests runtime network (the alternative variant): one request per step, the steps'
// tensors connected once at construction by handing each producer's output tensor to its consumer,
// and an inference that binds the graph's tensors and runs the steps in order.
//
// A step's request is started and the next step is bound while it runs. In the grouped run the
// requests of consecutive steps of one owner are in flight together; a step that reads the output
// of a step still running waits for it first.

#include <algorithm>
#include <memory>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/program_options.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {
namespace {

class step_requests_network final : public runtime_network {
 public:
  explicit step_requests_network(const execution_graph_ptr& graph) : runtime_network(graph) {}

  void construct() {
    execution_graph& graph = *graph_;
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      INFERIUM_TRACE(3, "Request of step ", i);
      const execution_step& step = graph.steps[i];
      std::uint64_t o = i;
      const bool has_compiled = step.compiled.implementation() != nullptr;
      if (!(has_compiled && !step.owner_index)) {
        if (!step.owner_index) {
          INFERIUM_TRACE(3, "Step ", i, " has no request");
          continue;
        }
        o = *step.owner_index;
        INFERIUM_CHECK(o < step_count_, "Step ", i, " names owner ", o, " beyond the ", step_count_,
                       " steps");
        if (graph.steps[o].chunking)
          INFERIUM_THROW("Step ", i, " uses chunked step ", o, ", which this network cannot run");
      }
      dispatcher::compiled_model_handle compiled;
      std::uint64_t device = 0;
      {
        std::lock_guard<std::mutex> lock(graph.step_lock);
        compiled = graph.steps[o].compiled;
        device = graph.steps[o].device;
      }
      step_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
      step_requests_[i] = step_request_handle(request.implementation(), nullptr);
      step_devices_[i] = device < graph.device_list.size() ? graph.device_list[device] : std::string();
    }
    network_allocate_port_tensors();
    INFERIUM_TRACE(3, "Connecting the step tensors");
    for (const auto& [consumer_key, producer_key] : graph.step_links) {
      const std::uint64_t c = consumer_key.first, j = consumer_key.second;
      const std::uint64_t p = producer_key.first, m = producer_key.second;
      if (consumer_key == plugin::no_program_port || producer_key == plugin::no_program_port) continue;
      INFERIUM_TRACE(5, "Link ", p, ":", m, " -> ", c, ":", j);
      if (!network_step_has_request(p)) INFERIUM_THROW("The producer step ", p, " of a link has no request");
      if (!network_step_has_request(c)) INFERIUM_THROW("The consumer step ", c, " of a link has no request");
      const step_request_handle& producer = step_requests_[p];
      const step_request_handle& consumer = step_requests_[c];
      if (producer.implementation() == consumer.implementation())
        INFERIUM_THROW("Steps ", p, " and ", c, " of a link share one request");
      const core::tensor_handle tensor =
          dispatcher::infer_request_get_tensor(producer, producer.implementation()->outputs().at(m));
      dispatcher::infer_request_set_tensor(consumer, consumer.implementation()->inputs().at(j), tensor);
    }
    INFERIUM_TRACE(3, "Building the step port tables");
    network_build_step_port_tables();
    for (std::uint64_t i = 0; i < step_count_; ++i) {
      const execution_step& step = graph.steps[i];
      if (step.compiled.implementation() != nullptr || step.owner_index)
        network_bind_step_stored_tensors(i, step_requests_[i]);
    }
  }

 protected:
  void network_run_steps() override {
    const bool grouped = plugin::get_typed_option<plugin::step_overlap_option>(graph_->options);
    network_bind_step(0);
    if (!grouped) {
      for (std::uint64_t k = 0; k < step_count_; ++k) {
        current_step_ = {k, true};
        if (!network_step_has_request(k)) {
          if (k + 1 < step_requests_.size()) network_bind_step(k + 1);
          continue;
        }
        step_request_start(step_requests_[k]);
        if (k + 1 < step_requests_.size()) network_bind_step(k + 1);
        step_request_wait(step_requests_[k]);
      }
      return;
    }
    // Consecutive steps of one owner run at the same time; a change of owner, or a step that reads
    // a step still running, waits for every started request first.
    std::vector<std::uint64_t> pending;
    std::uint64_t previous = 0;
    const auto wait_all = [&] {
      for (std::uint64_t k : pending) step_request_wait(step_requests_[k]);
      pending.clear();
    };
    try {
      for (std::uint64_t k = 0; k < step_count_; ++k) {
        current_step_ = {k, true};
        if (network_step_has_request(k)) {
          const std::uint64_t e = network_step_name_source(k);
          if (e != previous || reads_any(k, pending)) wait_all();
          step_request_start(step_requests_[k]);
          pending.push_back(k);
          previous = e;
        }
        if (k + 1 < step_requests_.size()) network_bind_step(k + 1);
      }
      wait_all();
    } catch (...) {
      // Started requests must not outlive the inference that bound their tensors.
      for (std::uint64_t k : pending) {
        try {
          step_request_wait(step_requests_[k]);
        } catch (...) {
        }
      }
      throw;
    }
  }

 private:
  // Whether step k reads an output of one of the steps in `running`.
  bool reads_any(std::uint64_t k, const std::vector<std::uint64_t>& running) const {
    if (running.empty()) return false;
    const auto first = graph_->step_links.lower_bound({k, 0});
    for (auto it = first; it != graph_->step_links.end() && it->first.first == k; ++it) {
      if (std::find(running.begin(), running.end(), it->second.first) != running.end()) return true;
    }
    return false;
  }
};

}  // namespace

std::shared_ptr<runtime_network> network_alt_construct(const execution_graph_ptr& graph) {
  INFERIUM_CHECK(graph != nullptr, "A runtime network needs an execution graph");
  auto network = std::make_shared<step_requests_network>(graph);
  network->construct();
  return network;
}

}  // namespace inferium::runtime
