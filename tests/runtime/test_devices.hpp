#pragma once
// Linked-in test devices for the execution graph: each compiles a sub-model by keeping it, unless
// its name is in the refusing set; its default context makes host tensors and counts them. The
// devices record every compile (device, model name, configuration) in one shared state.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/plugin_dispatcher.hpp"
#include "inferium/dispatcher/property_keys.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/runtime/infer_request_base.hpp"

namespace inferium::testing {

struct compile_record {
  std::string device;
  std::string model_name;
  core::property_map config;
};

struct test_device_state {
  std::mutex mutex;
  std::set<std::string> refusing;
  std::set<std::string> listing_step_flag;
  // Devices whose step requests fail every run.
  std::set<std::string> failing_runs;
  // Devices whose step requests only start the work in run(): it runs on a task of its own after a
  // short pause, and wait_for waits for it and raises its error.
  std::set<std::string> async_runs;
  // Devices whose step requests hold every run at the gate until it opens (a run that does not end
  // after a stop); `held` counts the runs that reached the gate.
  std::set<std::string> held_runs;
  std::condition_variable gate_changed;
  bool gate_open = false;
  int held = 0;
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    gate_changed.notify_all();
  }
  bool wait_held(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return gate_changed.wait_for(lock, limit, [this] { return held > 0; });
  }
  // Devices whose step requests refuse every tensor set on one of their inputs.
  std::set<std::string> failing_sets;
  // Devices whose step requests hold two states: the first with a library holder of its own (the
  // marker below), the second with none.
  std::set<std::string> stateful;
  std::shared_ptr<void> state_library_marker = std::make_shared<int>(0);
  // The request of every run, in order.
  std::vector<const void*> run_requests;
  // Devices whose step requests add 1 to every output element (f32) after the evaluation.
  std::set<std::string> wrong_results;
  // Configuration keys each device lists as supported, besides the list keys themselves.
  std::map<std::string, std::vector<std::string>> accepted_keys;
  std::vector<compile_record> compiles;
  std::atomic<int> runs{0};
  std::atomic<int> device_tensors{0};
  std::atomic<int> contexts{0};
  // Callbacks the step requests were given, and calls of them at the ends of runs.
  std::atomic<int> callbacks_set{0};
  std::atomic<int> callbacks_called{0};
  // Batches of tensors the step requests were handed: the request and the batch's size, in order.
  std::vector<std::pair<const void*, std::size_t>> batches;

  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    refusing.clear();
    listing_step_flag.clear();
    failing_runs.clear();
    failing_sets.clear();
    stateful.clear();
    async_runs.clear();
    held_runs.clear();
    gate_open = false;
    held = 0;
    run_requests.clear();
    wrong_results.clear();
    accepted_keys.clear();
    compiles.clear();
    runs = 0;
    device_tensors = 0;
    contexts = 0;
    callbacks_set = 0;
    callbacks_called = 0;
    batches.clear();
  }
  std::vector<const void*> ran_on() {
    std::lock_guard<std::mutex> lock(mutex);
    return run_requests;
  }
  std::vector<compile_record> records() {
    std::lock_guard<std::mutex> lock(mutex);
    return compiles;
  }
};

inline test_device_state& test_devices() {
  static test_device_state state;
  return state;
}

// A state named after the step request that holds it (its address).
class test_request_state final : public dispatcher::request_state {
 public:
  explicit test_request_state(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void reset() override {}
  void set_state(const core::tensor_handle& tensor) override { tensor_ = tensor; }
  core::tensor_handle state() const override { return tensor_; }

 private:
  std::string name_;
  core::tensor_handle tensor_;
};

// A step request that evaluates the sub-model on the host; every port has a tensor from the start.
class test_step_request final : public dispatcher::infer_request_impl {
 public:
  test_step_request(std::shared_ptr<const dispatcher::compiled_model_base> compiled,
                    dispatcher::model_ptr model, std::string device)
      : base_(compiled), model_(std::move(model)), device_(std::move(device)) {
    for (const auto* list : {&compiled->inputs(), &compiled->outputs()})
      for (const auto& port : *list)
        base_.request_set_tensor(port, graph::tensor_handle_from_port(port, core::make_default_allocator()));
  }
  std::vector<dispatcher::profiling_record> profiling_records() const override { return {}; }
  std::vector<dispatcher::request_state_handle> query_state() const override {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    if (test_devices().stateful.count(device_) == 0) return {};
    const std::string name = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    return {dispatcher::request_state_handle(std::make_shared<test_request_state>(name + ".own"),
                                             test_devices().state_library_marker),
            dispatcher::request_state_handle(std::make_shared<test_request_state>(name + ".bare"), nullptr)};
  }
  core::tensor_handle get_tensor(const graph::const_output_port& port) const override {
    return base_.request_get_tensor(port);
  }
  void set_tensor(const graph::const_output_port& port, const core::tensor_handle& tensor) override {
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      const auto& ins = inputs();
      if (test_devices().failing_sets.count(device_) != 0 &&
          std::find(ins.begin(), ins.end(), port) != ins.end())
        INFERIUM_THROW("Device ", device_, " fails setting a tensor");
    }
    base_.request_set_tensor(port, tensor);
  }
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override { return {}; }
  void set_tensors(const graph::const_output_port&,
                   const std::vector<core::tensor_handle>& tensors) override {
    std::lock_guard<std::mutex> lock(test_devices().mutex);
    test_devices().batches.emplace_back(this, tensors.size());
  }
  const std::vector<graph::const_output_port>& inputs() const override {
    return base_.request_compiled_model()->inputs();
  }
  const std::vector<graph::const_output_port>& outputs() const override {
    return base_.request_compiled_model()->outputs();
  }
  void run() override {
    bool later = false;
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      later = test_devices().async_runs.count(device_) != 0;
    }
    if (!later) {
      evaluate();
      return;
    }
    if (pending_.valid()) pending_.get();
    pending_ = std::async(std::launch::async, [this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      evaluate();
    });
  }
  bool wait_for(const std::int64_t& timeout_ms) override {
    if (!pending_.valid()) return true;
    if (pending_.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return false;
    pending_.get();
    return true;
  }
  void stop() override {}
  void set_callback(std::function<void(std::exception_ptr)> callback) override {
    if (callback) ++test_devices().callbacks_set;
    callback_ = std::move(callback);
  }
  ~test_step_request() override {
    if (pending_.valid()) pending_.wait();
  }

 private:
  void evaluate() {
    {
      std::unique_lock<std::mutex> lock(test_devices().mutex);
      test_device_state& state = test_devices();
      if (state.held_runs.count(device_) != 0) {
        ++state.held;
        state.gate_changed.notify_all();
        state.gate_changed.wait(lock, [&state] { return state.gate_open; });
      }
    }
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      if (test_devices().failing_runs.count(device_) != 0)
        INFERIUM_THROW("Device ", device_, " fails the run");
      test_devices().run_requests.push_back(this);
    }
    ++test_devices().runs;
    graph::tensor_list ins, outs;
    for (const auto& port : inputs()) ins.push_back(base_.request_get_tensor(port));
    for (const auto& port : outputs()) outs.push_back(base_.request_get_tensor(port));
    core::property_map context;
    graph::model_evaluate(*model_, outs, ins, context);
    bool wrong = false;
    {
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      wrong = test_devices().wrong_results.count(device_) != 0;
    }
    if (wrong) {
      for (const auto& out : outs) {
        if (core::tensor_handle_element_type(out) != core::element_type_f32) continue;
        float* p = core::tensor_handle_data_as<float>(out, core::element_type_f32);
        for (std::uint64_t k = 0; k < core::tensor_handle_element_count(out); ++k) p[k] += 1.0f;
      }
    }
    if (callback_) {
      ++test_devices().callbacks_called;
      callback_(nullptr);
    }
  }

  runtime::infer_request_base base_;
  std::future<void> pending_;
  std::function<void(std::exception_ptr)> callback_;
  dispatcher::model_ptr model_;
  std::string device_;
};

class test_compiled_step final : public dispatcher::compiled_model_base {
 public:
  test_compiled_step(const dispatcher::model_ptr& model, std::shared_ptr<dispatcher::plugin_interface> plugin)
      : compiled_model_base(model, std::move(plugin), nullptr, nullptr), model_(model) {}
  void export_model(std::ostream&) const override {}
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override { return nullptr; }
  std::shared_ptr<dispatcher::infer_request_impl> create_request() override {
    return std::make_shared<test_step_request>(shared_from_this(), model_, plugin()->device_name());
  }

 private:
  dispatcher::model_ptr model_;
};

class test_device_context final : public dispatcher::device_context_interface {
 public:
  explicit test_device_context(std::string name) : name_(std::move(name)) {}
  const std::string& device_name() const override { return name_; }
  core::tensor_handle make_context_tensor(const core::element_type& type,
                                          const core::static_shape& shape) override {
    ++test_devices().device_tensors;
    return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  }

 private:
  std::string name_;
};

class test_device_plugin final : public dispatcher::refusing_plugin {
 public:
  dispatcher::compiled_model_ptr compile_model(const dispatcher::model_ptr& model,
                                               const core::property_map& properties) override {
    test_device_state& state = test_devices();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.refusing.count(device_name()) != 0)
      INFERIUM_THROW("Device ", device_name(), " refuses the model");
    state.compiles.push_back({device_name(), model->name(), properties});
    return std::make_shared<test_compiled_step>(model, shared_from_this());
  }
  void set_property(const core::property_map&) override {}
  core::any_value get_property(const std::string& name, const core::property_map& arguments) const override {
    if (name == dispatcher::internal_supported_properties_key) {
      std::vector<core::property_name_entry> names{{dispatcher::internal_supported_properties_key, 1}};
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      if (test_devices().listing_step_flag.count(device_name()) != 0)
        names.push_back({"PROGRAM_STEP_COMPILATION", 1});
      return core::make_any_value(names);
    }
    if (name == dispatcher::supported_properties_key) {
      std::vector<core::property_name_entry> names{{dispatcher::supported_properties_key, 1}};
      std::lock_guard<std::mutex> lock(test_devices().mutex);
      const auto accepted = test_devices().accepted_keys.find(device_name());
      if (accepted != test_devices().accepted_keys.end()) {
        for (const std::string& key : accepted->second) names.push_back({key, 1});
      }
      return core::make_any_value(names);
    }
    return refusing_plugin::get_property(name, arguments);
  }
  dispatcher::device_context_handle get_default_context(const core::property_map&) override {
    ++test_devices().contexts;
    return dispatcher::device_context_handle(std::make_shared<test_device_context>(device_name()), nullptr);
  }
};

inline void make_test_device_plugin(std::shared_ptr<dispatcher::plugin_interface>& plugin) {
  plugin = std::make_shared<test_device_plugin>();
}

// Registers the test devices under each name.
inline void register_test_devices(dispatcher::plugin_dispatcher& dispatcher,
                                  const std::vector<std::string>& names) {
  for (const auto& name : names) {
    dispatcher::plugin_descriptor descriptor(&make_test_device_plugin, {}, nullptr);
    dispatcher.register_plugin_descriptor(name, descriptor);
  }
}

}  // namespace inferium::testing
