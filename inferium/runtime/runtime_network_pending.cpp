// Stand-in: the asynchronous request around a runtime network is not built yet. It raises a
// general error naming itself, so that a request is never made silently without a network.

#include "inferium/core/errors.hpp"
#include "inferium/runtime/execution_graph.hpp"

namespace inferium::runtime {

std::shared_ptr<host::promise_task> create_async_infer_request(const execution_graph& graph) {
  create_infer_request(graph);
  INFERIUM_THROW("create_async_infer_request is not built yet in this device plugin");
}

}  // namespace inferium::runtime
