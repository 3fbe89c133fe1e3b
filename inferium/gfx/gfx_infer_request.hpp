#pragma once
// The host-facing request of the second plugin's compiled model: tensors by port over the
// synchronous request, runs through the asynchronous task.

#include <memory>
#include <vector>

#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/host/executor/promise_task.hpp"

namespace inferium::gfx {

class gfx_sync_request;

class gfx_infer_request final : public dispatcher::infer_request_impl {
 public:
  // `task` runs `sync`; its last owner's release stops a run that is still going (a bounded task
  // of promise_task::make_bounded does not wait for a stopped run without limit).
  gfx_infer_request(std::shared_ptr<gfx_sync_request> sync, std::shared_ptr<host::promise_task> task,
                    std::vector<graph::const_output_port> inputs,
                    std::vector<graph::const_output_port> outputs);
  ~gfx_infer_request() override;
  std::vector<dispatcher::profiling_record> profiling_records() const override { return {}; }
  // A port of neither list is a check failure.
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override;
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override;
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override { return {}; }
  const std::vector<graph::const_output_port>& inputs() const override { return inputs_; }
  const std::vector<graph::const_output_port>& outputs() const override { return outputs_; }
  void run() override;
  void start_async() override;
  bool wait_for(const std::int64_t& timeout_ms) override;
  void stop() override;

 private:
  std::shared_ptr<gfx_sync_request> sync_;
  std::shared_ptr<host::promise_task> task_;
  std::vector<graph::const_output_port> inputs_;
  std::vector<graph::const_output_port> outputs_;
};

}  // namespace inferium::gfx
