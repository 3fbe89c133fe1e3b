#include "inferium/plugin/async_infer_request.hpp"

#include <memory>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {
namespace {

// A stage after the start: it runs on the calling thread when the inference ran to its end in the
// start (its wait then returns at once and nothing is gained by moving it), else on `otherwise`.
// The request outlives every stage, since the asynchronous request drains its runs before it lets
// the request go.
class after_start_executor final : public host::task_executor {
 public:
  after_start_executor(const device_sync_request* request, std::shared_ptr<host::task_executor> otherwise)
      : request_(request), otherwise_(std::move(otherwise)) {}
  void run(host::task work) override {
    if (request_->ran_to_end_at_start()) {
      work();
      return;
    }
    // The stage may end the run and so the task that owns this executor before `run` returns: the
    // executor it goes to is held here for the call.
    const std::shared_ptr<host::task_executor> target = otherwise_;
    target->run(std::move(work));
  }

 private:
  const device_sync_request* request_;
  std::shared_ptr<host::task_executor> otherwise_;
};

std::shared_ptr<host::task_executor> after_start(const std::shared_ptr<device_sync_request>& request,
                                                 std::shared_ptr<host::task_executor> executor) {
  if (!request || !executor) return executor;
  return std::make_shared<after_start_executor>(request.get(), std::move(executor));
}

}  // namespace

async_infer_request::async_infer_request(std::shared_ptr<device_sync_request> request,
                                         std::shared_ptr<host::task_executor> task,
                                         std::shared_ptr<host::task_executor> result,
                                         std::shared_ptr<host::task_executor> callback)
    : host::promise_task(request, task, after_start(request, std::move(callback))),
      sync_request_(std::move(request)),
      result_executor_(std::move(result)) {
  INFERIUM_CHECK(sync_request_, "An asynchronous request needs a synchronous request");
  // The stages hold only this request; it outlives them, since destruction drains them first.
  async_stages_ = {
      {std::move(task), [this] { sync_request_->start_inference(); }},
      {after_start(sync_request_, result_executor_), [this] { sync_request_->wait_for_result(); }}};
}

async_infer_request::~async_infer_request() {
  halt_and_drain();
  result_executor_.reset();
  sync_request_.reset();
}

std::shared_ptr<async_infer_request> make_bounded_async_infer_request(
    std::shared_ptr<device_sync_request> request, std::shared_ptr<host::task_executor> task,
    std::shared_ptr<host::task_executor> result, std::shared_ptr<host::task_executor> callback,
    std::shared_ptr<void> keep) {
  auto made = std::make_unique<async_infer_request>(std::move(request), std::move(task), std::move(result),
                                                    std::move(callback));
  async_infer_request* const raw = made.get();
  std::shared_ptr<host::promise_task> bounded = host::promise_task::make_bounded(
      std::move(made), host::cancelled_run_release_limit_ms, std::move(keep));
  return std::shared_ptr<async_infer_request>(std::move(bounded), raw);
}

}  // namespace inferium::plugin
