#pragma once
// The device context of the second plugin: one device through its engine, the parameters it
// publishes, tensors in device memory or over memory the host shares, and a small cache of
// memory objects that callers reuse by key.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/forwarding/forwarding_request.hpp"
#include "inferium/gfx/context_params.hpp"
#include "inferium/gfx/gfx_device.hpp"
#include "inferium/gfx/memory_lru_cache.hpp"

namespace inferium::gfx {

class second_plugin_context;
using context_map = std::map<std::string, std::shared_ptr<second_plugin_context>>;

// The memory a device tensor lives in: its kind, the host's native handle (0 for none), a 32-bit
// value and the plane of a surface.
struct tensor_memory_description {
  std::int32_t kind = 1;
  std::uint64_t handle = 0;
  std::uint32_t value = 0;
  std::uint32_t plane = 0;
};

// A tensor of a context: memory of the context's engine (kinds 1, 4, 5), or memory the host shares
// through its handle, which on this machine is the memory's address (every other kind).
class gfx_tensor final : public dispatcher::device_tensor {
 public:
  gfx_tensor(std::shared_ptr<second_plugin_context> context, const core::static_shape& shape,
             core::element_type type, tensor_memory_description memory);
  void set_shape(core::static_shape shape) override;
  const core::element_type& elem_type() const override { return type_; }
  const core::static_shape& shape() const override { return shape_; }
  const std::vector<std::uint64_t>& strides() const override { return strides_; }
  void* data_pointer(const core::element_type& requested) const override;
  const tensor_memory_description& memory() const { return memory_; }
  const std::shared_ptr<second_plugin_context>& context() const { return context_; }

 private:
  void place(const core::static_shape& shape);

  std::shared_ptr<second_plugin_context> context_;
  core::element_type type_;
  core::static_shape shape_;
  std::vector<std::uint64_t> strides_;
  tensor_memory_description memory_;
  std::shared_ptr<void> owned_;
  std::uint64_t capacity_ = 0;
  void* data_ = nullptr;
};

class second_plugin_context final : public dispatcher::remote_context_interface,
                                    public std::enable_shared_from_this<second_plugin_context> {
 public:
  // Exactly one device: a check failure otherwise.
  second_plugin_context(const std::string& device_name, const std::vector<gfx_device_ptr>& devices);
  // A context from the host's parameters, named after the plugin's default context of the same
  // device when there is one.
  second_plugin_context(const context_map& plugin_contexts, const core::property_map& parameters);

  const std::string& device_name() const override { return device_name_; }
  core::property_map get_property() const override { return properties_; }
  core::tensor_handle create_tensor(const core::element_type& type, const core::static_shape& shape,
                                    const core::property_map& parameters) override;
  core::tensor_handle create_host_tensor(const core::element_type& type, const core::static_shape& shape);

  void add_cached_memory(std::uint64_t key, std::shared_ptr<void> memory) {
    cache_.add(key, std::move(memory));
  }
  std::shared_ptr<void> get_cached_memory(std::uint64_t key) { return cache_.get(key); }
  // A check failure unless the context shares a display device (kind 1).
  void require_shared_kind() const;

  const std::shared_ptr<gfx_engine>& engine() const { return engine_; }
  const device_info_record& device_info() const { return engine_->device()->info(); }
  context_kind kind() const { return kind_; }
  std::uint64_t queue_handle() const { return queue_handle_; }
  std::uint64_t display_handle() const { return display_handle_; }

 private:
  void init_properties();

  std::shared_ptr<gfx_engine> engine_;
  std::uint64_t display_handle_ = 0;
  std::uint64_t queue_handle_ = 0;
  context_kind kind_ = context_kind::ocl;
  std::string device_name_;
  guarded_memory_cache cache_;
  core::property_map properties_;
};

// The name of a context made from parameters: the name of the plugin's default context on the
// same device, or the plain plugin device name.
std::string context_resolve_device_name(const context_map& plugin_contexts, const gfx_device& device);

}  // namespace inferium::gfx
