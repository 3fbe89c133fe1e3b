#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

namespace {
std::atomic<unit_support_services*> installed_services{nullptr};
}  // namespace

unit_error_info::~unit_error_info() = default;

unit_error::unit_error(const std::string& message, source_location_record location,
                       std::shared_ptr<const unit_error_info> info)
    : std::runtime_error(message), location_(location), info_(std::move(info)) {}
unit_error::~unit_error() = default;

port_wrapper::~port_wrapper() = default;
host_port_wrapper::~host_port_wrapper() = default;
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

// The further operations of an instance do nothing unless a unit needs them.
unit_run_status unit_instance::pre_initialise(unit_context&) { return 0; }
unit_run_status unit_instance::prepare(unit_context&) { return 0; }
unit_run_status unit_instance::teardown(unit_context&) { return 0; }

void install_unit_support_services(unit_support_services* services) {
  installed_services.store(services, std::memory_order_release);
}

unit_support_services* installed_unit_support_services() {
  return installed_services.load(std::memory_order_acquire);
}

}  // namespace inferium::units
