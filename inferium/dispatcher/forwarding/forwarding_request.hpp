#pragma once
// The objects the forwarding plugin hands out in place of those of the hardware plugins behind
// it: a device context named after the forwarding device and its logical index, the tensors it
// wraps, and the inference request that forwards every call to the hardware request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/core/tensor_proxy.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/device_context.hpp"
#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/host/executor/promise_task.hpp"

namespace inferium::dispatcher {

// Tensor in device memory. Contexts that own device memory make their tensors of this class;
// the forwarding request recognises it by its run-time type.
class device_tensor : public core::tensor_impl {};

// A device context that can make tensors in its memory.
class remote_context_interface : public device_context_interface {
 public:
  virtual core::tensor_handle create_tensor(const core::element_type& type, const core::static_shape& shape,
                                            const core::property_map& properties) = 0;
  virtual core::property_map get_property() const = 0;
};

class forwarding_context final : public remote_context_interface,
                                 public std::enable_shared_from_this<forwarding_context> {
 public:
  // An inner context without an object is a check failure. The name is the device name, '.' and
  // the index. The flag records whether the index was asked for explicitly.
  forwarding_context(device_context_handle inner, const std::string& device_name, std::uint64_t index,
                     bool explicit_index);

  const std::string& device_name() const override { return name_; }
  // The inner context makes the tensor (it must be a context that makes tensors, and the tensor
  // must exist); it comes back in a tensor proxy named after this context, without a library
  // holder.
  core::tensor_handle create_tensor(const core::element_type& type, const core::static_shape& shape,
                                    const core::property_map& properties) override;
  core::property_map get_property() const override;
  core::tensor_handle wrap_tensor(const core::tensor_handle& tensor) const;

  const device_context_handle& inner() const { return inner_; }
  bool explicit_index() const { return explicit_index_; }

 private:
  remote_context_interface* remote() const;

  device_context_handle inner_;
  std::string name_;
  bool explicit_index_;
};

// The inner context when the handle holds a forwarding context, else the handle itself.
device_context_handle forwarding_context_cast(const device_context_handle& context);

// The request of a forwarding compiled model. The inner request is the hardware model's request;
// the run operations of the task part go to it when it is a task itself.
class forwarding_request final : public host::promise_task, public infer_request_impl {
 public:
  // An inner request without an object or a missing compiled model is a check failure.
  forwarding_request(impl_handle<infer_request_impl> inner,
                     std::shared_ptr<compiled_model_base> compiled_model);
  ~forwarding_request() override;

  // Task operations.
  void run_to_completion() override;
  void check_before_run() override;
  void begin_run() override;
  void wait_done() override;
  bool wait_with_timeout(std::int64_t timeout_ms) override;
  void cancel_run() override;
  void set_completion_callback(host::completion_callback callback) override;

  // Request operations.
  std::vector<profiling_record> profiling_records() const override;
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override;
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override;
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port& port) const override;
  void set_tensors(const graph::const_output_port& port,
                   const std::vector<core::tensor_handle>& tensors) override;
  // The inner request's states; a state without a library holder gets the inner request's.
  std::vector<request_state_handle> query_state() const override;
  // This request's own compiled model (the forwarding one), not the inner request's.
  std::shared_ptr<compiled_model_base> compiled_model() const override { return compiled_model_; }
  const std::vector<graph::const_output_port>& inputs() const override;
  const std::vector<graph::const_output_port>& outputs() const override;
  void run() override;
  bool wait_for(const std::int64_t& timeout_ms) override;
  void stop() override;

  const impl_handle<infer_request_impl>& inner() const { return inner_; }

 private:
  host::promise_task& inner_task() const;
  core::tensor_handle adjust(core::tensor_handle tensor) const;

  impl_handle<infer_request_impl> inner_;
  std::shared_ptr<compiled_model_base> compiled_model_;
};

}  // namespace inferium::dispatcher
