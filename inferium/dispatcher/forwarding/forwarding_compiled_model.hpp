#pragma once
// The compiled model the forwarding plugin returns: the hardware compiled model behind it does
// the work; this one names the forwarding plugin as its plugin, carries the forwarding context
// and hands out forwarding requests.

#include <memory>

#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"

namespace inferium::dispatcher {

class forwarding_compiled_model final : public compiled_model_base {
 public:
  // An empty hardware model is a check failure. Made in shared ownership by its creator.
  forwarding_compiled_model(compiled_model_handle wrapped, std::shared_ptr<plugin_interface> plugin,
                            device_context_handle context);
  ~forwarding_compiled_model() override;

  const std::vector<graph::const_output_port>& outputs() const override;
  const std::vector<graph::const_output_port>& inputs() const override;
  void export_model(std::ostream& stream) const override;
  // The hardware model's answer; a value without a library holder keeps the hardware model's
  // library loaded while it lives.
  core::any_value get_property(const std::string& name) const override;
  // Requests of this model run through the hardware model's request; a synchronous request of
  // its own is refused.
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override;
  std::shared_ptr<host::promise_task> create_infer_request() const override;
  std::shared_ptr<infer_request_impl> create_request() override;

  const compiled_model_handle& wrapped_model() const { return wrapped_model_; }

 private:
  struct forwarding_executors_tag {
    std::shared_ptr<host::task_executor> callback;
    std::shared_ptr<host::task_executor> task;
  };
  forwarding_compiled_model(compiled_model_handle wrapped, std::shared_ptr<plugin_interface> plugin,
                            device_context_handle context, forwarding_executors_tag executors);
  std::shared_ptr<forwarding_request> make_request() const;

  compiled_model_handle wrapped_model_;
};

}  // namespace inferium::dispatcher
