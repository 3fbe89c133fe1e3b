#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

namespace {
std::atomic<unit_support_services*> installed_services{nullptr};

unit_run_status make_device_status(std::int32_t code, const std::string& message) {
  unit_support_services* services = installed_services.load(std::memory_order_acquire);
  return services ? services->make_status(code, message) : code;
}
}  // namespace

unit_error_info::~unit_error_info() = default;

unit_error::unit_error(const std::string& message, source_location_record location,
                       std::shared_ptr<const unit_error_info> info)
    : std::runtime_error(message), location_(location), info_(std::move(info)) {}
unit_error::~unit_error() = default;

port_wrapper::~port_wrapper() = default;
host_port_wrapper::~host_port_wrapper() = default;
frame_storage_wrapper::~frame_storage_wrapper() = default;
host_frame_wrapper::~host_frame_wrapper() = default;
device_frame_wrapper::~device_frame_wrapper() = default;
unit_program_store::~unit_program_store() = default;
unit_port::~unit_port() = default;
unit_entry::~unit_entry() = default;
unit_device::~unit_device() = default;
unit_task::~unit_task() = default;
unit_context::~unit_context() = default;
unit_description::~unit_description() = default;
unit_logger::~unit_logger() = default;
unit_support_services::~unit_support_services() = default;
processing_unit::~processing_unit() = default;
unit_instance::~unit_instance() = default;

// A device without a GPU side (the support library's host device has one over the host Level Zero
// runtime and answers these itself) has no handles, kernels or tile sizes.
unit_result_value<gpu_device_handle_set> unit_device::gpu_handles(std::int32_t) {
  return {make_device_status(-8, "the device has no GPU side: no GPU handles"), std::nullopt};
}
unit_result_value<device_kernel> unit_device::get_kernel(std::string_view name, bool) {
  return {make_device_status(-8, "the device has no GPU side: no kernel " + std::string(name)), std::nullopt};
}
unit_result_value<kernel_tile_sizes> unit_device::kernel_tile_size(std::string_view name) {
  return {make_device_status(-8, "the device has no GPU side: no tile size of " + std::string(name)),
          std::nullopt};
}

// The further operations of an instance do nothing unless a unit needs them.
unit_run_status unit_instance::pre_initialise(unit_context&) { return 0; }
unit_run_status unit_instance::prepare(unit_context&) { return 0; }
unit_run_status unit_instance::teardown(unit_context&) { return 0; }

unit_result_value<void*> unit_support_services::wrapper_device_pointer(const std::shared_ptr<port_wrapper>&) {
  return {make_status(-5, "this support library has no device pointers"), std::nullopt};
}
unit_result_value<void*> unit_support_services::wrapper_plane_pointer(const std::shared_ptr<port_wrapper>&,
                                                                      std::int32_t) {
  return {make_status(-5, "this support library has no plane pointers"), std::nullopt};
}
unit_result_value<std::int64_t> unit_support_services::wrapper_row_pitch(
    const std::shared_ptr<port_wrapper>&) {
  return {make_status(-5, "this support library has no row pitches"), std::nullopt};
}
unit_run_status unit_support_services::complete_wrapper(const std::shared_ptr<port_wrapper>&) { return 0; }
unit_run_status unit_support_services::transfer_wrapper(unit_device*, const std::shared_ptr<port_wrapper>&,
                                                        const std::shared_ptr<port_wrapper>&) {
  return make_status(-5, "this support library cannot transfer between wrappers");
}

unit_run_status unit_support_services::attach_wrapper_resource(const std::shared_ptr<port_wrapper>&,
                                                               wrapper_resource_record, std::int32_t) {
  return make_status(-5, "this support library keeps no wrapper resources");
}
bool unit_support_services::wrapper_has_resource(const std::shared_ptr<port_wrapper>&, std::int32_t) {
  return false;
}
unit_result_value<void*> unit_support_services::wrapper_image(unit_device*,
                                                              const std::shared_ptr<port_wrapper>&,
                                                              std::int32_t) {
  return {make_status(-5, "this support library makes no port images"), std::nullopt};
}

std::optional<std::uint64_t> unit_port::property(std::int32_t key) const {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  auto found = properties_.find(key);
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}
void unit_port::set_property(std::int32_t key, std::uint64_t value) {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  properties_[key] = value;
}
void unit_port::clear_property(std::int32_t key) {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  properties_.erase(key);
}

void install_unit_support_services(unit_support_services* services) {
  installed_services.store(services, std::memory_order_release);
}

unit_support_services* installed_unit_support_services() {
  return installed_services.load(std::memory_order_acquire);
}

}  // namespace inferium::units
