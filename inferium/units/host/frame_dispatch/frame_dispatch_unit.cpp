#include "inferium/units/host/frame_dispatch/frame_dispatch_unit.hpp"

#include <new>
#include <optional>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_creation.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

namespace {

static_assert(frame_dispatch_key.size() == 29);
static_assert(frame_dispatch_source_path.size() == 83);
static_assert(frame_dispatch_description.size() == 605);
static_assert(dispatch_input_slot.size() == 8 && dispatch_bypass_slot.size() == 4 &&
              dispatch_conversion_slot.size() == 11);
static_assert(dispatch_host_child_key.size() == 30 && dispatch_storage_child_key.size() == 24 &&
              dispatch_device_child_key.size() == 26);
static_assert(no_child_created_message.size() == 33 && no_child_to_run_message.size() == 25);

constexpr std::string_view run_function = "frame_dispatch_unit::run(unit_context)";
static_assert(run_function.size() == 38);

// Replaces the held child when the key's unit could be created; a failure keeps the one held.
void create_child(unit_context& context, std::string_view key, std::unique_ptr<unit_instance>& child) {
  unit_creation_result result = create_unit_by_name(context, key);
  if (result.ok()) child = result.release();
}

// Wraps the frame for the kind of the conversion mode and completes the wrapper; 0 for a mode that
// converts nothing.
template <class Wrapper>
unit_run_status convert_frame(unit_context& context, const std::shared_ptr<unit_frame>& frame,
                              std::int32_t line, std::shared_ptr<port_wrapper>& held) {
  std::shared_ptr<Wrapper> wrapper = wrap_unit_port<Wrapper>(context_device(context), frame);
  held = wrapper;
  const unit_run_status status = port_wrapper_complete(wrapper);
  if (status < 0 && unit_log_min_level() <= 4) {
    log_status_at(4, {}, "frame dispatch conversion failed with {} at {}", status,
                  source_location_record{frame_dispatch_source_path, line, run_function});
  }
  return status;
}

}  // namespace

unit_run_status frame_dispatch_unit_kind::describe(unit_description& description) {
  return declare_unit_interface(description, frame_dispatch_description);
}

std::unique_ptr<unit_instance> frame_dispatch_unit_kind::create_instance() {
  return std::unique_ptr<unit_instance>(new (std::nothrow) frame_dispatch_unit());
}

frame_dispatch_unit::~frame_dispatch_unit() {
  input_slot.reset();
  child_kind9.reset();
  child_kind2.reset();
  child_kind0.reset();
}

unit_run_status frame_dispatch_unit::initialise(unit_context& context) {
  assign_slot_handle(input_slot, read_slot_by_name(context, dispatch_input_slot));
  const bool* skip = slot_value_bool(read_slot_by_name(context, dispatch_bypass_slot));
  bypass = skip != nullptr && *skip;
  const std::int32_t* mode = slot_value_int(read_slot_by_name(context, dispatch_conversion_slot));
  conversion_mode = mode ? *mode : 0;
  create_child(context, keys_.host, child_kind0);
  create_child(context, keys_.storage, child_kind2);
  create_child(context, keys_.device, child_kind9);
  if (!child_kind0 && !child_kind2 && !child_kind9)
    return make_error_status_8("{}", no_child_created_message);
  return 0;
}

unit_run_status frame_dispatch_unit::run(unit_context& context) {
  if (bypass) return context_execute(context, make_default_work_object());
  const std::shared_ptr<unit_frame> frame = slot_value_object(input_slot).lock();

  // The wrapper made for a conversion is held until the run ends.
  std::shared_ptr<port_wrapper> converted;
  unit_run_status status = 0;
  switch (conversion_mode) {
    case 1:
      status = convert_frame<host_port_wrapper>(context, frame, 201, converted);
      break;
    case 2:
      status = convert_frame<frame_storage_wrapper>(context, frame, 206, converted);
      break;
    case 3:
      status = convert_frame<device_frame_wrapper>(context, frame, 212, converted);
      break;
    default:
      break;
  }
  if (status < 0) return status;

  // Without a live frame there is no memory object, and the frame goes to child 0 as any frame
  // whose memory has no child of its own.
  unit_instance* child = child_kind0.get();
  if (frame) {
    if (const std::optional<frame_memory_object> memory = frame_memory(*frame)) {
      if (memory->storage_kind == frame_storage_wrapper::code && child_kind2) child = child_kind2.get();
      if (memory->storage_kind == device_frame_wrapper::code && child_kind9) child = child_kind9.get();
    }
  }
  if (!child) return make_error_status_with(-1, "{}", no_child_to_run_message);
  return child->run(context);
}

unit_run_status frame_dispatch_unit::prepare(unit_context& context) {
  for (auto* child : {child_kind0.get(), child_kind2.get(), child_kind9.get()})
    if (child) (void)child->prepare(context);
  return 0;
}

unit_run_status frame_dispatch_unit::teardown(unit_context& context) {
  for (auto* child : {child_kind0.get(), child_kind2.get(), child_kind9.get()})
    if (child) (void)child->teardown(context);
  return 0;
}

namespace {
unit_registration frame_dispatch_registration = register_unit_factory(
    frame_dispatch_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) frame_dispatch_unit_kind()); },
    frame_dispatch_source_path);
}  // namespace

}  // namespace inferium::units
