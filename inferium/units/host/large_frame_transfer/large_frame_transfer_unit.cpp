#include "inferium/units/host/large_frame_transfer/large_frame_transfer_unit.hpp"

#include <new>
#include <optional>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(large_frame_transfer_key.size() == 32);
static_assert(large_frame_transfer_source_path.size() == 87);
static_assert(large_frame_transfer_description.size() == 127);
static_assert(large_frame_slot.size() == 5);
static_assert(transfer_missing_frame_pattern.size() == 17);
static_assert(transfer_not_two_dimensional_pattern.size() == 33);

constexpr std::string_view run_function = "big_frame_transfer::run(status, context&)";
static_assert(run_function.size() == 41);

unit_run_status logged(unit_run_status status, std::int32_t line) {
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "large frame transfer failed with {} at {}", status,
                  source_location_record{large_frame_transfer_source_path, line, run_function});
  }
  return status;
}

}  // namespace

unit_run_status wrapper_transfer(unit_device* device, const void* /*unused*/,
                                 std::shared_ptr<port_wrapper> source,
                                 std::shared_ptr<port_wrapper> destination) {
  return port_wrapper_transfer(device, source, destination);
}

unit_run_status large_frame_transfer_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, large_frame_transfer_description);
}

std::unique_ptr<unit_instance> large_frame_transfer_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) large_frame_transfer_unit());
}

unit_run_status large_frame_transfer_unit::initialise(unit_context& context) {
  assign_slot_handle(frame_slot, read_slot_by_name(context, large_frame_slot));
  return 0;
}

unit_run_status large_frame_transfer_unit::run(unit_context& context) {
  const std::shared_ptr<unit_frame> frame = slot_value_object(frame_slot).lock();
  if (!frame) return make_error_status_9(transfer_missing_frame_pattern.data(), large_frame_slot);
  const std::optional<frame_memory_object> memory = frame_memory(*frame);
  if (!memory) return make_error_status_9("{}", transfer_no_memory_message);
  const std::vector<std::int64_t> shape = frame->shape();
  if (shape.size() != 2)
    return make_error_status_6(transfer_not_two_dimensional_pattern.data(), shape.size());
  if (static_cast<std::uint64_t>(shape[0]) <= large_frame_min_height ||
      static_cast<std::uint64_t>(shape[1]) <= large_frame_min_width)
    return 0;
  if (memory->storage_kind != frame_storage_wrapper::code) return 0;

  unit_device* device = context_device(context);
  const std::shared_ptr<frame_storage_wrapper> storage = frame_storage_wrapper_init(device, frame);
  const std::shared_ptr<device_frame_wrapper> device_memory = device_frame_wrapper_init(device, frame);
  // A refused attach leaves no wrapper to transfer through.
  if (!storage || !device_memory) return make_error_status_7("{}", transfer_no_wrapper_message);
  if (const unit_run_status status = wrapper_transfer(device, nullptr, storage, device_memory); status < 0)
    return logged(status, 74);
  if (const unit_run_status status = port_wrapper_complete(device_memory); status < 0)
    return logged(status, 75);
  return 0;
}

namespace {
unit_registration large_frame_transfer_registration = register_unit_factory(
    large_frame_transfer_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) large_frame_transfer_unit_kind()); },
    large_frame_transfer_source_path);
}  // namespace

}  // namespace inferium::units
