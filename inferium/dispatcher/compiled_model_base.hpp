#pragma once
// The base of every compiled model a device plugin returns: the plugin that compiled it, the
// device context, the two executors of asynchronous requests, and private copies of the source
// model's graph inputs and outputs, built once so that the compiled model answers questions about
// its ports after the source model is gone and shares no mutable node with it.

#include <memory>
#include <ostream>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/dispatcher/device_context.hpp"
#include "inferium/dispatcher/infer_request_impl.hpp"
#include "inferium/dispatcher/plugin_interface.hpp"
#include "inferium/graph/output_port.hpp"
#include "inferium/host/executor/promise_task.hpp"
#include "inferium/host/executor/task_executor.hpp"

namespace inferium::dispatcher {

// Model version whose compiled models get their port names added as tensor names.
inline constexpr std::int64_t tensor_names_model_version = 10;

class INFERIUM_API compiled_model_base : public std::enable_shared_from_this<compiled_model_base> {
 public:
  // A null plugin is a check failure. Without a model the port lists stay empty. For a model of
  // version 10 the port names are added as tensor names, to the private ports and also to the
  // source model's ports (a name used by another port is a check failure).
  compiled_model_base(const model_ptr& model, std::shared_ptr<plugin_interface> plugin,
                      device_context_handle context, std::shared_ptr<host::task_executor> task_executor,
                      std::shared_ptr<host::task_executor> callback_executor);
  compiled_model_base(const model_ptr& model, std::shared_ptr<plugin_interface> plugin,
                      std::shared_ptr<host::task_executor> task_executor,
                      std::shared_ptr<host::task_executor> callback_executor);
  virtual ~compiled_model_base();
  compiled_model_base(const compiled_model_base&) = delete;
  compiled_model_base& operator=(const compiled_model_base&) = delete;

  virtual const std::vector<graph::const_output_port>& outputs() const { return outputs_; }
  virtual const std::vector<graph::const_output_port>& inputs() const { return inputs_; }
  // Writes the compiled model to the stream: the body of a stored blob.
  virtual void export_model(std::ostream& stream) const = 0;
  // The device's synchronous request.
  virtual std::shared_ptr<host::blocking_request> create_sync_infer_request() const = 0;
  // The asynchronous request around a new synchronous one, on this model's two executors.
  virtual std::shared_ptr<host::promise_task> create_infer_request() const;
  // The host-facing request. Compiled models whose requests the host drives directly provide it;
  // the base refuses with a general error naming the plugin's device.
  virtual std::shared_ptr<infer_request_impl> create_request();
  // The value of one of the compiled model's properties; the base knows none and refuses with a
  // general error naming the property.
  virtual core::any_value get_property(const std::string& name) const;

  const std::shared_ptr<plugin_interface>& plugin() const { return plugin_; }
  std::shared_ptr<host::task_executor> task_executor() const { return task_executor_; }
  std::shared_ptr<host::task_executor> callback_executor() const { return callback_executor_; }
  void set_task_executor(std::shared_ptr<host::task_executor> executor) {
    task_executor_ = std::move(executor);
  }
  // The stored context, or else the plugin's default context (asked every time).
  device_context_handle get_context() const;

 private:
  void build_ports(const model_ptr& model);

  std::shared_ptr<plugin_interface> plugin_;
  std::vector<graph::const_output_port> inputs_;
  std::vector<graph::const_output_port> outputs_;
  device_context_handle context_;
  std::shared_ptr<host::task_executor> task_executor_;
  std::shared_ptr<host::task_executor> callback_executor_;
};

}  // namespace inferium::dispatcher
