/*
 * Holds a compiled network with its options and makes the inference requests that run it.
 * Construction derives the request options, fills the property table and picks the executors, in
 * that order. Each way of making a request goes through create_device_request, which finishes a
 * deferred initialization and asks the Level Zero device for the request; the callers differ in
 * what they wrap around it. Options are read under options_mutex_, and the network's own mutex
 * guards its initialization.
 */
#include "inferium/plugin/executable_model.hpp"

#include <string>
#include <utility>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compile_keys.hpp"
#include "inferium/dispatcher/executor_access.hpp"
#include "inferium/host/executor/cpu_streams_executor.hpp"
#include "inferium/host/executor/executor_manager.hpp"
#include "inferium/host/executor/request_stream.hpp"
#include "inferium/host/executor/stream_count_value.hpp"
#include "inferium/host/files/checksum_trailer.hpp"
#include "inferium/plugin/async_infer_request.hpp"
#include "inferium/plugin/device_plugin.hpp"
#include "inferium/plugin/host_request_adapter.hpp"
#include "inferium/plugin/level_zero_catalog_backend.hpp"
#include "inferium/plugin/options/option_getter.hpp"
#include "inferium/plugin/options/plugin_options.hpp"
#include "inferium/plugin/options/program_options.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view export_line = "Exporting the compiled net.";
constexpr std::string_view destroy_line = "Model destroyed.";
// Ties each log line to its exact length: editing the text without the number stops the build.
static_assert(export_line.size() == 27);
static_assert(destroy_line.size() == 16);

std::shared_ptr<host::task_executor> make_executor(std::string_view name, std::int32_t streams,
                                                   std::int32_t threads, std::int32_t core_type,
                                                   bool reserve) {
  host::executor_config config(std::string(name), streams, threads, core_type, reserve, false);
  return std::make_shared<host::cpu_streams_executor>(config);
}

// The Level Zero request as the device's synchronous request.
class level_zero_sync_request final : public device_sync_request {
 public:
  explicit level_zero_sync_request(std::shared_ptr<level_zero::level_zero_infer_request> request)
      : request_(std::move(request)) {}
  // Only hands the work over; the result is waited for in wait_for_result, so the two are called
  // in this order.
  void start_inference() override { request_->infer_async(); }
  void wait_for_result() override { request_->get_result(); }
  bool ran_to_end_at_start() const override { return request_->ran_to_end_at_start(); }
  // Gives create_request the device request itself, whose tensors, states and profiling records
  // are not part of the synchronous interface.
  const std::shared_ptr<level_zero::level_zero_infer_request>& request() const { return request_; }

 private:
  std::shared_ptr<level_zero::level_zero_infer_request> request_;
};

// A state of the device request as the host program sees it. Changing it while the request runs
// would race with the run's reads and writes of its buffer, so that is refused.
class device_request_state final : public dispatcher::request_state {
 public:
  // The state is shared but the task is held weakly, so a state handle kept by the host program
  // does not keep the request's task alive.
  device_request_state(std::shared_ptr<level_zero::variable_state> state,
                       std::weak_ptr<host::promise_task> task)
      : state_(std::move(state)), task_(std::move(task)) {}
  const std::string& name() const override { return state_->name(); }
  void reset() override {
    ensure_idle();
    state_->reset();
  }
  void set_state(const core::tensor_handle& tensor) override {
    ensure_idle();
    state_->set_state(tensor);
  }
  core::tensor_handle state() const override { return state_->state(); }

 private:
  void ensure_idle() const {
    // If the task no longer exists there is no run left to ask about, and the change goes ahead.
    if (const auto task = task_.lock()) task->ensure_not_running();
  }
  std::shared_ptr<level_zero::variable_state> state_;
  std::weak_ptr<host::promise_task> task_;
};

}  // namespace

void infer_request_start(dispatcher::infer_request_impl& request) { request.start_async(); }

level_zero::compiled_graph_options compiled_graph_options_from(const option_set& options) {
  level_zero::compiled_graph_options out;
  out.log_level = get_typed_option<log_level_option>(options);
  out.eager_init_count = get_typed_option<eager_init_count_option>(options);
  out.defer_initialization = get_typed_option<defer_initialization_option>(options);
  // The enumerator travels on as its plain number, so the numbering of the option's values matters
  // to the receiver.
  out.model_priority = static_cast<std::int64_t>(get_typed_option<queue_priority_option>(options));
  // This option and the queue mode below are copied only if they have a value; otherwise the field
  // keeps what compiled_graph_options starts with.
  if (options.has_value(queue_extension_option::key)) {
    out.queue_extension = get_typed_option<queue_extension_option>(options);
  }
  if (options.has_value(queue_mode_option::key)) {
    out.workload_type = static_cast<std::int64_t>(get_typed_option<queue_mode_option>(options));
  }
  // The whole option set goes along as text next to the typed fields.
  out.option_text = option_list_to_text(options);
  return out;
}

level_zero::request_options request_options_from(const option_set& options) {
  level_zero::request_options out;
  out.log_level = get_typed_option<log_level_option>(options);
  out.compiler_type = get_typed_option<compiler_type_option>(options);
  out.option_text = option_list_to_text(options);
  return out;
}

// The two single-stream executors given to the base are a starting point; setup_executors puts the
// chosen task executor in place of the first. The model must be owned by a shared_ptr before a
// request is made from it, because the request makers call shared_from_this.
executable_model::executable_model(const std::shared_ptr<graph::model>& model,
                                   std::shared_ptr<device_plugin> plugin,
                                   std::shared_ptr<backend_device> device,
                                   std::shared_ptr<level_zero::compiled_graph_base> graph,
                                   const option_set& options)
    : dispatcher::compiled_model_base(model, plugin, {}, make_executor(task_executor_name, 1, 0, 0, false),
                                      make_executor(callback_executor_name, 1, 0, 0, false)),
      source_model_(model),
      options_(options),
      log_(
          level_zero::logger_init(executable_model_logger_name, get_typed_option<log_level_option>(options))),
      device_(std::move(device)),
      compiled_network_(std::move(graph)) {
  // Tests the member and not the parameter, which is empty after the move above.
  INFERIUM_CHECK(compiled_network_, "An executable model needs a compiled network");
  refresh_request_options();
  // Must precede setup_executors, which reads the dedicated-executor option through get_property
  // and would find no entry in an empty table.
  build_property_table();
  setup_executors();
}

executable_model::~executable_model() {
  if (level_zero::logger_enabled(log_, 3)) level_zero::log_line(log_, 3, destroy_line);
}

// Takes no lock itself. Outside the constructor the caller has to hold options_mutex_ exclusively,
// since create_device_request reads the result under a shared lock.
void executable_model::refresh_request_options() { request_options_ = request_options_from(options_); }

void executable_model::setup_executors() {
  const auto& owner = plugin();
  std::shared_ptr<host::task_executor> chosen;
  // The shared choice is asked of the plugin and the dedicated one of this model. Shared wins:
  // when it is set, the dedicated option is not even read.
  const bool shared = core::any_as_bool(owner->get_property(std::string(shared_executor_option::key), {}));
  const bool dedicated =
      !shared && core::any_as_bool(get_property(std::string(dedicated_executor_option::key)));
  if (shared) {
    // Asked for by device name and not by model, so the executor is not this model's own.
    chosen = dispatcher::acquire_executor_manager()->get_executor(owner->device_name());
  } else if (dedicated) {
    // A count of 4 gives four streams, and 0 or -1 gives one.
    const auto count =
        host::any_as_stream_count(owner->get_property(std::string(executor_stream_count_option::key), {}));
    // An automatic or special count gives one stream.
    chosen = make_executor(dedicated_executor_name, count.value > 0 ? count.value : 1, 1, 1, true);
  } else {
    chosen = make_executor(plain_executor_name, 1, 0, 0, false);
  }
  // A plain task executor is only the default: asynchronous runs start on their request's own
  // stream then. An executor that the options ask for (shared or dedicated) starts them.
  own_task_stream_ = !shared && !dedicated;
  // Replaces the executor the base was constructed with; requests made later pick it up through
  // task_executor().
  set_task_executor(std::move(chosen));
}

std::shared_ptr<async_infer_request> executable_model::make_async_request() const {
  // Each request gets a stream of its own, named after the network. It always fills the last two
  // executor places, and the first as well if no shared or dedicated executor was asked for.
  std::shared_ptr<host::task_executor> stream = std::make_shared<host::request_stream>(
      compiled_network_->metadata.name + std::string(result_executor_suffix));
  // Released as the other devices' requests are: a stopped run is waited for at most the bound,
  // and one that goes on keeps the request and this model alive until it ends.
  return make_bounded_async_infer_request(
      std::make_shared<level_zero_sync_request>(create_device_request()),
      own_task_stream_ ? stream : task_executor(), stream, stream,
      std::const_pointer_cast<dispatcher::compiled_model_base>(shared_from_this()));
}

// Writes through a buffer that sums the bytes on their way to the caller's stream, then adds the
// sum behind them.
void executable_model::export_model(std::ostream& stream) const {
  if (level_zero::logger_enabled(log_, 3)) level_zero::log_line(log_, 3, export_line);
  // The blob goes out as the device gave it, followed by the checksum trailer that the import
  // verifies before it hands anything to the device.
  host::checksum_output_buffer checked(stream.rdbuf());
  std::ostream out(&checked);
  compiled_network_->export_blob_with_packings(out);
  // Pushes out whatever is still buffered before the sum is read; bytes left behind would be
  // missing from the checksum.
  out.flush();
  if (!out) {
    // The blob was written through a separate stream object on the same buffer, so its failure
    // does not show in the caller's stream unless it is set here. Returning now also keeps a
    // trailer from following an incomplete blob.
    stream.setstate(std::ios::badbit);
    return;
  }
  // Goes to the caller's stream directly, so the trailer is not counted in its own checksum.
  host::write_checksum_trailer(stream, checked.checksum());
}

// Returns a copy so that the caller can work on one consistent set of options after the lock is
// released.
option_set executable_model::options_copy() const {
  std::shared_lock lock(options_mutex_);
  return options_;
}

std::shared_ptr<level_zero::level_zero_infer_request> executable_model::create_device_request() const {
  // Works on a snapshot, so options_mutex_ is no longer held when the graph's mutex is taken
  // below.
  const option_set options = options_copy();
  // An eager count of 0 or a deferred initialization brings the work to this point. Under such
  // options each new request passes here, so initialize has to cope with being called again.
  if (get_typed_option<eager_init_count_option>(options) == 0 ||
      get_typed_option<defer_initialization_option>(options)) {
    // The graph's lock keeps the queue it replaces away from set-property and from requests
    // recording their pipelines.
    std::lock_guard<std::mutex> lock(compiled_network_->mutex);
    compiled_network_->initialize(compiled_graph_options_from(options));
  }
  // The const cast first brings the pointer to one constness, then the dynamic cast goes down to
  // this class and gives null if the object is of another type. The constness is taken off again
  // below because the device's request call wants a mutable model.
  auto self = std::dynamic_pointer_cast<const executable_model>(
      std::const_pointer_cast<const dispatcher::compiled_model_base>(shared_from_this()));
  INFERIUM_CHECK(self, "The executable model is not shared");
  // A null device and a device of another backend both give a null pointer here, so one test and
  // one message cover them.
  auto* l0 = dynamic_cast<level_zero_catalog_device*>(device_.get());
  if (!l0 || !l0->device()) INFERIUM_THROW(no_device_request_message);
  auto model = std::const_pointer_cast<executable_model>(self);
  level_zero::request_options request_options;
  {
    // The inner block ends the lock before the device is asked for a request, so option changes do
    // not wait for that call.
    std::shared_lock lock(options_mutex_);
    request_options = request_options_;
  }
  auto request = l0->device()->create_infer_request(
      std::static_pointer_cast<level_zero::device_executable_model>(model), request_options);
  // Every request starts with its states at zero, whatever its buffers held.
  request->reset_request_states();
  return request;
}

// Wraps the device request alone, with no stream and no task around it: the caller starts it and
// waits for it.
std::shared_ptr<host::blocking_request> executable_model::create_sync_infer_request() const {
  return std::make_shared<level_zero_sync_request>(create_device_request());
}

std::shared_ptr<host::promise_task> executable_model::create_infer_request() const {
  return make_async_request();
}

// Offers the asynchronous request through the host's interface. The adapter receives the task
// together with a table of functions that reach past it to the device request.
std::shared_ptr<dispatcher::infer_request_impl> executable_model::create_request() {
  auto async = make_async_request();
  auto self = std::static_pointer_cast<const executable_model>(
      std::dynamic_pointer_cast<executable_model>(shared_from_this()));
  // The device request lives as long as the task that owns it.
  level_zero::level_zero_infer_request* device =
      static_cast<level_zero_sync_request*>(async->sync_request().get())->request().get();
  request_target target;
  target.get_tensor = [device](const graph::const_output_port& port) {
    return device->request_get_tensor(port);
  };
  target.set_tensor = [device](const graph::const_output_port& port, const core::tensor_handle& tensor) {
    device->request_set_tensor(port, tensor);
  };
  target.get_tensors = [device](const graph::const_output_port& port) {
    return device->request_get_tensors(port);
  };
  target.profiling_records = [device] { return device->profiling_info(); };
  // The task is captured weakly because the states made here carry it on, and a strong pointer
  // would let a state kept by the host program hold the whole request.
  target.query_state = [device, task = std::weak_ptr<host::promise_task>(async)] {
    std::vector<dispatcher::request_state_handle> states;
    for (const auto& state : device->request_query_states()) {
      states.emplace_back(std::make_shared<device_request_state>(state.implementation(), task), nullptr);
    }
    return states;
  };
  // The task is moved only now: the raw pointer and the weak pointer above had to be taken from it
  // while it was still set.
  return make_host_request_adapter(std::move(async), std::move(self), std::move(target));
}

core::any_value executable_model::get_property(const std::string& name) const {
  // Whether the model came from the dispatcher's compiled-model cache: no entry of the table, but
  // answered as the other device answers it.
  if (name == dispatcher::loaded_from_cache_key) return core::make_any_value(loaded_from_cache_);
  // The table is searched by exact name, and a missing entry is an error carrying that name, not
  // an empty value.
  const auto found = properties_.find(name);
  if (found == properties_.end()) INFERIUM_THROW(missing_model_property_message, name);
  // Covers the getter's read of options_. A getter must therefore not lock options_mutex_ again,
  // which on the same thread is undefined behaviour for a standard shared mutex.
  std::shared_lock lock(options_mutex_);
  return found->second.getter(options_);
}

void executable_model::unsupported_operation() const {
  INFERIUM_THROW("This operation is not supported by the executable model");
}

}  // namespace inferium::plugin
