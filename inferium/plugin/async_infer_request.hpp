#pragma once
// The asynchronous inference request of the device plugin: the host's asynchronous request over
// the device's synchronous request, with a fixed two-stage run: starting the inference on the
// task executor, then waiting for its result on the executable model's result executor. When the
// inference ran to its end inside the first stage, the wait and the completion only hand its
// result over: they run on the thread that ran the inference instead of being handed to the result
// and callback executors, as a request of the second device runs them.

#include <memory>

#include "inferium/host/executor/promise_task.hpp"
#include "inferium/host/executor/task_executor.hpp"

namespace inferium::plugin {

// The device's synchronous request as the asynchronous request drives it.
class device_sync_request : public host::blocking_request {
 public:
  // Starts one inference without waiting for it.
  virtual void start_inference() = 0;
  // Waits for the inference started last and rethrows its failure.
  virtual void wait_for_result() = 0;
  // Whether the inference started last ran to its end inside start_inference; asked on the thread
  // that ran start_inference, right after it.
  virtual bool ran_to_end_at_start() const { return false; }
  // The whole inference on the calling thread.
  void infer() override {
    start_inference();
    wait_for_result();
  }
};

class async_infer_request final : public host::promise_task {
 public:
  // async_infer_request_init. A null request is a check failure.
  async_infer_request(std::shared_ptr<device_sync_request> request, std::shared_ptr<host::task_executor> task,
                      std::shared_ptr<host::task_executor> result,
                      std::shared_ptr<host::task_executor> callback);
  // Stops the request and waits for running stages before the synchronous request is released.
  // A request made by make_bounded_async_infer_request comes here only once its runs have ended.
  ~async_infer_request() override;

  const std::shared_ptr<device_sync_request>& sync_request() const { return sync_request_; }
  const std::shared_ptr<host::task_executor>& result_executor() const { return result_executor_; }

 private:
  std::shared_ptr<device_sync_request> sync_request_;
  std::shared_ptr<host::task_executor> result_executor_;
};

// An asynchronous request whose release waits for a stopped run as long as the other devices'
// requests do (host::cancelled_run_release_limit_ms), not to the run's end: a run that goes on past
// that keeps the request and `keep` (what the run reads besides, the compiled model) alive until it
// ends, so that it never writes into freed memory. A stop ends a run at its next step at the
// earliest: a run of one long step goes on to that step's end.
std::shared_ptr<async_infer_request> make_bounded_async_infer_request(
    std::shared_ptr<device_sync_request> request, std::shared_ptr<host::task_executor> task,
    std::shared_ptr<host::task_executor> result, std::shared_ptr<host::task_executor> callback,
    std::shared_ptr<void> keep);

}  // namespace inferium::plugin
