#include "inferium/dispatcher/forwarding/forwarding_request.hpp"

#include <utility>

#include "inferium/core/errors.hpp"

namespace inferium::dispatcher {

forwarding_context::forwarding_context(device_context_handle inner, const std::string& device_name,
                                       std::uint64_t index, bool explicit_index)
    : inner_(std::move(inner)), explicit_index_(explicit_index) {
  INFERIUM_CHECK(inner_.implementation() != nullptr, "A forwarding context needs a device context to wrap");
  name_ = device_name + "." + std::to_string(index);
}

remote_context_interface* forwarding_context::remote() const {
  auto* remote = dynamic_cast<remote_context_interface*>(inner_.get());
  INFERIUM_CHECK(remote != nullptr, "The device context of ", inner_->device_name(), " makes no tensors");
  return remote;
}

core::tensor_handle forwarding_context::create_tensor(const core::element_type& type,
                                                      const core::static_shape& shape,
                                                      const core::property_map& properties) {
  core::tensor_handle created = remote()->create_tensor(type, shape, properties);
  INFERIUM_CHECK(created.implementation() != nullptr, "The device context of ", inner_->device_name(),
                 " made no tensor");
  return core::tensor_handle(core::tensor_proxy_from_handle(created, name_), nullptr);
}

core::property_map forwarding_context::get_property() const { return remote()->get_property(); }

core::tensor_handle forwarding_context::wrap_tensor(const core::tensor_handle& tensor) const {
  if (dynamic_cast<device_tensor*>(tensor.implementation().get()) == nullptr) return tensor;
  return core::tensor_handle(core::tensor_proxy_from_handle(tensor, name_), nullptr);
}

device_context_handle forwarding_context_cast(const device_context_handle& context) {
  if (auto* forwarding = dynamic_cast<forwarding_context*>(context.get())) return forwarding->inner();
  return context;
}

forwarding_request::forwarding_request(impl_handle<infer_request_impl> inner,
                                       std::shared_ptr<compiled_model_base> compiled_model)
    : host::promise_task(nullptr, nullptr, nullptr),
      inner_(std::move(inner)),
      compiled_model_(std::move(compiled_model)) {
  INFERIUM_CHECK(inner_.implementation() != nullptr, "A forwarding request needs a request to forward to");
  INFERIUM_CHECK(compiled_model_ != nullptr, "A forwarding request needs its compiled model");
}

forwarding_request::~forwarding_request() {
  compiled_model_.reset();
  inner_.release();
}

host::promise_task& forwarding_request::inner_task() const {
  auto* task = dynamic_cast<host::promise_task*>(inner_.get());
  INFERIUM_CHECK(task != nullptr, "The forwarded request does not run asynchronously");
  return *task;
}

void forwarding_request::run_to_completion() { inner_task().run_to_completion(); }
void forwarding_request::check_before_run() { inner_task().check_before_run(); }
void forwarding_request::begin_run() { inner_task().begin_run(); }
void forwarding_request::wait_done() { inner_task().wait_done(); }
bool forwarding_request::wait_with_timeout(std::int64_t timeout_ms) {
  return inner_task().wait_with_timeout(timeout_ms);
}
void forwarding_request::cancel_run() { inner_task().cancel_run(); }
void forwarding_request::set_completion_callback(host::completion_callback callback) {
  inner_task().set_completion_callback(std::move(callback));
}

core::tensor_handle forwarding_request::adjust(core::tensor_handle tensor) const {
  if (!tensor.library_holder()) tensor = core::tensor_handle(tensor.implementation(), inner_.library());
  if (dynamic_cast<device_tensor*>(tensor.implementation().get()) == nullptr) return tensor;
  device_context_handle context = compiled_model_->get_context();
  auto* forwarding = dynamic_cast<forwarding_context*>(context.get());
  INFERIUM_CHECK(forwarding != nullptr,
                 "A device tensor came back while the compiled model's context is not ",
                 "a forwarding context");
  return forwarding->wrap_tensor(tensor);
}

std::vector<profiling_record> forwarding_request::profiling_records() const {
  return inner_->profiling_records();
}

core::tensor_handle forwarding_request::get_tensor(const graph::const_output_port& port) const {
  return adjust(inner_->get_tensor(port));
}

void forwarding_request::set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) {
  inner_->set_tensor(port, core::unwrap_tensor_proxy(tensor));
}

std::vector<core::tensor_handle> forwarding_request::get_tensors(const graph::const_output_port& port) const {
  std::vector<core::tensor_handle> tensors = inner_->get_tensors(port);
  for (auto& tensor : tensors) tensor = adjust(std::move(tensor));
  return tensors;
}

void forwarding_request::set_tensors(const graph::const_output_port& port,
                                     const std::vector<core::tensor_handle>& tensors) {
  std::vector<core::tensor_handle> unwrapped;
  unwrapped.reserve(tensors.size());
  for (const auto& tensor : tensors) unwrapped.push_back(core::unwrap_tensor_proxy(tensor));
  inner_->set_tensors(port, unwrapped);
}

std::vector<request_state_handle> forwarding_request::query_state() const {
  std::vector<request_state_handle> states = inner_->query_state();
  for (auto& state : states) {
    if (!state.library()) state = request_state_handle(state.implementation(), inner_.library());
  }
  return states;
}

const std::vector<graph::const_output_port>& forwarding_request::inputs() const { return inner_->inputs(); }
const std::vector<graph::const_output_port>& forwarding_request::outputs() const { return inner_->outputs(); }
void forwarding_request::run() { inner_->run(); }
bool forwarding_request::wait_for(const std::int64_t& timeout_ms) { return inner_->wait_for(timeout_ms); }
void forwarding_request::stop() { inner_->stop(); }

}  // namespace inferium::dispatcher
