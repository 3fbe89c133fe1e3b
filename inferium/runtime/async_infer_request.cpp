// The requests of an execution graph: the asynchronous request, a new runtime network run as a
// task on the graph's task executor with its completion callback on the graph's callback
// executor, and the host-facing request around such a task, whose tensors are the network's.

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/plugin/host_request_adapter.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {

namespace {

// What a run of the graph's network uses besides its task: the network (its tensors and buffers)
// and the graph (its steps and weights).
struct late_run_resources {
  std::shared_ptr<const execution_graph> graph;
  std::shared_ptr<host::blocking_request> network;
};

}  // namespace

std::shared_ptr<host::promise_task> create_async_infer_request(const execution_graph& graph) {
  std::shared_ptr<host::blocking_request> request = graph.create_sync_infer_request();
  // Released as the graph's requests are (create_request): a stopped run is waited for at most
  // the limit, and one that goes on keeps the network and the graph (when it is shared) alive.
  std::shared_ptr<const execution_graph> shared =
      std::dynamic_pointer_cast<const execution_graph>(graph.weak_from_this().lock());
  auto task = std::make_unique<host::promise_task>(request, graph.task_executor(), graph.callback_executor());
  return host::promise_task::make_bounded(
      std::move(task), host::cancelled_run_release_limit_ms,
      std::make_shared<late_run_resources>(late_run_resources{std::move(shared), std::move(request)}));
}

std::shared_ptr<dispatcher::infer_request_impl> execution_graph::create_request() {
  auto self = std::static_pointer_cast<const execution_graph>(shared_from_this());
  std::shared_ptr<runtime_network> network = runtime::create_infer_request(*this);
  // Dropping the request waits for a stopped run as long as the model units wait for one after
  // their stop; a run that goes on past that keeps the task, the network and the graph alive
  // until it ends, so that it never writes into freed tensors.
  std::shared_ptr<host::promise_task> task = host::promise_task::make_bounded(
      std::make_unique<host::promise_task>(network, task_executor(), callback_executor()),
      host::cancelled_run_release_limit_ms,
      std::make_shared<late_run_resources>(late_run_resources{self, network}));
  runtime_network* const target_network = network.get();
  plugin::request_target target;
  target.get_tensor = [target_network](const graph::const_output_port& port) {
    return target_network->request_get_tensor(port);
  };
  target.set_tensor = [target_network](const graph::const_output_port& port,
                                       const core::tensor_handle& tensor) {
    target_network->request_set_tensor(port, tensor);
  };
  target.get_tensors = [target_network](const graph::const_output_port& port) {
    return target_network->request_get_tensors(port);
  };
  target.profiling_records = [target_network] { return target_network->network_collect_profiling(); };
  target.query_state = [target_network] { return target_network->network_collect_states(); };
  return plugin::make_host_request_adapter(std::move(task), std::move(self), std::move(target),
                                           std::move(network));
}

}  // namespace inferium::runtime
