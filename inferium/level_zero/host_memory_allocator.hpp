#pragma once
// Level Zero host memory for the tensors a request allocates itself: a value naming the device
// state and the host-allocation flags, and the engine allocator object that forwards to it.

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "inferium/core/tensor.hpp"
#include "inferium/level_zero/device_state.hpp"

namespace inferium::level_zero {

struct host_memory_allocator {
  std::shared_ptr<level_zero_device_state> state;
  uint32_t flags = 0;

  // Rounds `bytes` down to whole pages and adds one page; a failed allocation raises a general
  // error naming zeMemAllocHost and the result, so a tensor never gets a null address.
  void* allocate(uint64_t bytes) const;
  // True when the driver took the memory back.
  bool deallocate(void* address) const;
  bool operator==(const host_memory_allocator& other) const {
    return state == other.state && flags == other.flags;
  }
};

inline constexpr uint64_t host_allocation_page = 4096;

class host_memory_allocator_impl final : public core::allocator_impl {
 public:
  explicit host_memory_allocator_impl(host_memory_allocator value) : value_(std::move(value)) {}
  const void* address_of() const override { return &value_; }
  const std::type_info& type_identity() const override { return typeid(host_memory_allocator); }
  void* allocate(std::uint64_t bytes, std::uint64_t /*alignment: always one page*/) override {
    return value_.allocate(bytes);
  }
  void deallocate(void* pointer, std::uint64_t, std::uint64_t) override {
    static_cast<void>(value_.deallocate(pointer));
  }
  bool is_equal(const core::allocator_impl& other) const override;
  const host_memory_allocator& value() const { return value_; }

 private:
  host_memory_allocator value_;
};

// The allocator object, built in one allocation with its shared control.
std::shared_ptr<core::allocator_impl> make_shared_allocator(const host_memory_allocator& value);
// The same object as an engine allocator handle with an empty library holder.
void make_allocator_handle(core::allocator_handle& out, const host_memory_allocator& value);

}  // namespace inferium::level_zero
