/*
 * Gives a tensor its memory through Level Zero, either as page-aligned host memory or by importing
 * a Win32 shared handle as device memory. The constructor reads the device's properties and import
 * support, allocates once, and publishes the address in the tensor's property map.
 * host_memory_tensor wraps such a tensor and takes its address from that map. Later shape changes
 * reuse the same allocation, which the destructor releases.
 */
#include "inferium/level_zero/device_memory_tensor.hpp"

#include "inferium/core/any_value.hpp"
#include "inferium/core/element_storage.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view tensor_logger_name = "device_mem_tensor";
static_assert(tensor_logger_name.size() == 17);
constexpr uint64_t host_page = 4096;

uint64_t element_count_of(const core::static_shape& shape) {
  uint64_t count = 1;
  for (const uint64_t length : shape) {
    // Tests by division before multiplying, because the product itself would wrap. A length of 0
    // skips the test, which would otherwise divide by zero, and makes the count 0; an empty shape
    // counts as one element.
    if (length != 0 && count > UINT64_MAX / length) INFERIUM_THROW("The tensor shape has too many elements");
    count *= length;
  }
  return count;
}

}  // namespace

device_memory_tensor::device_memory_tensor(std::shared_ptr<void> context,
                                           std::shared_ptr<level_zero_device_state> state,
                                           core::element_type type, core::static_shape shape,
                                           int32_t log_level, uint32_t role, uint32_t kind,
                                           void* shared_handle)
    : context_(std::move(context)),
      type_(type),
      shape_(std::move(shape)),
      log_(logger_init(tensor_logger_name, log_level)),
      state_(std::move(state)),
      role_(role),
      kind_(kind),
      shared_handle_(shared_handle) {
  // Comes before the first use of state_. The device properties and import support must then be
  // read before allocate_tensor_memory, which chooses its flags and accepts or refuses an import
  // by them.
  INFERIUM_CHECK(state_ != nullptr, "A device-memory tensor needs a Level Zero device state");
  strides_ = core::tensor_default_strides(shape_, type_);
  device_properties_.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  INFERIUM_ZE_CHECK("zeDeviceGetProperties", zeDeviceGetProperties(state_->device, &device_properties_));
  const uint64_t bytes = core::element_storage_bytes(type_, element_count_of(shape_));
  ze_device_external_memory_properties_t external{};
  external.stype = ZE_STRUCTURE_TYPE_DEVICE_EXTERNAL_MEMORY_PROPERTIES;
  // A failed query is not an error: it only leaves import unmarked as supported, and host memory
  // does not depend on it.
  if (zeDeviceGetExternalMemoryProperties(state_->device, &external) == ZE_RESULT_SUCCESS &&
      (external.memoryAllocationImportTypes & ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32) != 0) {
    import_supported_ = true;
  }
  allocate_tensor_memory(bytes);
}

device_memory_tensor::~device_memory_tensor() {
  // A failed release is logged instead of thrown, because an exception leaving a destructor ends
  // the program.
  if (!free_memory()) log_line(log_, 0, "The tensor's memory could not be freed, or the tensor owned none");
}

void device_memory_tensor::set_shape(core::static_shape shape) {
  // The memory is never reallocated: a new shape must fit what was allocated.
  const uint64_t bytes = core::element_storage_bytes(type_, element_count_of(shape));
  // The limit is the allocated size, not the first shape's size. Host memory is rounded up to
  // whole pages, so a tensor made with 40 bytes may later take a shape of up to 4096 bytes. The
  // test precedes the assignments, so a refused shape leaves the tensor unchanged.
  if (bytes > allocated_bytes_) {
    INFERIUM_THROW("A device-memory tensor cannot grow beyond its ", allocated_bytes_, " bytes");
  }
  shape_ = std::move(shape);
  strides_ = core::tensor_default_strides(shape_, type_);
}

void* device_memory_tensor::data_pointer(const core::element_type& requested) const {
  // The kind is tested before the element type, so imported memory is refused whatever type is
  // asked for.
  if (kind_ != static_cast<uint32_t>(tensor_memory_kind::host_memory)) {
    INFERIUM_THROW("Imported device memory has no host address");
  }
  // An undefined or dynamic request asks for the address without a type check.
  if (requested != type_ && requested != core::element_type_dynamic &&
      requested != core::element_type_undefined) {
    INFERIUM_THROW("The tensor holds ", core::element_type_name(type_), " elements, not ",
                   core::element_type_name(requested));
  }
  return address_;
}

void device_memory_tensor::allocate_tensor_memory(uint64_t bytes) {
  if (kind_ == static_cast<uint32_t>(tensor_memory_kind::host_memory)) {
    ze_host_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC;
    const bool integrated = (device_properties_.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) != 0;
    // Write-combined memory suits data the host writes in order and seldom reads, since host reads
    // from it are slow. An output, which the host reads back, therefore gets no such flag, nor
    // does an input on a device that is not integrated.
    desc.flags = (role_ == static_cast<uint32_t>(tensor_role::input) && integrated)
                     ? ZE_HOST_MEM_ALLOC_FLAG_BIAS_WRITE_COMBINED
                     : 0;
    // Without this test the addition in the next step could wrap and give a tiny allocation for a
    // huge tensor.
    if (bytes > UINT64_MAX - (host_page - 1)) INFERIUM_THROW("The tensor is too large to allocate");
    // Rounds up to whole pages: 4096 stays 4096 and 4097 becomes 8192.
    const uint64_t rounded = (bytes + host_page - 1) / host_page * host_page;
    INFERIUM_ZE_CHECK("zeMemAllocHost", zeMemAllocHost(static_cast<ze_context_handle_t>(state_->context),
                                                       &desc, rounded, host_page, &address_));
    allocated_bytes_ = rounded;
  } else if (kind_ == static_cast<uint32_t>(tensor_memory_kind::shared_device_memory)) {
    if (!import_supported_) {
      core::throw_general_error(__FILE__, __LINE__, "Importing shared memory is not supported by the device");
    }
    // This structure is chained to the allocation descriptor through pNext, so it must stay alive
    // until zeMemAllocDevice returns.
    ze_external_memory_import_win32_handle_t import{};
    import.stype = ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32;
    import.flags = ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32;
    import.handle = shared_handle_;
    import.name = nullptr;
    ze_device_mem_alloc_desc_t desc{};
    desc.stype = ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC;
    desc.pNext = &import;
    desc.flags = 0;
    desc.ordinal = 0;
    INFERIUM_ZE_CHECK("zeMemAllocDevice",
                      zeMemAllocDevice(state_->context, &desc, bytes, host_page, state_->device, &address_));
    // The imported size is kept as asked for, without rounding, so such a tensor cannot grow past
    // its first byte size.
    allocated_bytes_ = bytes;
  }
  publish_tensor_memory_properties();
}

void device_memory_tensor::publish_tensor_memory_properties() {
  // A kind that matches neither allocation branch also stops here, which relies on address_ being
  // null until an allocation fills it.
  INFERIUM_CHECK(address_ != nullptr, "The tensor's memory was not allocated (memory kind ", kind_, ")");
  properties_.clear();
  properties_[std::string(memory_kind_property)] =
      core::make_any_value(static_cast<tensor_memory_kind>(kind_));
  // Stored as uint64_t because host_memory_tensor::data_pointer reads it back as that type; the
  // two must change together.
  properties_[std::string(memory_address_property)] =
      core::make_any_value(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address_)));
  if (kind_ == static_cast<uint32_t>(tensor_memory_kind::host_memory)) {
    properties_[std::string(tensor_role_property)] = core::make_any_value(static_cast<tensor_role>(role_));
  }
}

// Returns true when there is nothing left to free, so a repeated call after success does no harm.
// When zeMemFree fails, the address is kept and a later call can try again.
bool device_memory_tensor::free_memory() {
  if (kind_ > 1) return false;
  if (address_ == nullptr) return true;
  if (zeMemFree(state_->context, address_) != ZE_RESULT_SUCCESS) return false;
  address_ = nullptr;
  return true;
}

void* host_memory_tensor::data_pointer(const core::element_type& requested) const {
  const auto& properties = tensor_->properties();
  const auto it = properties.find(std::string(memory_address_property));
  if (it == properties.end()) {
    core::throw_general_error(
        __FILE__, __LINE__,
        "The host tensor's memory has no " + std::string(memory_address_property) + " property");
  }
  // The returned pointer is dropped. The call is made for its exceptions, which also cover memory
  // of a kind that has no host address.
  tensor_->data_pointer(requested);  // the element-type check
  return reinterpret_cast<void*>(static_cast<uintptr_t>(it->second.as<uint64_t>()));
}

std::shared_ptr<device_memory_tensor> make_device_memory_tensor(
    std::shared_ptr<void> context, std::shared_ptr<level_zero_device_state> state, core::element_type type,
    core::static_shape shape, int32_t log_level, uint32_t role, uint32_t kind, void* shared_handle) {
  // The shared handle is read only when the kind asks for an import; for host memory it is stored
  // and otherwise ignored.
  return std::make_shared<device_memory_tensor>(std::move(context), std::move(state), type, std::move(shape),
                                                log_level, role, kind, shared_handle);
}

std::shared_ptr<host_memory_tensor> make_host_memory_tensor(std::shared_ptr<void> context,
                                                            std::shared_ptr<level_zero_device_state> state,
                                                            core::element_type type, core::static_shape shape,
                                                            int32_t log_level) {
  // The wrapper gets the new tensor as a shared pointer, and no shared handle is passed because
  // nothing is imported.
  return std::make_shared<host_memory_tensor>(make_device_memory_tensor(
      std::move(context), std::move(state), type, std::move(shape), log_level, 2, 0, nullptr));
}

}  // namespace inferium::level_zero
