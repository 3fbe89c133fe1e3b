#pragma once
// The support-library operations as the unit sources call them: contexts and their slots, slot
// values, frames and shapes, port wrappers and mappings, devices and their program stores,
// resources, work objects, statuses and loggers. Each call goes through the abstract interface of
// unit_support_interface.hpp, so a unit never sees which support library hosts it.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_status.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// FNV-1a over the eight bytes of a 64-bit key, for the units' caches.
struct fnv1a_key_hash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i) {
      hash ^= (key >> (8 * i)) & 0xffu;
      hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};

// A unit's handle of one slot of its context; empty when the context has no slot of that name.
using slot_handle = std::shared_ptr<unit_entry>;

// Status of a support-library call that the installed library cannot serve.
inline constexpr unit_run_status support_unavailable_status = -5;
// Status of a failed device (Level Zero) call; the message names the result code.
inline constexpr unit_run_status device_failure_status = -10;

// ---- Statuses and loggers ----

// Builds a status with its message through the support library; the status is the code.
inline unit_run_status make_unit_status(std::int32_t code, std::string_view message) {
  return make_status_with_message(code, message);
}

// The name of a Level Zero result code ("ZE_RESULT_ERROR_DEVICE_LOST"); a code without a name is
// written in hexadecimal.
std::string result_code_text(std::int32_t result);
// 0 for a successful device result; otherwise device_failure_status with a message naming the
// result and what was being done.
unit_run_status status_from_device_result(std::int32_t result, std::string_view action);

// Logs a failed condition at the error level with its place and returns the condition; units
// continue after it.
bool unit_check_condition(bool condition, std::string_view what, const source_location_record& location);

// The logger of a level; null when no support library is installed.
unit_logger* logger_for_level(std::int32_t level);
// The units' logger: the logger of the level the support library writes from (its minimum level);
// null when no support library is installed.
unit_logger* unit_logger_for_level();

// ---- Load time ----

// The handle through which the units reach the support library: its installed services, null
// while none are installed (as when the engine library loads before its support library).
void* support_handle_routine();
// What the support library looked like when the units were loaded.
struct support_library_object {
  void* services = nullptr;
  std::int32_t log_min_level = 0;
};
// Constructs the object in place from the installed services.
void support_library_object_init(support_library_object* object);

// Returns a registration handle to its empty state (releasing what it held).
inline void unit_registration_init(unit_registration& handle) { handle = unit_registration{}; }

// ---- Contexts ----

inline unit_device* context_device(unit_context& context) { return context.device(); }
inline slot_handle read_slot_by_name(unit_context& context, std::string_view name) {
  return context.entry(name);
}
// Moves a slot handle into a unit's field, releasing what the field held.
inline void assign_slot_handle(slot_handle& destination, slot_handle source) {
  destination = std::move(source);
}

inline std::vector<std::string> context_input_names(const unit_context& context) {
  return context.input_names();
}
inline std::vector<std::string> context_output_names(const unit_context& context) {
  return context.output_names();
}
inline std::vector<std::string> context_input_names(const unit_description& context) {
  return context.input_names();
}
inline std::vector<std::string> context_output_names(const unit_description& context) {
  return context.output_names();
}
bool context_has_input(const unit_context& context, std::string_view name);
bool context_has_output(const unit_context& context, std::string_view name);

// A fresh, empty child context into which a unit's describe declares its interface; null when no
// support library is installed.
std::unique_ptr<unit_description> context_init();
inline void context_release(std::unique_ptr<unit_description>& context) { context.reset(); }
inline unit_run_status declare_unit_interface(unit_description& context, std::string_view text) {
  return context.declare_unit_interface(text);
}

// Hands work to the context; the status the context reports for it is the run's status.
unit_run_status context_execute(unit_context& context, std::shared_ptr<unit_task> work);

// A work object in its default state: running it does nothing and succeeds.
std::shared_ptr<unit_task> make_default_work_object();
inline std::shared_ptr<unit_task> work_object_init() { return make_default_work_object(); }

// A task handed to a context and the future of its status. A task released without having run is
// abandoned: its waiters receive std::future_error (broken promise).
struct task_work_object {
  std::shared_ptr<unit_task> work;
  std::shared_future<unit_run_status> result;
};
task_work_object make_task_work_object(std::function<unit_run_status()> body);

// ---- Slot values (null where the slot is empty or cannot hold the type) ----

inline bool* slot_value_bool(const slot_handle& slot) { return slot ? slot->value_bool() : nullptr; }
inline std::int32_t* slot_value_int(const slot_handle& slot) { return slot ? slot->value_int() : nullptr; }
inline std::uint64_t* slot_value_uint64(const slot_handle& slot) {
  return slot ? slot->value_uint64() : nullptr;
}
inline float* slot_value_float(const slot_handle& slot) { return slot ? slot->value_float() : nullptr; }
inline double* slot_value_double(const slot_handle& slot) { return slot ? slot->value_double() : nullptr; }
inline std::vector<double>* slot_value_doubles(const slot_handle& slot) {
  return slot ? slot->value_doubles() : nullptr;
}
inline std::string* slot_value_text(const slot_handle& slot) { return slot ? slot->value_text() : nullptr; }
// The frame a slot holds; empty when nothing is bound.
inline std::weak_ptr<unit_frame> slot_value_object(const slot_handle& slot) {
  return slot ? slot->port() : std::weak_ptr<unit_frame>();
}
inline bool slot_is_array(const slot_handle& slot) { return slot && slot->is_array(); }
inline bool slot_is_double(const slot_handle& slot) { return slot && slot->is_double(); }
// Gives the destination slot the source slot's whole value; -9 when either slot is missing.
unit_run_status slot_forward_value(const slot_handle& destination, const slot_handle& source);

// ---- Frames and shapes ----

unit_run_status frame_set_format_code(unit_frame& frame, std::int32_t code);
// Sets the code that lookup_code_by_name gives the name; -6 naming it when it is not a known name
// (the frame keeps its code).
unit_run_status frame_set_format_by_name(unit_frame& frame, std::string_view name);
unit_run_status frame_set_kind_code(unit_frame& frame, std::int32_t code);
unit_run_status frame_set_shape(unit_frame& frame, const std::vector<std::int64_t>& shape);
// Bytes of one element of the frame's memory; 0 when its data type has no element size.
std::int64_t frame_element_size(const unit_frame& frame);

// The memory object of a frame: the storage kind of its memory (0 host, 2 device storage, 9
// device memory) and its byte size.
struct frame_memory_object {
  std::int32_t storage_kind = 0;
  std::int64_t byte_size = 0;
};
// Empty when the frame has no memory yet.
std::optional<frame_memory_object> frame_memory(const unit_frame& frame);

// Sets every extent of the shape to the value.
void shape_fill(std::vector<std::int64_t>& shape, std::int64_t value);
// Folds a shape to the given number of extents: the leading extents are multiplied into the first
// one; a shape with fewer extents gets leading 1s. Folding to 0 extents gives an empty shape.
std::vector<std::int64_t> shape_fold(const std::vector<std::int64_t>& shape, std::size_t extents);

// ---- Port wrappers and mappings ----

// The wrapper of a kind already attached to a port; null when none is.
std::shared_ptr<port_wrapper> port_wrapper_find(const std::weak_ptr<unit_port>& port, std::int32_t kind);
// Attaches a wrapper to its port under the kind; refused (negative) when one is attached already.
unit_run_status port_wrapper_attach(std::shared_ptr<port_wrapper> wrapper, std::int32_t kind);
// Commits what was written through an output wrapper.
unit_run_status port_wrapper_complete(const std::shared_ptr<port_wrapper>& wrapper);
// Copies the memory of the source wrapper's port into the destination wrapper's port.
unit_run_status port_wrapper_transfer(unit_device* device, const std::shared_ptr<port_wrapper>& source,
                                      const std::shared_ptr<port_wrapper>& destination);
// The wrapper of each kind of a port, found or made and attached (wrap_unit_port).
std::shared_ptr<device_frame_wrapper> device_frame_wrapper_init(unit_device* device,
                                                                std::weak_ptr<unit_port> port);
std::shared_ptr<frame_storage_wrapper> frame_storage_wrapper_init(unit_device* device,
                                                                  std::weak_ptr<unit_port> port);
// The host data address of a frame's host wrapper; -9 status when there is none.
unit_result_value<void*> host_frame_data(const std::shared_ptr<port_wrapper>& wrapper);

// Maps a wrapper's memory for reading (0) or writing (1); release with port_unmap_memory.
unit_result_value<mapped_buffer> port_map_memory(const std::shared_ptr<port_wrapper>& wrapper,
                                                 std::int32_t mode);
unit_run_status port_unmap_memory(const mapped_buffer& mapping);
// Copies the bytes of one mapping into another: -9 when the destination is smaller; rows are
// copied by their strides when the source gives one stride that differs from the destination's.
unit_run_status mapped_buffer_copy(mapped_buffer& destination, const mapped_buffer& source);
// Appends a byte stride; -3 when the mapping already holds eight.
unit_run_status mapped_buffer_add_stride(mapped_buffer& mapping, std::int64_t stride);

// The cache a unit hands to the support library's copy between wrappers (device memory the copy
// may keep between runs, by key).
using wrapper_copy_cache = std::unordered_map<std::uint64_t, std::uint64_t, fnv1a_key_hash>;
// Copies the memory of the first wrapper's port into the Level Zero wrapper's port; the cache may
// be null.
unit_run_status port_wrapper_copy(unit_device* device, wrapper_copy_cache* cache,
                                  const std::shared_ptr<port_wrapper>& first,
                                  const std::shared_ptr<port_wrapper>& level_zero);
// Resources of a wrapper (see unit_support_services): -9 for a missing wrapper.
unit_run_status port_wrapper_attach_resource(const std::shared_ptr<port_wrapper>& wrapper,
                                             wrapper_resource_record record, std::int32_t kind);
bool port_wrapper_has_resource(const std::shared_ptr<port_wrapper>& wrapper, std::int32_t kind);
// The Level Zero image over a wrapper's port (plane -1: the whole frame; 0 and 1: its planes).
unit_result_value<void*> port_image_handle(unit_device* device, const std::shared_ptr<port_wrapper>& wrapper);
unit_result_value<void*> port_plane_image_handle(unit_device* device,
                                                 const std::shared_ptr<port_wrapper>& wrapper,
                                                 std::int32_t plane);
// What a resource record of a frame holds: the frame's byte size, and the bytes of one element.
inline std::int64_t port_size_value(const unit_frame& frame) { return frame.byte_size(); }
std::int64_t port_size_factor(const unit_frame& frame);

unit_result_value<void*> port_device_pointer(const std::shared_ptr<port_wrapper>& wrapper);
unit_result_value<void*> port_plane_pointer(const std::shared_ptr<port_wrapper>& wrapper, std::int32_t plane);
unit_result_value<std::int64_t> port_row_pitch(const std::shared_ptr<port_wrapper>& wrapper);

// ---- Devices and program stores ----

// The GPU handles of the device (kind 9: Level Zero; kind 2: the storage device).
unit_result_value<gpu_device_handle_set> gpu_device_handles(unit_device* device, std::int32_t kind);
unit_result_value<device_kernel> device_get_kernel(unit_device* device, std::string_view name, bool build);
unit_result_value<kernel_tile_sizes> device_kernel_tile_size(unit_device* device, std::string_view name);
std::shared_ptr<unit_program_store> device_program_store(unit_device* device);
unit_run_status program_store_add(const std::shared_ptr<unit_program_store>& store, std::string_view name,
                                  const program_image_record& record, std::string_view metadata);
// A closed command list as a work object: running it executes the list on the queue (the fourth
// handle of the device's GPU handle set) and waits for it; its status is the execution's
// (status_from_device_result). A list that is still recorded into fails to execute.
std::shared_ptr<unit_task> command_list_task(void* queue, void* command_list);
// The same over the device's own queue; the device's handle status when it has no GPU handles.
unit_result_value<std::shared_ptr<unit_task>> command_list_work_init(unit_device* device, void* command_list);

// ---- Resources ----

bool resource_store_contains(std::string_view name);
// The bytes kept under the name; null and 0 when there are none.
unit_data_block resource_store_data(std::string_view name);

}  // namespace inferium::units
