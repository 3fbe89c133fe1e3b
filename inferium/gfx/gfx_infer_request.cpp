#include "inferium/gfx/gfx_infer_request.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/gfx/second_compiled_model.hpp"

namespace inferium::gfx {

namespace {

// Index of the port in the list, or -1.
std::int64_t port_position(const std::vector<graph::const_output_port>& ports,
                           const graph::const_output_port& port) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].node() == port.node() && ports[i].index() == port.index())
      return static_cast<std::int64_t>(i);
  }
  return -1;
}

}  // namespace

gfx_infer_request::gfx_infer_request(std::shared_ptr<gfx_sync_request> sync,
                                     std::shared_ptr<host::promise_task> task,
                                     std::vector<graph::const_output_port> inputs,
                                     std::vector<graph::const_output_port> outputs)
    : sync_(std::move(sync)),
      task_(std::move(task)),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)) {}

// The task is a bounded one (see second_compiled_model::create_request): letting go of it stops
// the run and waits for a stopped run only up to its limit; a run that goes on keeps what it uses.
gfx_infer_request::~gfx_infer_request() { task_.reset(); }

core::tensor_handle gfx_infer_request::get_tensor(const graph::const_output_port& port) const {
  if (const std::int64_t i = port_position(inputs_, port); i >= 0)
    return sync_->input(static_cast<std::size_t>(i));
  const std::int64_t o = port_position(outputs_, port);
  INFERIUM_CHECK(o >= 0, "The port is neither an input nor an output of the compiled model");
  return sync_->output(static_cast<std::size_t>(o));
}

void gfx_infer_request::set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) {
  task_->ensure_not_running();
  const std::int64_t i = port_position(inputs_, port);
  INFERIUM_CHECK(i >= 0, "Only input tensors of the compiled model can be set");
  sync_->input(static_cast<std::size_t>(i)) = tensor;
}

// A run finishes before it returns, on the calling thread; start_async leaves it to the task's
// executor.
void gfx_infer_request::run() { task_->run_to_completion(); }

void gfx_infer_request::start_async() { task_->begin_run(); }

bool gfx_infer_request::wait_for(const std::int64_t& timeout_ms) {
  return task_->wait_with_timeout(timeout_ms);
}

void gfx_infer_request::stop() { task_->cancel_run(); }

}  // namespace inferium::gfx
