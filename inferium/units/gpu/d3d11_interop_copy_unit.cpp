/*
 * Copies a two-extent image frame between its host wrapper and its Level Zero wrapper. The unit
 * object declares the interface and makes instances; an instance takes its device, handles and
 * port slot in initialise, and run depends on them. A run locks the frame, wraps it twice and
 * copies unless one of the wrappers already has its resource. Blocks in the device memory map are
 * freed through the context held in handles[2], so teardown or release_device_memory has to come
 * while that context is still alive.
 */
#include "inferium/units/gpu/d3d11_interop_copy_unit.hpp"

#include <new>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/slot_value_conversions.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view description =
    "unit d3d11_interop_copy; input frame; about \"Copies one image frame between its Direct3D 11 and Level "
    "Zero "
    "wrappers on the host.\";";
// The length is checked at compile time, so any edit to the text must change this count too.
static_assert(description.size() == 130);
constexpr std::string_view run_name = "d3d11_interop_copy_instance::run(ctx, status)";
static_assert(run_name.size() == 45);
constexpr const char* missing_frame_text = "a frame is absent";
static_assert(std::string_view(missing_frame_text).size() == 17);
constexpr const char* not_an_image_format = "frame of {} extents is not an image";
constexpr const char* carries_texture_text = "the frame carries a Direct3D 11 texture: copy refused";
constexpr const char* freed_format = "d3d11 interop copy: freed device memory {} of {}.";
static_assert(std::string_view(freed_format).size() == 49);

class d3d11_interop_copy_unit final : public processing_unit {
 public:
  unit_run_status describe(unit_description& out) override {
    return declare_unit_interface(out, description);
  }
  std::unique_ptr<unit_instance> create_instance() override {
    return std::unique_ptr<unit_instance>(new (std::nothrow) d3d11_interop_copy_instance());
  }
};

}  // namespace

unit_run_status d3d11_interop_copy_instance::initialise(unit_context& context) {
  device = context_device(context);
  unit_result<gpu_device_handle_set> set =
      unit_result<gpu_device_handle_set>::from(gpu_device_handles(device, gpu_handle_kind));
  // A failed handle query leaves by exception here, before the handles or the port slot are set.
  handles = unwrap_result_or_throw(set).handles;
  assign_slot_handle(port_slot, read_slot_by_name(context, d3d11_interop_port_slot));
  return 0;
}

unit_run_status d3d11_interop_copy_instance::run(unit_context&) {
  std::shared_ptr<unit_frame> port = slot_value_object(port_slot).lock();
  if (!port) return make_unit_status(-9, missing_frame_text);
  const std::size_t extents = port->shape().size();
  if (extents != 2) return make_error_status_6(not_an_image_format, extents);
  // The first image to get this far decides the mode, and later runs of the instance keep it
  // without asking for the property again.
  if (transfer_mode == interop_mode_undecided) {
    transfer_mode = port->property(port_property_texture) ? interop_mode_texture : interop_mode_copy;
  }
  port->copy_marker.store(1);
  std::shared_ptr<host_frame_wrapper> first = wrap_unit_port<host_frame_wrapper>(device, port);
  std::shared_ptr<device_frame_wrapper> level_zero = wrap_unit_port<device_frame_wrapper>(device, port);
  if (!first || !level_zero) return make_unit_status(port_wrapper_unavailable, "the frame cannot be wrapped");
  // Wrappers that already hold their resources have been handed over.
  if (port_wrapper_has_resource(first, resource_kind_d3d11) ||
      port_wrapper_has_resource(level_zero, resource_kind_level_zero_memory)) {
    return 0;
  }
  // This refusal comes after the resource check, so a texture frame whose wrapper is already
  // filled still returns 0.
  if (transfer_mode == interop_mode_texture) return make_error_status_6(carries_texture_text);
  // Only a negative status is a failure; the wrapper is marked complete only once the copy has
  // succeeded.
  if (unit_run_status status = port_wrapper_copy(device, nullptr, first, level_zero); status < 0) {
    return log_failure(status, d3d11_interop_copy_source_path, 105, run_name);
  }
  (void)port_wrapper_complete(level_zero);
  return 0;
}

unit_run_status d3d11_interop_copy_instance::free_device_memory(bool log) {
  auto* context = static_cast<ze_context_handle_t>(handles[2]);
  for (auto& [key, memory] : device_memory) {
    if (memory == nullptr) continue;
    (void)zeMemFree(context, memory);
    if (log && unit_log_min_level() <= 1) {
      log_with_values(1, {}, freed_format, memory, static_cast<const void*>(context));
    }
  }
  // Clearing the map drops the freed pointers, so a second call finds nothing and cannot free a
  // block twice.
  device_memory.clear();
  return 0;
}

unit_run_status d3d11_interop_copy_instance::teardown(unit_context&) { return free_device_memory(true); }

unit_run_status d3d11_interop_copy_instance::release_device_memory() { return free_device_memory(false); }

std::unique_ptr<processing_unit> make_d3d11_interop_copy_unit() {
  return std::unique_ptr<processing_unit>(new (std::nothrow) d3d11_interop_copy_unit());
}

}  // namespace inferium::units
