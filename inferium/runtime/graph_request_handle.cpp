// The host-facing request of an execution graph: tensors are the runtime network's bindings,
// runs go through the asynchronous request around that network.

#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {

namespace {

// Each host call is forwarded to one of three held objects: the graph answers for the port lists,
// the network for tensors and profiling, and the task for running, waiting and cancelling.
class graph_request_handle final : public dispatcher::infer_request_impl {
 public:
  graph_request_handle(std::shared_ptr<const execution_graph> graph, std::shared_ptr<runtime_network> network)
      : graph_(std::move(graph)),
        network_(std::move(network)),
        task_(std::make_shared<host::promise_task>(network_, graph_->task_executor(), graph_->callback_executor())) {}
  // The task goes first: a run still in flight finishes before the network it uses.
  ~graph_request_handle() override { task_.reset(); }

  std::vector<dispatcher::profiling_record> profiling_records() const override {
    return network_->network_collect_profiling();
  }
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override {
    return network_->request_get_tensor(port);
  }
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override {
    // Asked before the network's bindings are touched, so that a tensor is not swapped under a run
    // in flight.
    task_->ensure_not_running();
    network_->request_set_tensor(port, tensor);
  }
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port& port) const override {
    std::vector<core::tensor_handle> tensors = network_->request_get_tensors(port);
    // A list is reported only for two or more tensors; a list of one comes back empty, just like
    // no list at all.
    if (tensors.size() <= 1) return {};
    return tensors;
  }
  const std::vector<graph::const_output_port>& inputs() const override { return graph_->inputs(); }
  const std::vector<graph::const_output_port>& outputs() const override { return graph_->outputs(); }
  void run() override {
    // The blocking form of a run: it is started through the task, and the caller then waits for
    // that same task.
    task_->begin_run();
    task_->wait_done();
  }
  bool wait_for(const std::int64_t& timeout_ms) override { return task_->wait_with_timeout(timeout_ms); }
  void stop() override { task_->cancel_run(); }

 private:
  // Declaration order matters: the constructor builds task_ from network_ and graph_, so both must
  // be initialised before it.
  std::shared_ptr<const execution_graph> graph_;
  std::shared_ptr<runtime_network> network_;
  std::shared_ptr<host::promise_task> task_;
};

}  // namespace

std::shared_ptr<dispatcher::infer_request_impl> execution_graph::create_request() {
  // shared_from_this needs the graph to be owned by a shared_ptr already; the handle's copy keeps
  // the graph alive as long as the request.
  auto self = std::static_pointer_cast<const execution_graph>(shared_from_this());
  std::shared_ptr<runtime_network> network = runtime::create_infer_request(*this);
  return std::make_shared<graph_request_handle>(std::move(self), std::move(network));
}

}  // namespace inferium::runtime
