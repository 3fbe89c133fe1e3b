#pragma once
// The request a host program holds of a compiled model of this plugin: tensors and profiling come
// from the request object behind it, runs go through the asynchronous task around that object.

#include <functional>
#include <memory>
#include <vector>

#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/host/executor/promise_task.hpp"

namespace inferium::plugin {

// What the adapter asks of the request object behind it.
struct request_target {
  std::function<core::tensor_handle(const graph::const_output_port&)> get_tensor;
  std::function<void(const graph::const_output_port&, const core::tensor_handle&)> set_tensor;
  std::function<std::vector<core::tensor_handle>(const graph::const_output_port&)> get_tensors;
  std::function<std::vector<dispatcher::profiling_record>()> profiling_records;
  // The request's states; a target without states leaves it empty.
  std::function<std::vector<dispatcher::request_state_handle>()> query_state;
};

// Ports are the model's. A run without a completion callback runs on the calling thread, which
// spares the hand-offs to the task's executors; with a callback it runs as an asynchronous run
// does, so that the callback is called. `keep_alive` holds what the target's functions use beyond
// the task; it is released after the task.
std::shared_ptr<dispatcher::infer_request_impl> make_host_request_adapter(
    std::shared_ptr<host::promise_task> task, std::shared_ptr<const dispatcher::compiled_model_base> model,
    request_target target, std::shared_ptr<void> keep_alive = nullptr);

}  // namespace inferium::plugin
