#pragma once
// The operations of an inference request that the host-facing request handle forwards to: bound
// tensors per port (one tensor or a batch of them), the states of a stateful model, the compiled
// model that made the request, the run (blocking or started without waiting), the completion
// callback, waiting with a time-out, stopping and the profiling records.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/impl_handle.hpp"
#include "inferium/graph/output_port.hpp"

namespace inferium::dispatcher {

class compiled_model_base;

// One record of a request's profiling.
struct INFERIUM_API profiling_record {
  std::string node_name;
  std::string status;
  std::int64_t real_time_us = 0;
  std::int64_t cpu_time_us = 0;
  std::string node_type;
  std::string exec_type;
};

// A named state of a stateful model as a request holds it: the tensor the request reads the state
// from and writes its updated value into.
class INFERIUM_API request_state {
 public:
  virtual ~request_state() = default;
  virtual const std::string& name() const = 0;
  // Sets every element of the state to zero.
  virtual void reset() = 0;
  virtual void set_state(const core::tensor_handle& tensor) = 0;
  virtual core::tensor_handle state() const = 0;
};

using request_state_handle = impl_handle<request_state>;

class INFERIUM_API infer_request_impl {
 public:
  virtual ~infer_request_impl() = default;
  virtual std::vector<profiling_record> profiling_records() const = 0;
  // The tensor bound to the port, with the holder of the library that made it (may be empty).
  virtual core::tensor_handle get_tensor(const graph::const_output_port& port) const = 0;
  virtual void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) = 0;
  // The tensors bound to the port as a batch; empty when the port has one tensor.
  virtual std::vector<core::tensor_handle> get_tensors(const graph::const_output_port& port) const = 0;
  // Binds a batch of tensors to the port. A request that takes no batches refuses it with a
  // general error.
  virtual void set_tensors(const graph::const_output_port& port,
                           const std::vector<core::tensor_handle>& tensors);
  // The states of a stateful model; none for a request of a model without states.
  virtual std::vector<request_state_handle> query_state() const { return {}; }
  // The compiled model that made the request; empty when the request does not know it.
  virtual std::shared_ptr<compiled_model_base> compiled_model() const { return nullptr; }
  virtual const std::vector<graph::const_output_port>& inputs() const = 0;
  virtual const std::vector<graph::const_output_port>& outputs() const = 0;
  virtual void run() = 0;
  // Starts a run without waiting for it (wait with wait_for). A request that has no asynchronous
  // form runs to completion here, so that a wait that follows returns at once.
  virtual void start_async() { run(); }
  // Called once at the end of every run started after it is set, with the run's failure (null on
  // success). A request that cannot call back refuses it with a general error.
  virtual void set_callback(std::function<void(std::exception_ptr)> callback);
  // True when the request finished within the time-out (milliseconds).
  virtual bool wait_for(const std::int64_t& timeout_ms) = 0;
  virtual void stop() = 0;
};

}  // namespace inferium::dispatcher
