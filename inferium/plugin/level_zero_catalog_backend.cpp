/*
 * Adapts Level Zero device discovery, and the device it finds, to the interfaces the device
 * catalog works with. The lister runs discovery in its constructor and stores at most one device
 * under its platform name; lookups afterwards read only that map. A failed discovery leaves the
 * lister pointer and the map empty, so later queries that depend on them answer with null, 0,
 * false or an empty list. The device adapter forwards its calls to the shared device underneath,
 * adding a few checks and conversions.
 */
#include "inferium/plugin/level_zero_catalog_backend.hpp"

#include <cstdint>
#include <exception>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/options/plugin_options.hpp"

namespace inferium::plugin {

namespace {

constexpr std::string_view catalog_lister_logger_name = "ze_catalog_lister";
static_assert(catalog_lister_logger_name.size() == 17);

constexpr const char* no_device_memory = "The Level Zero device has no memory of kind ";

}  // namespace

level_zero_catalog_device::level_zero_catalog_device(std::shared_ptr<level_zero::level_zero_device> device)
    : device_(std::move(device)) {
  // Tests the member, since the parameter has been moved from by now. The other methods
  // dereference `device_` without a test and rely on this check.
  INFERIUM_CHECK(device_ != nullptr, "A catalog device needs a Level Zero device");
}

std::string level_zero_catalog_device::device_name() const { return device_->platform_name(); }
std::string level_zero_catalog_device::get_full_name() const { return device_->name(); }
device_id16 level_zero_catalog_device::get_id16() const { return device_->uuid(); }
device_id8 level_zero_catalog_device::get_id8() const { return device_->luid(); }
std::uint32_t level_zero_catalog_device::get_value_a() const { return device_->sub_device_id(); }
std::uint32_t level_zero_catalog_device::get_value_b() const { return device_->slice_count(); }
std::uint64_t level_zero_catalog_device::get_number_a() const { return device_->allocated_memory(); }
std::uint64_t level_zero_catalog_device::get_number_b() const { return device_->total_memory(); }
device_quad level_zero_catalog_device::get_quad_info() const { return device_->pci_address(); }

std::uint32_t level_zero_catalog_device::get_kind() const {
  // Only the integrated bit counts; other flags that are set do not change the answer.
  return (device_->properties().flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) != 0 ? 0u : 1u;
}

device_type_rates level_zero_catalog_device::get_type_rates() const {
  return device_->operations_per_second();
}

// The log level is the one option that reaches the device here; it is shared, so other holders of
// the same device see the change too.
void level_zero_catalog_device::update_config(const option_set& options) {
  device_->update_log_level(get_log_level(options));
}

void level_zero_catalog_device::create_device_tensor(core::tensor_handle& result,
                                                     std::shared_ptr<void> context, core::element_type type,
                                                     const core::static_shape& shape,
                                                     const option_set& options, std::int32_t tensor_kind,
                                                     std::int32_t memory_kind, std::uint64_t handle) const {
  // Tested while still signed: a kind of -1 throws here instead of becoming 4294967295 in the cast
  // below.
  if (memory_kind != 0 && memory_kind != 1) INFERIUM_THROW(no_device_memory, memory_kind);
  // The handle is an opaque id for the driver; it is carried, never read, on this side.
  void* const shared_handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(handle));
  auto tensor = device_->create_device_tensor(std::move(context), type, shape, get_log_level(options),
                                              static_cast<std::uint32_t>(tensor_kind),
                                              static_cast<std::uint32_t>(memory_kind), shared_handle);
  // `result` is assigned only once creation has succeeded, so a throw above leaves the caller's
  // handle as it was.
  result = core::tensor_handle_construct(std::move(tensor), nullptr);
}

void level_zero_catalog_device::create_host_tensor(core::tensor_handle& result, std::shared_ptr<void> context,
                                                   core::element_type type, const core::static_shape& shape,
                                                   const option_set& options) const {
  auto tensor = device_->create_host_tensor(std::move(context), type, shape, get_log_level(options));
  result = core::tensor_handle_construct(std::move(tensor), nullptr);
}

// ---------------------------------------------------------------------------------------------

level_zero_catalog_lister::level_zero_catalog_lister(const option_set&)
    : log_(level_zero::logger_init(catalog_lister_logger_name, level_zero::default_logger().level)) {
  // An exception leaving this constructor would mean no lister at all; caught here, it still
  // yields one that answers queries.
  try {
    lister_ = std::make_shared<level_zero::level_zero_device_lister>();
  } catch (const std::exception& error) {
    if (level_zero::logger_enabled(log_, 1)) {
      level_zero::log_line(log_, 1, std::string("No Level Zero device is usable: ") + error.what());
    }
    // Both `lister_` and `devices_` are still empty here, which is why the methods below test
    // `lister_` before using it.
    return;
  }
  // Discovery can succeed and still give no device; the map then stays empty while `lister_` is
  // set.
  if (auto device = lister_->device()) {
    auto adapted = std::make_shared<level_zero_catalog_device>(std::move(device));
    // std::move is only a cast and emplace takes references, so `adapted` is still set when
    // device_name() runs, whichever argument is evaluated first.
    devices_.emplace(adapted->device_name(), std::move(adapted));
  }
}

// An unknown id gives null, not an error; the match is exact, so the id must equal the platform
// name used as the key.
std::shared_ptr<backend_device> level_zero_catalog_lister::get_device(const std::string& id) const {
  const auto found = devices_.find(id);
  return found == devices_.end() ? nullptr : found->second;
}

std::shared_ptr<backend_device> level_zero_catalog_lister::get_default_device() const {
  if (level_zero::logger_enabled(log_, 3)) level_zero::log_line(log_, 3, "Handing out the default device");
  // The default is the first entry in key order, which is the single device the constructor may
  // have stored.
  return devices_.empty() ? nullptr : devices_.begin()->second;
}

std::vector<std::string> level_zero_catalog_lister::list_device_ids() const {
  if (level_zero::logger_enabled(log_, 3)) level_zero::log_line(log_, 3, "Listing the device ids");
  std::vector<std::string> ids;
  ids.reserve(devices_.size());
  for (const auto& entry : devices_) ids.push_back(entry.first);
  if (level_zero::logger_enabled(log_, 3)) level_zero::log_line(log_, 3, "Device ids listed");
  return ids;
}

std::uint32_t level_zero_catalog_lister::backend_value() const {
  return lister_ ? lister_->driver_version() : 0u;
}

// Needs no `lister_`, so the name is right even after a failed discovery. make_model_compiler
// relies on this name to recognise the back-end and tests for the lister separately.
std::string level_zero_catalog_lister::backend_name() const {
  return std::string(level_zero::level_zero_device_lister::backend_name());
}

bool level_zero_catalog_lister::has_feature_a() const {
  return lister_ && lister_->supports_mutable_graphs();
}
bool level_zero_catalog_lister::has_feature_b() const {
  return lister_ && lister_->supports_queue_extension();
}
bool level_zero_catalog_lister::has_feature_c() const { return lister_ && lister_->supports_device_luid(); }

void level_zero_catalog_lister::register_options(option_registry&) {}

std::uint64_t level_zero_catalog_lister::native_handle() const {
  // The context pointer as a plain integer; 0 means that discovery failed.
  return lister_ ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(lister_->context())) : 0u;
}

void level_zero_catalog_lister::update_config(const option_set& options) {
  const std::int32_t level = get_log_level(options);
  // `log_` started with the default logger's level, as the constructor ignores its options; from
  // here on it follows the options given.
  log_.level = level;
  if (lister_) lister_->update_log_level(level);
}

}  // namespace inferium::plugin
