/*
 * Free functions through which the host uses compiled models and inference requests by handle.
 * Each call first checks that the handle holds something and then passes on to the implementation;
 * access by index is turned into access by port. The plugin library's holder travels along from
 * the model handle to its requests and from there to the tensors read from them, so the library
 * stays held while one of these is in use. Creating, running, starting and waiting are wrapped so
 * that memory failures are reported with what was being done.
 */
#include "inferium/dispatcher/compiled_model_handles.hpp"

#include <sstream>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"

namespace inferium::dispatcher {

namespace {

constexpr const char* no_compiled_model_text = "The compiled-model handle holds no compiled model";
constexpr const char* no_request_text = "The inference-request handle holds no request";
// With two outputs, index 2 gives "The output index 2 is not below the port count 2".
constexpr const char* output_index_lead = "The output index ";
constexpr const char* input_index_lead = "The input index ";
constexpr const char* index_middle = " is not below the port count ";
// With two inputs, setting index 2 gives "Cannot set the input tensor 2: the request has 2
// inputs".
constexpr const char* set_input_lead = "Cannot set the input tensor ";
constexpr const char* set_output_lead = "Cannot set the output tensor ";
constexpr const char* set_index_middle = ": the request has ";
constexpr const char* set_input_tail = " inputs";
constexpr const char* set_output_tail = " outputs";
constexpr const char* batched_port_lead = "The port ";
constexpr const char* batched_port_tail = " is bound to a batch of tensors; read them one by one";
// A block that cannot be had while a request runs is reported as the engine's out-of-memory error.
constexpr const char* running_during_text = "while running an inference request";
constexpr const char* creating_request_during_text = "while creating an inference request";

// An empty handle is a general error here, while an empty request handle below is a check failure.
// The reference is valid as long as something still owns the model; the handle passed in does so
// during the call.
const compiled_model_base& checked_model(const compiled_model_handle& model) {
  if (!model) INFERIUM_THROW(no_compiled_model_text);
  return *model.get();
}

infer_request_impl& checked_request(const infer_request_handle& request) {
  INFERIUM_CHECK(request.get() != nullptr, no_request_text);
  return *request.get();
}

}  // namespace

// The base refuses by throwing instead of dropping the callback, so a caller does not wait for a
// call that would never come.
void infer_request_impl::set_callback(std::function<void(std::exception_ptr)>) {
  INFERIUM_THROW("This inference request cannot call back when a run ends");
}

// Refuses whatever the port and the list are, an empty list included.
void infer_request_impl::set_tensors(const graph::const_output_port&,
                                     const std::vector<core::tensor_handle>&) {
  INFERIUM_THROW("This inference request takes no batch of tensors for a port");
}

// Null implementations are stopped here, at the point where a handle is made. The library may be
// null; it is stored without a check.
compiled_model_handle compiled_model_handle_construct(std::shared_ptr<compiled_model_base> implementation,
                                                      std::shared_ptr<void> library) {
  INFERIUM_CHECK(implementation != nullptr, no_compiled_model_text);
  return {std::move(implementation), std::move(library)};
}

// Returns a reference to the model's own list, not a copy, so it must not be used after the model
// is gone.
const std::vector<graph::const_output_port>& compiled_model_handle_outputs(
    const compiled_model_handle& model) {
  return checked_model(model).outputs();
}

const std::vector<graph::const_output_port>& compiled_model_handle_inputs(
    const compiled_model_handle& model) {
  return checked_model(model).inputs();
}

// The index is unsigned, so one comparison covers the range: 0 up to the count minus one. A model
// without outputs refuses index 0 as well.
const graph::const_output_port& compiled_model_handle_output(const compiled_model_handle& model,
                                                             std::uint64_t index) {
  const auto& ports = checked_model(model).outputs();
  INFERIUM_CHECK(index < ports.size(), output_index_lead, index, index_middle, ports.size());
  return ports[index];
}

const graph::const_output_port& compiled_model_handle_input(const compiled_model_handle& model,
                                                            std::uint64_t index) {
  const auto& ports = checked_model(model).inputs();
  INFERIUM_CHECK(index < ports.size(), input_index_lead, index, index_middle, ports.size());
  return ports[index];
}

core::any_value compiled_model_handle_get_property(const compiled_model_handle& model,
                                                   const std::string& name) {
  // Called for its check alone; the returned reference is not used.
  checked_model(model);
  return model.get()->get_property(name);
}

infer_request_handle compiled_model_handle_create_request(const compiled_model_handle& model) {
  // Again just the check: the reference it returns is const, while create_request() is not a const
  // method, so the call below goes through the handle's pointer.
  checked_model(model);
  // The new request gets the model's library holder, so it can outlive the model handle without
  // the library being released. A model that returns a null request ends in the check of the
  // construct function.
  return infer_request_handle_construct(
      INFERIUM_WITH_MEMORY_ERRORS(creating_request_during_text, model.get()->create_request()),
      model.library());
}

infer_request_handle infer_request_handle_construct(std::shared_ptr<infer_request_impl> implementation,
                                                    std::shared_ptr<void> library) {
  INFERIUM_CHECK(implementation != nullptr, no_request_text);
  return {std::move(implementation), std::move(library)};
}

// Neither the port nor the tensor is examined here; whether they fit is left to the
// implementation.
void infer_request_set_tensor(const infer_request_handle& request, const graph::const_output_port& port,
                              const core::tensor_handle& tensor) {
  checked_request(request).set_tensor(port, tensor);
}

void infer_request_set_input_tensor(const infer_request_handle& request, std::uint64_t index,
                                    const core::tensor_handle& tensor) {
  // The index is checked against the request's own port list, then the call continues by port, so
  // both ways of setting a tensor end in the same method.
  const auto& ports = checked_request(request).inputs();
  INFERIUM_CHECK(index < ports.size(), set_input_lead, index, set_index_middle, ports.size(), set_input_tail);
  infer_request_set_tensor(request, ports[index], tensor);
}

void infer_request_set_output_tensor(const infer_request_handle& request, std::uint64_t index,
                                     const core::tensor_handle& tensor) {
  const auto& ports = checked_request(request).outputs();
  INFERIUM_CHECK(index < ports.size(), set_output_lead, index, set_index_middle, ports.size(),
                 set_output_tail);
  infer_request_set_tensor(request, ports[index], tensor);
}

// Reads the single tensor of a port and hands it out in a handle that also holds a library, since
// the caller may keep the tensor longer than the request.
core::tensor_handle infer_request_get_tensor(const infer_request_handle& request,
                                             const graph::const_output_port& port) {
  infer_request_impl& impl = checked_request(request);
  // A port bound to a batch has no single tensor to return, so any non-empty batch is refused,
  // even a batch of one. The port's text is built just for this failure.
  if (!impl.get_tensors(port).empty()) {
    std::ostringstream printed;
    graph::output_port_print(printed, port);
    INFERIUM_CHECK(false, batched_port_lead, printed.str(), batched_port_tail);
  }
  core::tensor_handle tensor = impl.get_tensor(port);
  // A holder the tensor already has is kept, as it may come from another library than the
  // request's. The request's library is used when there is none.
  std::shared_ptr<void> holder = tensor.library_holder();
  if (!holder) holder = request.library();
  // The new handle is built around the same implementation; only the holder may differ.
  return core::tensor_handle_construct(tensor.implementation(), std::move(holder));
}

core::tensor_handle infer_request_get_input_tensor(const infer_request_handle& request, std::uint64_t index) {
  // The bounds check is that of at(), so a bad index raises its exception and not the worded check
  // failure of the setters.
  return infer_request_get_tensor(request, checked_request(request).inputs().at(index));
}

core::tensor_handle infer_request_get_output_tensor(const infer_request_handle& request,
                                                    std::uint64_t index) {
  return infer_request_get_tensor(request, checked_request(request).outputs().at(index));
}

void infer_request_run(const infer_request_handle& request) {
  // The handle check is part of the wrapped expression, so it runs inside the memory-error
  // handling as well.
  INFERIUM_WITH_MEMORY_ERRORS(running_during_text, checked_request(request).run());
}

void infer_request_start_async(const infer_request_handle& request) {
  // Covers what is thrown before start_async() returns. Waiting for the run is a separate call
  // with a wrapper of its own.
  INFERIUM_WITH_MEMORY_ERRORS(running_during_text, checked_request(request).start_async());
}

void infer_request_set_callback(const infer_request_handle& request,
                                std::function<void(std::exception_ptr)> callback) {
  // The callback is moved on to the implementation; a request that keeps the base method answers
  // with its error.
  checked_request(request).set_callback(std::move(callback));
}

bool infer_request_wait_for(const infer_request_handle& request, std::int64_t timeout_ms) {
  // The result of wait_for() passes through the wrapper unchanged, and so does the timeout: no
  // value is treated specially here.
  return INFERIUM_WITH_MEMORY_ERRORS(running_during_text, checked_request(request).wait_for(timeout_ms));
}

// Not wrapped like run and wait: an error of stop() reaches the caller as it was thrown.
void infer_request_stop(const infer_request_handle& request) { checked_request(request).stop(); }

std::vector<profiling_record> infer_request_profiling(const infer_request_handle& request) {
  return checked_request(request).profiling_records();
}

}  // namespace inferium::dispatcher
