#pragma once
// Tensors whose memory is Level Zero memory: host memory allocated through the driver (owned by
// the tensor) or device memory imported from a shared handle. The memory kind, address and
// tensor role are published as properties. A host tensor presents one such tensor, with host
// memory, as an ordinary tensor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "inferium/core/tensor.hpp"
#include "inferium/core/value_text.hpp"
#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/logger.hpp"

namespace inferium::level_zero {

enum class tensor_memory_kind : uint32_t { host_memory = 0, shared_device_memory = 1 };
enum class tensor_role : uint32_t { input = 0, output = 1, host = 2 };

inline constexpr std::string_view memory_address_property = "MEM_HANDLE";
inline constexpr std::string_view memory_kind_property = "SHARED_MEM_TYPE";
inline constexpr std::string_view tensor_role_property = "TENSOR_ROLE";
static_assert(memory_address_property.size() == 10);

class device_memory_tensor final : public core::tensor_impl {
 public:
  // Throws when the memory cannot be obtained. `context` is the owning context, kept alive.
  device_memory_tensor(std::shared_ptr<void> context, std::shared_ptr<level_zero_device_state> state,
                       core::element_type type, core::static_shape shape, int32_t log_level, uint32_t role,
                       uint32_t kind, void* shared_handle);
  ~device_memory_tensor() override;

  void set_shape(core::static_shape shape) override;
  const core::element_type& elem_type() const override { return type_; }
  const core::static_shape& shape() const override { return shape_; }
  const std::vector<std::uint64_t>& strides() const override { return strides_; }
  // Host memory is readable where it lies; imported device memory has no host address.
  void* data_pointer(const core::element_type& requested) const override;

  const core::property_map& properties() const { return properties_; }
  // True when nothing is left to free; false when the kind owns no memory or the free call fails.
  bool free_memory();
  void* address() const { return address_; }
  uint64_t allocated_bytes() const { return allocated_bytes_; }
  bool can_import_shared_handles() const { return import_supported_; }
  const std::shared_ptr<void>& context() const { return context_; }
  // The Level Zero context the memory belongs to.
  ze_context_handle_t level_zero_context() const { return state_->context; }

 private:
  void allocate_tensor_memory(uint64_t bytes);
  void publish_tensor_memory_properties();

  std::shared_ptr<void> context_;
  core::element_type type_;
  core::static_shape shape_;
  std::vector<std::uint64_t> strides_;
  core::property_map properties_;
  logger log_;
  std::shared_ptr<level_zero_device_state> state_;
  ze_device_properties_t device_properties_{};
  uint32_t role_;
  uint32_t kind_;
  void* shared_handle_;
  void* address_ = nullptr;
  uint64_t allocated_bytes_ = 0;
  bool import_supported_ = false;
};

// An ordinary tensor over a device-memory tensor of host memory; its data address comes from the
// wrapped tensor's address property.
class host_memory_tensor final : public core::tensor_impl {
 public:
  explicit host_memory_tensor(std::shared_ptr<device_memory_tensor> tensor) : tensor_(std::move(tensor)) {}
  void set_shape(core::static_shape shape) override { tensor_->set_shape(std::move(shape)); }
  const core::element_type& elem_type() const override { return tensor_->elem_type(); }
  const core::static_shape& shape() const override { return tensor_->shape(); }
  const std::vector<std::uint64_t>& strides() const override { return tensor_->strides(); }
  void* data_pointer(const core::element_type& requested) const override;
  const std::shared_ptr<device_memory_tensor>& wrapped() const { return tensor_; }

 private:
  std::shared_ptr<device_memory_tensor> tensor_;
};

std::shared_ptr<device_memory_tensor> make_device_memory_tensor(
    std::shared_ptr<void> context, std::shared_ptr<level_zero_device_state> state, core::element_type type,
    core::static_shape shape, int32_t log_level, uint32_t role, uint32_t kind, void* shared_handle);
std::shared_ptr<host_memory_tensor> make_host_memory_tensor(std::shared_ptr<void> context,
                                                            std::shared_ptr<level_zero_device_state> state,
                                                            core::element_type type, core::static_shape shape,
                                                            int32_t log_level);

}  // namespace inferium::level_zero
