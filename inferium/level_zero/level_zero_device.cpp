/*
 * Presents one Level Zero device to the rest of the back-end and finds it. The lister runs
 * discovery once, wraps the resulting device state in a single device object and hands that object
 * out. The device reads its properties in the constructor and answers most questions from those
 * copies, while memory figures are asked from the driver on every call. Tensors and infer requests
 * are created with the same device state, so they work in one context. Optional driver features
 * are used only when the extension map shows a sufficient version.
 */
#include "inferium/level_zero/level_zero_device.hpp"

#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/network_metadata.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view device_logger_name = "ze_device_";
constexpr std::string_view lister_logger_name = "ze_device_listing";
static_assert(device_logger_name.size() == 10 && lister_logger_name.size() == 17);
constexpr std::string_view device_luid_ext_name = "ZE_extension_device_luid";
static_assert(device_luid_ext_name.size() == 24);
// x = clock / D * slices * SIMD width; the 8-bit integer entry is x * F.
constexpr float ops_divisor = 1024.0f;  // D, a power of two
constexpr float ops_factor = 2.0f;      // F

}  // namespace

// Matches exact ids only, two of which share a name; an unknown id gets the default name instead
// of an error.
std::string platform_name_for_device_id(uint32_t device_id) {
  if (device_id == known_device_ids[0]) return std::string(platform_name_a);
  if (device_id == known_device_ids[1] || device_id == known_device_ids[2])
    return std::string(platform_name_b);
  return std::string(default_platform_name);
}

level_zero_device::level_zero_device(std::shared_ptr<level_zero_device_state> state)
    : state_(std::move(state)), log_(logger_init(device_logger_name, default_logger().level)) {
  INFERIUM_CHECK(state_ != nullptr, "A Level Zero device needs a device state");
  for (const core::element_type type :
       {core::element_type(core::element_code::f32), core::element_type(core::element_code::f16),
        core::element_type(core::element_code::bf16), core::element_type(core::element_code::u8),
        core::element_type(core::element_code::i8)}) {
    // Seeding zeros gives these types an entry even when the driver is too old for the calculation
    // below.
    ops_table_[type] = 0.0f;
  }
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Creating the Level Zero device");
  properties_.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  const auto luid_ext = state_->driver_extensions.find(std::string(device_luid_ext_name));
  // The LUID record is chained only when the driver announces the extension. Otherwise the query
  // leaves it alone, and luid() returns the bytes it was initialised with.
  if (luid_ext != state_->driver_extensions.end() && luid_ext->second >= make_version(1, 0)) {
    luid_.stype = ZE_STRUCTURE_TYPE_DEVICE_LUID_EXT_PROPERTIES;
    properties_.pNext = &luid_;
  }
  INFERIUM_ZE_CHECK("zeDeviceGetProperties", zeDeviceGetProperties(state_->device, &properties_));
  // The chained pointer leads into this object, so it is dropped once the query is done; a later
  // use or copy of the properties would otherwise follow it.
  properties_.pNext = nullptr;
  pci_.stype = ZE_STRUCTURE_TYPE_PCI_EXT_PROPERTIES;
  // Unlike the query above, a failure here is tolerated. A device number of 0 counts as none, so
  // the third element of pci_address() may be a device id rather than a PCI number.
  if (zeDevicePciGetPropertiesExt(state_->device, &pci_) != ZE_RESULT_SUCCESS || pci_.address.device == 0) {
    if (logger_enabled(log_, 1)) log_line(log_, 1, "No PCI device number; the device id stands for it");
    pci_.address.device = properties_.deviceId;
  }
  if (state_->driver_properties.driverVersion >= first_driver_with_ops_table) {
    // Converting to float before multiplying avoids 32-bit integer overflow, and dividing by a
    // power of two adds no rounding. For example, a clock of 2048, 4 slices and a SIMD width of 16
    // give 2 * 4 * 16 = 128 for f16 and bf16, and 256 for i8.
    const float x = static_cast<float>(properties_.coreClockRate) / ops_divisor *
                    static_cast<float>(properties_.numSlices) *
                    static_cast<float>(properties_.physicalEUSimdWidth);
    ops_table_[core::element_type(core::element_code::f32)] = 0.0f;
    ops_table_[core::element_type(core::element_code::f16)] = x;
    ops_table_[core::element_type(core::element_code::bf16)] = x;
    ops_table_[core::element_type(core::element_code::i8)] = x * ops_factor;
  }
}

std::string level_zero_device::name() const {
  // The bound matters because a name that fills the whole fixed array has no terminating zero.
  return bounded_field_text(properties_.name, ZE_MAX_DEVICE_NAME);
}

std::array<uint8_t, 16> level_zero_device::uuid() const {
  std::array<uint8_t, 16> id{};
  std::memcpy(id.data(), properties_.uuid.id, id.size());
  return id;
}

std::array<uint8_t, 8> level_zero_device::luid() const {
  std::array<uint8_t, 8> id{};
  std::memcpy(id.data(), luid_.luid.id, id.size());
  return id;
}

std::array<uint32_t, 4> level_zero_device::pci_address() const {
  return {pci_.address.domain, pci_.address.bus, pci_.address.device, pci_.address.function};
}

// Takes the caller's line number so that an error points at the accessor that asked, not at this
// shared helper. The version requirement is checked before the table entry is touched, and the
// entry is still tested for null.
ze_graph_memory_query_t level_zero_device::query_memory(int line) const {
  require_graph_extension_version(*state_->graph_extension, "pfnQueryContextMemory", make_version(1, 5));
  ze_graph_memory_query_t memory{};
  const ze_graph_dditable_ext_t* table = state_->graph_extension->table;
  if (table == nullptr || table->pfnQueryContextMemory == nullptr) {
    core::throw_general_error(__FILE__, line, "The graph extension has no pfnQueryContextMemory entry");
  }
  // The step through void (*)(void) is the usual way to convert between function pointer types
  // without a compiler warning.
  const auto query = reinterpret_cast<ze_pfnGraphQueryContextMemory_ext_t>(
      reinterpret_cast<void (*)(void)>(table->pfnQueryContextMemory));
  const int32_t result = query(state_->context, ZE_GRAPH_QUERY_MEMORY_DDR, &memory);
  if (result != ZE_RESULT_SUCCESS) {
    graph_extension_wrapper wrapper(state_);
    wrapper.raise_extension_error(line, "pfnQueryContextMemory", result);
  }
  return memory;
}

uint64_t level_zero_device::allocated_memory() const { return query_memory(__LINE__).allocated; }

// The unit of the reported total depends on the extensions, and the order of the tests matters: a
// driver that meets both must take the unscaled value. With only the second, a total of 8388608
// becomes 8388608 * 512 = 4294967296 bytes. With neither, the result is a fixed 2 GiB, though the
// query still runs first and can throw.
uint64_t level_zero_device::total_memory() const {
  const ze_graph_memory_query_t memory = query_memory(__LINE__);
  const auto& extensions = state_->driver_extensions;
  if (auto it = extensions.find(std::string(device_memory_ext_name));
      it != extensions.end() && it->second >= make_version(1, 9)) {
    return memory.total;
  }
  if (auto it = extensions.find(std::string(large_memory_ext_name));
      it != extensions.end() && it->second >= make_version(1, 8)) {
    return memory.total * 512;
  }
  return 0x80000000ull;
}

std::shared_ptr<device_memory_tensor> level_zero_device::create_device_tensor(
    std::shared_ptr<void> context, core::element_type type, core::static_shape shape, int32_t log_level,
    uint32_t role, uint32_t kind, void* shared_handle) const {
  return make_device_memory_tensor(std::move(context), state_, type, std::move(shape), log_level, role, kind,
                                   shared_handle);
}

std::shared_ptr<host_memory_tensor> level_zero_device::create_host_tensor(std::shared_ptr<void> context,
                                                                          core::element_type type,
                                                                          core::static_shape shape,
                                                                          int32_t log_level) const {
  return make_host_memory_tensor(std::move(context), state_, type, std::move(shape), log_level);
}

// Each call makes a new request; it shares this device's state, and so the context its tensors are
// allocated in.
std::shared_ptr<level_zero_infer_request> level_zero_device::create_infer_request(
    std::shared_ptr<device_executable_model> model, const request_options& options) const {
  return std::make_shared<level_zero_infer_request>(std::move(model), state_, options);
}

// ---------------------------------------------------------------------------------------------

level_zero_device_lister::level_zero_device_lister()
    : log_(logger_init(lister_logger_name, default_logger().level)) {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Listing the Level Zero devices");
  state_ = discover_level_zero_devices();
  auto device = std::make_shared<level_zero_device>(state_);
  // Set from outside because no shared_ptr to the object exists yet while its constructor runs.
  device->self = device;
  // Keyed by the name the driver reports, which is also what device_names() returns.
  devices_.emplace(device->name(), device);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Level Zero devices listed");
}

// Gives null rather than throwing when the map is empty, so callers should test the result.
std::shared_ptr<level_zero_device> level_zero_device_lister::device() const {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Handing out the Level Zero device");
  return devices_.empty() ? nullptr : devices_.begin()->second;
}

std::vector<std::string> level_zero_device_lister::device_names() const {
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Listing the device names");
  std::vector<std::string> names;
  for (const auto& entry : devices_) names.push_back(entry.first);
  if (logger_enabled(log_, 3)) log_line(log_, 3, "Device names listed");
  return names;
}

// The version is a minimum: for a required 1.6, a driver with 1.7 passes, while one with 1.5 or
// without the extension does not.
bool level_zero_device_lister::has_extension(std::string_view name, uint32_t version) const {
  const auto it = state_->driver_extensions.find(std::string(name));
  return it != state_->driver_extensions.end() && it->second >= version;
}

bool level_zero_device_lister::supports_mutable_graphs() const {
  return has_extension(mutable_graph_ext_name, make_version(1, 6));
}
bool level_zero_device_lister::supports_queue_extension() const {
  return has_extension(ZE_COMMAND_QUEUE_EXT_NAME, make_version(1, 0));
}
// The same name and version as in the device constructor's test, so it is true exactly when the
// LUID was asked from the driver.
bool level_zero_device_lister::supports_device_luid() const {
  return has_extension(device_luid_ext_name, make_version(1, 0));
}

// Lister and devices each took their level from the default logger when they were built, so a
// later change must be passed on to every one of them.
void level_zero_device_lister::update_log_level(int32_t level) {
  log_.level = level;
  for (auto& entry : devices_) entry.second->update_log_level(level);
}

}  // namespace inferium::level_zero
