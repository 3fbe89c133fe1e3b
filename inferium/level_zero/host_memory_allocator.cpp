#include "inferium/level_zero/host_memory_allocator.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {

void* host_memory_allocator::allocate(uint64_t bytes) const {
  INFERIUM_CHECK(state != nullptr, "a host memory allocator needs a device state");
  const uint64_t whole_pages = bytes / host_allocation_page * host_allocation_page;
  if (whole_pages > UINT64_MAX - host_allocation_page)
    INFERIUM_THROW("A host allocation of ", bytes, " bytes is too large");
  ze_host_mem_alloc_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
  desc.pNext = nullptr;
  desc.flags = flags;
  void* address = nullptr;
  const ze_result_t result = zeMemAllocHost(state->context, &desc, whole_pages + host_allocation_page,
                                            host_allocation_page, &address);
  // Memory the host cannot give is the machine's limit: the engine's out-of-memory error.
  if (result == ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY || result == ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY)
    INFERIUM_OUT_OF_MEMORY(whole_pages + host_allocation_page,
                           " of host memory for the device (zeMemAllocHost)");
  INFERIUM_ZE_CHECK("zeMemAllocHost", result);
  if (address == nullptr) INFERIUM_THROW("zeMemAllocHost reported success but returned no memory");
  return address;
}

bool host_memory_allocator::deallocate(void* address) const {
  if (state == nullptr) return false;
  return zeMemFree(state->context, address) == ZE_RESULT_SUCCESS;
}

bool host_memory_allocator_impl::is_equal(const core::allocator_impl& other) const {
  if (other.type_identity() != type_identity()) return false;
  const auto* peer = dynamic_cast<const host_memory_allocator_impl*>(&other);
  return peer != nullptr && peer->value_ == value_;
}

std::shared_ptr<core::allocator_impl> make_shared_allocator(const host_memory_allocator& value) {
  return std::make_shared<host_memory_allocator_impl>(value);
}

void make_allocator_handle(core::allocator_handle& out, const host_memory_allocator& value) {
  out = core::allocator_handle(make_shared_allocator(value), nullptr);
}

}  // namespace inferium::level_zero
