/*
 * The hardware side that forwarding wrappers hold inside is replaced by objects a test can fill
 * and inspect. A fake_compiled_model hands out fake_request objects and keeps a shared pointer to
 * each, so a test can reach the request behind a wrapper, choose what it returns and read what it
 * was given. Contexts make tensors whose storage is ordinary host memory. No inference takes
 * place: running and stopping a request only raise counters.
 */
#pragma once
// Small stand-ins for hardware objects behind the forwarding plugin: a device context that makes
// device tensors, a request that hands back and records tensors, and a compiled model over them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_base.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"
#include "inferium/dispatcher/refusing_plugin.hpp"

namespace inferium::testing {

using namespace inferium::dispatcher;

// A device tensor over host memory.
class fake_device_tensor final : public device_tensor {
 public:
  // The element type is fixed to f32, so the shape is the caller's one choice.
  explicit fake_device_tensor(const core::static_shape& shape)
      : memory_(core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator())) {
  }
  // Resizing goes to the inner host tensor, which also answers for shape, strides and data, so the
  // four cannot drift apart.
  void set_shape(core::static_shape shape) override { memory_.implementation()->set_shape(std::move(shape)); }
  const core::element_type& elem_type() const override { return memory_.implementation()->elem_type(); }
  const core::static_shape& shape() const override { return memory_.implementation()->shape(); }
  const std::vector<std::uint64_t>& strides() const override { return memory_.implementation()->strides(); }
  void* data_pointer(const core::element_type& requested) const override {
    return memory_.implementation()->data_pointer(requested);
  }

 private:
  // shape() and strides() return references obtained from this tensor, so it has to live as long
  // as the fake.
  core::tensor_handle memory_;
};

// Gives a device_tensor with no library holder, whereas make_host_tensor gives a plain host
// tensor; code that treats the two kinds differently can be tried with both.
inline core::tensor_handle make_device_tensor(const core::static_shape& shape) {
  return core::tensor_handle(std::make_shared<fake_device_tensor>(shape), nullptr);
}

inline core::tensor_handle make_host_tensor(const core::static_shape& shape) {
  return core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator());
}

class fake_remote_context final : public remote_context_interface {
 public:
  explicit fake_remote_context(std::string name, bool makes_tensors = true)
      : name_(std::move(name)), makes_tensors_(makes_tensors) {}
  const std::string& device_name() const override { return name_; }
  core::tensor_handle create_tensor(const core::element_type&, const core::static_shape& shape,
                                    const core::property_map&) override {
    // With makes_tensors false the caller gets an empty handle, not an error. The requested
    // element type is ignored either way, since the fake tensor is f32.
    if (!makes_tensors_) return {};
    return make_device_tensor(shape);
  }
  core::property_map get_property() const override { return {{"CONTEXT_NAME", core::any_value(name_)}}; }

 private:
  std::string name_;
  bool makes_tensors_;
};

// A state that only knows its name.
class fake_state final : public request_state {
 public:
  explicit fake_state(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void reset() override {}
  void set_state(const core::tensor_handle&) override {}
  // An empty handle comes back even after set_state, which stores nothing.
  core::tensor_handle state() const override { return {}; }

 private:
  std::string name_;
};

// Hands back `returned` (and `returned_list`, `states`, `owner`) and remembers what was set.
class fake_request final : public infer_request_impl {
 public:
  std::vector<profiling_record> profiling_records() const override {
    return {profiling_record{"node", "run", 0, 0, "", ""}};
  }
  // The port is ignored, and setting a tensor does not change the answer: `returned` and
  // `last_set` are separate, so a test can tell what was handed out from what came in.
  core::tensor_handle get_tensor(const graph::const_output_port&) const override { return returned; }
  void set_tensor(const graph::const_output_port&, const core::tensor_handle& tensor) override {
    last_set = tensor;
  }
  std::vector<core::tensor_handle> get_tensors(const graph::const_output_port&) const override {
    return returned_list;
  }
  void set_tensors(const graph::const_output_port&,
                   const std::vector<core::tensor_handle>& tensors) override {
    last_set_list = tensors;
  }
  std::vector<request_state_handle> query_state() const override { return states; }
  // Null until a test assigns `owner`.
  std::shared_ptr<compiled_model_base> compiled_model() const override { return owner; }
  // Inputs and outputs share one list, so filling `ports` changes both.
  const std::vector<graph::const_output_port>& inputs() const override { return ports; }
  const std::vector<graph::const_output_port>& outputs() const override { return ports; }
  void run() override { ++runs; }
  // Reports completion at once whatever the timeout, so a wait on this request cannot time out.
  bool wait_for(const std::int64_t& timeout_ms) override {
    last_timeout = timeout_ms;
    return true;
  }
  void stop() override { ++stops; }

  core::tensor_handle returned;
  std::vector<core::tensor_handle> returned_list;
  core::tensor_handle last_set;
  std::vector<core::tensor_handle> last_set_list;
  std::vector<request_state_handle> states;
  std::shared_ptr<compiled_model_base> owner;
  std::vector<graph::const_output_port> ports;
  int runs = 0;
  int stops = 0;
  // Zero is also the value before any wait, so use another timeout to prove that the call arrived.
  std::int64_t last_timeout = 0;
};

class fake_plugin final : public refusing_plugin {};

// A hardware compiled model: its requests are fake requests; properties answer by name.
class fake_compiled_model final : public compiled_model_base {
 public:
  // The base receives just the plugin and the context; its other three arguments are null.
  fake_compiled_model(std::shared_ptr<plugin_interface> plugin, device_context_handle context)
      : compiled_model_base(nullptr, std::move(plugin), std::move(context), nullptr, nullptr) {}
  void export_model(std::ostream& stream) const override { stream << "fake-blob"; }
  std::shared_ptr<host::blocking_request> create_sync_infer_request() const override { return nullptr; }
  std::shared_ptr<infer_request_impl> create_request() override {
    auto request = std::make_shared<fake_request>();
    // Kept in creation order, so requests[0] is the one behind the first wrapper made.
    requests.push_back(request);
    return request;
  }
  // Entries set by the test win; other names go to the base class, whose error the
  // missing-property test relies on.
  core::any_value get_property(const std::string& name) const override {
    const auto found = properties.find(name);
    if (found == properties.end()) return compiled_model_base::get_property(name);
    return found->second;
  }
  std::vector<std::shared_ptr<fake_request>> requests;
  std::map<std::string, core::any_value> properties;
};

}  // namespace inferium::testing
