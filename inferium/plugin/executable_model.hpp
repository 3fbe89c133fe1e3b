#pragma once
// The executable model of the device plugin: what compiling or importing a model hands back. It
// holds the model it was made from, the device chosen through the catalog, the compiled graph the
// model compiler produced, and its own copy of the call's option set. It writes the compiled graph
// on export and makes inference requests of the device that run on executors chosen at
// construction.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/level_zero/device_executable_model.hpp"
#include "inferium/level_zero/level_zero_infer_request.hpp"
#include "inferium/level_zero/logger.hpp"
#include "inferium/plugin/device_lister.hpp"
#include "inferium/plugin/options/option_set.hpp"

namespace inferium::plugin {

class async_infer_request;

class device_plugin;

struct model_property_entry {
  bool listed = false;
  std::int32_t mutability = 0;  // 0 read-only, 1 read-write
  std::function<core::any_value(const option_set&)> getter;
};

inline constexpr std::string_view executable_model_logger_name = "AccExecModel_";
static_assert(executable_model_logger_name.size() == 13);
inline constexpr std::string_view callback_executor_name = "AccCback";
inline constexpr std::string_view task_executor_name = "AccTask";
inline constexpr std::string_view plain_executor_name = "AccModelTaskExec__";
inline constexpr std::string_view dedicated_executor_name = "AccModelDedicatedExecutor";
inline constexpr std::string_view result_executor_suffix = "_AccResultExecutor";
static_assert(callback_executor_name.size() == 8 && task_executor_name.size() == 7);
static_assert(plain_executor_name.size() == 18 && dedicated_executor_name.size() == 25);
static_assert(result_executor_suffix.size() == 18);
inline constexpr std::string_view compiled_network_name_property = "NETWORK_NAME";
static_assert(compiled_network_name_property.size() == 12);
inline constexpr const char* missing_model_property_message =
    "Unsupported property of the executable model: ";
inline constexpr const char* no_device_request_message =
    "Cannot create an inference request: the executable model has no device";

class executable_model final : public dispatcher::compiled_model_base,
                               public level_zero::device_executable_model {
 public:
  // executable_model_init. A null compiled graph is a check failure.
  executable_model(const std::shared_ptr<graph::model>& model, std::shared_ptr<device_plugin> plugin,
                   std::shared_ptr<backend_device> device,
                   std::shared_ptr<level_zero::compiled_graph_base> graph, const option_set& options);
  ~executable_model() override;

  // Both port lists come from the compiled-model base.
  const std::vector<graph::const_output_port>& outputs() const override {
    return dispatcher::compiled_model_base::outputs();
  }
  const std::vector<graph::const_output_port>& inputs() const override {
    return dispatcher::compiled_model_base::inputs();
  }
  std::shared_ptr<level_zero::compiled_graph_base> compiled_graph() const override {
    return compiled_network_;
  }
  const level_zero::request_options& model_options() const override { return request_options_; }

  void export_model(std::ostream& stream) const override;
  // The device's request, as a blocking request.
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override;
  // The asynchronous request: starting on the task executor, waiting on the result executor.
  std::shared_ptr<host::promise_task> create_infer_request() const override;
  // The host-facing request over a new asynchronous request.
  std::shared_ptr<dispatcher::infer_request_impl> create_request() override;

  core::any_value get_property(const std::string& name) const override;
  void set_property(const core::property_map& properties);
  std::shared_ptr<graph::model> get_model() const { return source_model_; }
  // Keeps `ports` as the model get_model answers: a compile hands the caller's whole model to the
  // base, which copies its ports, and then keeps only a model of those ports, so that the caller's
  // constants are not held by the compiled model.
  void keep_ports_model(std::shared_ptr<graph::model> ports) { source_model_ = std::move(ports); }
  // An import from the dispatcher's compiled-model cache answers so under the loaded-from-cache key.
  void set_loaded_from_cache(bool loaded) { loaded_from_cache_ = loaded; }
  // A copy of the model's options, taken under the options lock.
  option_set options_copy() const;
  const std::shared_ptr<level_zero::compiled_graph_base>& compiled_network() const {
    return compiled_network_;
  }
  const std::shared_ptr<backend_device>& device() const { return device_; }
  const std::map<std::string, model_property_entry>& properties() const { return properties_; }
  const std::vector<core::property_name_entry>& supported_list() const { return supported_list_; }
  [[noreturn]] void unsupported_operation() const;

  // The device's own request (the level of the asynchronous request's two stages).
  std::shared_ptr<level_zero::level_zero_infer_request> create_device_request() const;

 private:
  void build_property_table();
  void setup_executors();
  void refresh_request_options();
  // An asynchronous request, which waits for its results (and runs its callback) on a stream of its
  // own.
  std::shared_ptr<async_infer_request> make_async_request() const;

  std::shared_ptr<graph::model> source_model_;
  // Reads copy or read the options under the shared lock; set-property writes under the
  // exclusive one, so a set never races with property reads or request creation.
  mutable std::shared_mutex options_mutex_;
  option_set options_;
  level_zero::logger log_;
  std::shared_ptr<backend_device> device_;
  bool own_task_stream_ = true;
  std::map<std::string, model_property_entry> properties_;
  std::vector<core::property_name_entry> supported_list_;
  std::shared_ptr<level_zero::compiled_graph_base> compiled_network_;
  level_zero::request_options request_options_;
  bool loaded_from_cache_ = false;
};

// Starts a request of this plugin without waiting (wait with the request's wait_for); a request
// of another kind runs to completion.
void infer_request_start(dispatcher::infer_request_impl& request);

bool property_name_list_contains(const std::vector<core::property_name_entry>& list, std::string_view name);

// The option values of a compiled graph and of a device request, from an option set.
level_zero::compiled_graph_options compiled_graph_options_from(const option_set& options);
level_zero::request_options request_options_from(const option_set& options);

}  // namespace inferium::plugin
