// The asynchronous request of an execution graph: a new runtime network run as a task on the
// graph's task executor, with its completion callback on the graph's callback executor.

#include "inferium/core/errors.hpp"
#include "inferium/runtime/execution_graph.hpp"
#include "inferium/runtime/runtime_network.hpp"

namespace inferium::runtime {

std::shared_ptr<host::promise_task> create_async_infer_request(const execution_graph& graph) {
  std::shared_ptr<host::blocking_request> request = graph.create_sync_infer_request();
  return std::make_shared<host::promise_task>(std::move(request), graph.task_executor(), graph.callback_executor());
}

}  // namespace inferium::runtime
