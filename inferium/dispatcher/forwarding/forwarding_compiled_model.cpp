#include "inferium/dispatcher/forwarding/forwarding_compiled_model.hpp"

#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/host/executor/executor_config.hpp"

namespace inferium::dispatcher {
namespace {

std::shared_ptr<host::task_executor> make_forwarding_executor(const char* name) {
  host::executor_config config(name, 1, 0, 0, false, false, {}, {});
  return std::make_shared<host::cpu_streams_executor>(config);
}

}  // namespace

forwarding_compiled_model::forwarding_compiled_model(compiled_model_handle wrapped,
                                                     std::shared_ptr<plugin_interface> plugin,
                                                     device_context_handle context)
    : forwarding_compiled_model(std::move(wrapped), std::move(plugin), std::move(context),
                                // The callback executor is made first, then the task executor.
                                forwarding_executors_tag{make_forwarding_executor("FwdCallb"),
                                                         make_forwarding_executor("FwdTask")}) {}

forwarding_compiled_model::forwarding_compiled_model(compiled_model_handle wrapped,
                                                     std::shared_ptr<plugin_interface> plugin,
                                                     device_context_handle context,
                                                     forwarding_executors_tag executors)
    : compiled_model_base(nullptr, std::move(plugin), std::move(context), std::move(executors.task),
                          std::move(executors.callback)),
      wrapped_model_(std::move(wrapped)) {
  INFERIUM_CHECK(wrapped_model_.implementation() != nullptr,
                 "A forwarding compiled model needs a compiled model");
}

forwarding_compiled_model::~forwarding_compiled_model() { wrapped_model_.release(); }

const std::vector<graph::const_output_port>& forwarding_compiled_model::outputs() const {
  return wrapped_model_->outputs();
}
const std::vector<graph::const_output_port>& forwarding_compiled_model::inputs() const {
  return wrapped_model_->inputs();
}
void forwarding_compiled_model::export_model(std::ostream& stream) const {
  wrapped_model_->export_model(stream);
}

core::any_value forwarding_compiled_model::get_property(const std::string& name) const {
  core::any_value value = wrapped_model_->get_property(name);
  if (value.library_holder() == nullptr)
    return core::any_value::attach_library(value, wrapped_model_.library());
  return value;
}

std::shared_ptr<host::blocking_request> forwarding_compiled_model::create_sync_infer_request() const {
  INFERIUM_NOT_PROVIDED("A forwarding compiled model has no synchronous request of its own");
}

std::shared_ptr<forwarding_request> forwarding_compiled_model::make_request() const {
  auto self = std::const_pointer_cast<compiled_model_base>(shared_from_this());
  impl_handle<infer_request_impl> inner(wrapped_model_->create_request(), wrapped_model_.library());
  return std::make_shared<forwarding_request>(std::move(inner), std::move(self));
}

std::shared_ptr<host::promise_task> forwarding_compiled_model::create_infer_request() const {
  return make_request();
}
std::shared_ptr<infer_request_impl> forwarding_compiled_model::create_request() { return make_request(); }

}  // namespace inferium::dispatcher
