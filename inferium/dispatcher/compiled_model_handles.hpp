#pragma once
// Host-facing handles of compiled models and inference requests: each holds the implementation a
// plugin made and the holder of the plugin's library, checks that it holds an implementation and
// forwards each call with index checks, filling in the library holder where the host needs it.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"

namespace inferium::dispatcher {

using infer_request_handle = impl_handle<infer_request_impl>;

// Compiled-model handle. Construction without an implementation is a check failure; every other
// operation on an empty handle is a general error.
compiled_model_handle compiled_model_handle_construct(std::shared_ptr<compiled_model_base> implementation,
                                                      std::shared_ptr<void> library);
const std::vector<graph::const_output_port>& compiled_model_handle_outputs(const compiled_model_handle& model);
const std::vector<graph::const_output_port>& compiled_model_handle_inputs(const compiled_model_handle& model);
// An index not below the count is a check failure naming the index and the count.
const graph::const_output_port& compiled_model_handle_output(const compiled_model_handle& model,
                                                             std::uint64_t index);
const graph::const_output_port& compiled_model_handle_input(const compiled_model_handle& model,
                                                            std::uint64_t index);
// The new request with this compiled model's library holder.
infer_request_handle compiled_model_handle_create_request(const compiled_model_handle& model);

// Inference-request handle. Every operation on an empty handle is a check failure.
infer_request_handle infer_request_handle_construct(std::shared_ptr<infer_request_impl> implementation,
                                                    std::shared_ptr<void> library);
void infer_request_set_tensor(const infer_request_handle& request, const graph::const_output_port& port,
                              const core::tensor_handle& tensor);
// An index not below the count is a check failure naming the index and the count.
void infer_request_set_input_tensor(const infer_request_handle& request, std::uint64_t index,
                                    const core::tensor_handle& tensor);
void infer_request_set_output_tensor(const infer_request_handle& request, std::uint64_t index,
                                     const core::tensor_handle& tensor);
// A port bound to a batch of tensors is a check failure naming the port. A tensor that comes
// without a library holder gets the request's.
core::tensor_handle infer_request_get_tensor(const infer_request_handle& request,
                                             const graph::const_output_port& port);
// An index not below the count is the standard out-of-range error.
core::tensor_handle infer_request_get_input_tensor(const infer_request_handle& request, std::uint64_t index);
core::tensor_handle infer_request_get_output_tensor(const infer_request_handle& request, std::uint64_t index);
void infer_request_run(const infer_request_handle& request);
bool infer_request_wait_for(const infer_request_handle& request, std::int64_t timeout_ms);
void infer_request_stop(const infer_request_handle& request);
std::vector<profiling_record> infer_request_profiling(const infer_request_handle& request);

}  // namespace inferium::dispatcher
