#pragma once
// Host-facing handles of compiled models and inference requests: each holds the implementation a
// plugin made and the holder of the plugin's library, checks that it holds an implementation and
// forwards each call with index checks, filling in the library holder where the host needs it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"

namespace inferium::dispatcher {

using infer_request_handle = impl_handle<infer_request_impl>;

// Compiled-model handle. Construction without an implementation is a check failure; every other
// operation on an empty handle is a general error.
INFERIUM_API compiled_model_handle compiled_model_handle_construct(
    std::shared_ptr<compiled_model_base> implementation, std::shared_ptr<void> library);
INFERIUM_API const std::vector<graph::const_output_port>& compiled_model_handle_outputs(
    const compiled_model_handle& model);
INFERIUM_API const std::vector<graph::const_output_port>& compiled_model_handle_inputs(
    const compiled_model_handle& model);
// An index not below the count is a check failure naming the index and the count.
INFERIUM_API const graph::const_output_port& compiled_model_handle_output(const compiled_model_handle& model,
                                                                          std::uint64_t index);
INFERIUM_API const graph::const_output_port& compiled_model_handle_input(const compiled_model_handle& model,
                                                                         std::uint64_t index);
// The value of one of the compiled model's properties.
INFERIUM_API core::any_value compiled_model_handle_get_property(const compiled_model_handle& model,
                                                                const std::string& name);
// The new request with this compiled model's library holder.
INFERIUM_API infer_request_handle compiled_model_handle_create_request(const compiled_model_handle& model);

// Inference-request handle. Every operation on an empty handle is a check failure.
INFERIUM_API infer_request_handle infer_request_handle_construct(
    std::shared_ptr<infer_request_impl> implementation, std::shared_ptr<void> library);
INFERIUM_API void infer_request_set_tensor(const infer_request_handle& request,
                                           const graph::const_output_port& port,
                                           const core::tensor_handle& tensor);
// An index not below the count is a check failure naming the index and the count.
INFERIUM_API void infer_request_set_input_tensor(const infer_request_handle& request, std::uint64_t index,
                                                 const core::tensor_handle& tensor);
INFERIUM_API void infer_request_set_output_tensor(const infer_request_handle& request, std::uint64_t index,
                                                  const core::tensor_handle& tensor);
// A port bound to a batch of tensors is a check failure naming the port. A tensor that comes
// without a library holder gets the request's.
INFERIUM_API core::tensor_handle infer_request_get_tensor(const infer_request_handle& request,
                                                          const graph::const_output_port& port);
// An index not below the count is the standard out-of-range error.
INFERIUM_API core::tensor_handle infer_request_get_input_tensor(const infer_request_handle& request,
                                                                std::uint64_t index);
INFERIUM_API core::tensor_handle infer_request_get_output_tensor(const infer_request_handle& request,
                                                                 std::uint64_t index);
INFERIUM_API void infer_request_run(const infer_request_handle& request);
// Starts the request without waiting; wait with infer_request_wait_for.
INFERIUM_API void infer_request_start_async(const infer_request_handle& request);
// The function called at the end of each run that starts after it, with the run's failure (null on
// success); an empty function stops the calls.
INFERIUM_API void infer_request_set_callback(const infer_request_handle& request,
                                             std::function<void(std::exception_ptr)> callback);
INFERIUM_API bool infer_request_wait_for(const infer_request_handle& request, std::int64_t timeout_ms);
// Marks the request's run stopped. It does not shorten the run: on either device the inference
// under way goes on to the end of its step, however long that step is. Letting go of a stopped
// request waits for its run 5 s at most (host::cancelled_run_release_limit_ms); a run that goes on
// past that keeps its request and compiled model alive and lets them go when it ends.
INFERIUM_API void infer_request_stop(const infer_request_handle& request);
INFERIUM_API std::vector<profiling_record> infer_request_profiling(const infer_request_handle& request);

}  // namespace inferium::dispatcher
