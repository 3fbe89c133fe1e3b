#include "inferium/units/host/linear_port_transfer/linear_port_transfer_unit.hpp"

#include <new>
#include <vector>

#include "inferium/units/framework/port_dimensions.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"

namespace inferium::units {

namespace {

static_assert(linear_transfer_key.size() == 34);
static_assert(linear_transfer_source_path.size() == 90);
static_assert(linear_transfer_description.size() == 71);
static_assert(linear_transfer_slot.size() == 6);
static_assert(linear_transfer_no_port_message.size() == 16);
static_assert(linear_transfer_no_dims_message.size() == 30);

constexpr std::string_view run_function_name = "linear_port_transfer_instance::run(context)";
static_assert(run_function_name.size() == 43);

constexpr const char* many_dims_format = "the tensor port has {} dimensions: left as it is";
constexpr std::string_view no_wrapper_message = "the tensor port cannot be wrapped";

}  // namespace

unit_run_status linear_port_transfer_unit::describe(unit_description& description) {
  return description.declare_unit_interface(linear_transfer_description);
}

std::unique_ptr<unit_instance> linear_port_transfer_unit::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) linear_port_transfer_instance());
}

unit_run_status linear_port_transfer_instance::run(unit_context& context) {
  std::shared_ptr<unit_port> port =
      slot_value_object(read_slot_by_name(context, linear_transfer_slot)).lock();
  if (!port) return make_unit_status(-9, linear_transfer_no_port_message);
  const std::vector<std::int64_t> shape = port_shape(*port);
  if (shape.empty()) return make_unit_status(-19, linear_transfer_no_dims_message);
  if (shape.size() > 1) {
    if (unit_log_min_level() <= 0) log_with_uint64(0, {}, many_dims_format, shape.size());
    return 0;
  }
  unit_device* device = context.device();
  std::shared_ptr<host_port_wrapper> general = wrap_unit_port<host_port_wrapper>(device, port);
  if (!general) return make_unit_status(-7, no_wrapper_message);
  // A port whose general wrapper already holds a Direct3D 11 resource has its data on the device.
  if (port_wrapper_has_resource(general, resource_kind_d3d11)) return 0;
  std::shared_ptr<device_frame_wrapper> device_side = wrap_unit_port<device_frame_wrapper>(device, port);
  if (!device_side) return make_unit_status(-7, no_wrapper_message);
  // The copy is the whole hand-over: the device wrapper is not committed afterwards.
  const unit_run_status status = port_wrapper_transfer(device, general, device_side);
  if (status < 0) {
    if (unit_log_min_level() <= 4) {
      log_status_at(4, {}, "handing the tensor to the device failed: {} at {}", status,
                    source_location_record{linear_transfer_source_path, 56, run_function_name});
    }
    return status;
  }
  return 0;
}

std::unique_ptr<processing_unit> make_linear_transfer_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) linear_port_transfer_unit());
}

}  // namespace inferium::units
