#pragma once
// The device side of the second plugin on this machine: its devices are the GPU devices of the
// Level Zero runtime, and its engine keeps device memory and copies through that runtime's
// context, command lists, queue and fences. Devices made by a test enumeration have no runtime
// handles; their engine works on host memory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "inferium/gfx/gfx_values.hpp"
#include "inferium/gfx/property_answers.hpp"

struct _ze_driver_handle_t;
struct _ze_device_handle_t;
struct _ze_context_handle_t;
struct _ze_command_queue_handle_t;

namespace inferium::gfx {

class gfx_device {
 public:
  gfx_device(device_info_record info, _ze_driver_handle_t* driver, _ze_device_handle_t* handle)
      : info_(std::move(info)), driver_(driver), handle_(handle) {}
  virtual ~gfx_device() = default;
  virtual const device_info_record& info() const { return info_; }
  // Operations per clock of one compute unit for the element type code (f16 4, f32 5, i8 8, u8 17).
  float element_type_figure(std::int32_t element_code) const;
  // The same physical device: the same runtime handle, or for devices without one the same id16.
  bool is_same_device(const gfx_device& other) const;
  _ze_driver_handle_t* driver() const { return driver_; }
  _ze_device_handle_t* handle() const { return handle_; }

 private:
  device_info_record info_;
  _ze_driver_handle_t* driver_;
  _ze_device_handle_t* handle_;
};

using gfx_device_ptr = std::shared_ptr<gfx_device>;
using gfx_device_map = std::map<std::string, gfx_device_ptr>;

// What a device enumeration is asked for: two selectors (unused here), the host's native context
// (0 for none), its display device (0 for none), the device index within the native context and
// the sub-device index (-1 for none).
struct device_enumeration_request {
  std::uint64_t selector_a = 0;
  std::uint64_t selector_b = 0;
  std::uint64_t native_context = 0;
  std::uint64_t display = 0;
  std::int32_t device_index = 0;
  std::int32_t tile_index = -1;
};

// GPU devices of the Level Zero runtime keyed "0", "1", ... With a native context only the device
// at the device index is returned (none when the index is out of range). A runtime that cannot be
// loaded or initialised gives no devices.
gfx_device_map enumerate_gfx_devices(const device_enumeration_request& request);

// Tests replace the enumeration; an empty function restores the runtime's.
using device_enumeration_function = std::function<gfx_device_map(const device_enumeration_request&)>;
void set_device_enumeration_for_tests(device_enumeration_function function);

// Name of the memory-statistics entry of the memory in use.
inline constexpr const char* used_memory_entry = "device_mem_current";

// The engine of one device: device memory with its statistics, and copies through the runtime.
class gfx_engine {
 public:
  explicit gfx_engine(gfx_device_ptr device);
  ~gfx_engine();
  gfx_engine(const gfx_engine&) = delete;
  gfx_engine& operator=(const gfx_engine&) = delete;

  const gfx_device_ptr& device() const { return device_; }
  // The runtime context of the engine (0 without runtime handles).
  std::uint64_t native_context_handle() const { return reinterpret_cast<std::uint64_t>(context_); }
  bool supports_shared_memory() const { return true; }
  bool can_allocate_host_visible() const { return true; }
  // Memory in use now and at most, in bytes.
  size_map memory_statistics() const;
  // Device memory of `bytes` bytes (at least 1), released when the last reference goes.
  std::shared_ptr<void> allocate(std::size_t bytes);
  // What a host's memory handle stands for: the address it names and the bytes from there to the
  // end of its allocation. A handle is an id the device knows or not, never an address to follow:
  // the runtime is asked about it (the engine's own allocations without runtime handles), and a
  // handle it does not know is a check failure.
  struct memory_handle_range {
    void* data = nullptr;
    std::size_t bytes = 0;
  };
  memory_handle_range resolve_memory_handle(std::uint64_t handle) const;
  // Copies through a command list on the engine's queue and waits for its fence.
  void copy(void* destination, const void* source, std::size_t bytes);

 private:
  gfx_device_ptr device_;
  _ze_context_handle_t* context_ = nullptr;
  _ze_command_queue_handle_t* queue_ = nullptr;
  mutable std::mutex mutex_;
  // Allocations made without runtime handles, by address, with their sizes.
  std::map<std::uintptr_t, std::size_t> host_allocations_;
  std::uint64_t in_use_ = 0;
  std::uint64_t peak_ = 0;
};

// The engine factory: two selectors (unused) and the device.
std::shared_ptr<gfx_engine> make_gfx_engine(std::int32_t selector_a, std::int32_t selector_b,
                                            gfx_device_ptr device);

}  // namespace inferium::gfx
