/*
 * Forwards a host program's calls to two parties: the function objects of the target serve
 * tensors, profiling and states, while the task serves runs, waits, cancellation and the callback.
 * The two meet in `set_tensor`, which consults the task before it changes the target. Setting a
 * callback also sets an atomic flag, which `run` reads to choose between an asynchronous run and
 * one on the calling thread.
 */
#include "inferium/plugin/host_request_adapter.hpp"

#include <atomic>
#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::plugin {
namespace {

class host_request_adapter final : public dispatcher::infer_request_impl {
 public:
  host_request_adapter(std::shared_ptr<host::promise_task> task,
                       std::shared_ptr<const dispatcher::compiled_model_base> model, request_target target,
                       std::shared_ptr<void> keep_alive)
      : model_(std::move(model)),
        keep_alive_(std::move(keep_alive)),
        target_(std::move(target)),
        task_(std::move(task)) {
    // Tests the members, since the parameters have already been moved from.
    INFERIUM_CHECK(task_ != nullptr && model_ != nullptr, "A host request needs a task and a compiled model");
  }
  // The task goes first: a run still in flight finishes before what it uses.
  ~host_request_adapter() override { task_.reset(); }

  std::vector<dispatcher::profiling_record> profiling_records() const override {
    return target_.profiling_records();
  }
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override {
    return target_.get_tensor(port);
  }
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override {
    // Must precede the change, so that a refusal leaves the tensor as it was.
    task_->ensure_not_running();
    target_.set_tensor(port, tensor);
  }
  // One tensor (or none) is not a batch: no list.
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port& port) const override {
    std::vector<core::tensor_handle> tensors = target_.get_tensors(port);
    // Three tensors come back as a list of three; a single one gives an empty list.
    if (tensors.size() <= 1) return {};
    return tensors;
  }
  std::vector<dispatcher::request_state_handle> query_state() const override {
    // Calling an empty `std::function` throws, so this optional one is tested first; the target's
    // other functions are called untested and must be set.
    if (!target_.query_state) return {};
    return target_.query_state();
  }
  const std::vector<graph::const_output_port>& inputs() const override { return model_->inputs(); }
  const std::vector<graph::const_output_port>& outputs() const override { return model_->outputs(); }
  void run() override {
    if (has_callback_.load(std::memory_order_acquire)) {
      task_->begin_run();
      task_->wait_done();
    } else {
      task_->run_to_completion();
    }
  }
  bool wait_for(const std::int64_t& timeout_ms) override { return task_->wait_with_timeout(timeout_ms); }
  void stop() override { task_->cancel_run(); }
  void start_async() override { task_->begin_run(); }
  void set_callback(std::function<void(std::exception_ptr)> callback) override {
    // Computed before the move below, which leaves `callback` unspecified. An empty callback
    // clears the flag, returning `run` to the calling thread.
    has_callback_.store(static_cast<bool>(callback), std::memory_order_release);
    task_->set_completion_callback(std::move(callback));
  }

 private:
  std::shared_ptr<const dispatcher::compiled_model_base> model_;
  // Declared before `target_` and so destroyed after it: the target's functions go before what
  // they use.
  std::shared_ptr<void> keep_alive_;
  request_target target_;
  std::shared_ptr<host::promise_task> task_;
  std::atomic<bool> has_callback_{false};
};

}  // namespace

std::shared_ptr<dispatcher::infer_request_impl> make_host_request_adapter(
    std::shared_ptr<host::promise_task> task, std::shared_ptr<const dispatcher::compiled_model_base> model,
    request_target target, std::shared_ptr<void> keep_alive) {
  return std::make_shared<host_request_adapter>(std::move(task), std::move(model), std::move(target),
                                                std::move(keep_alive));
}

}  // namespace inferium::plugin
