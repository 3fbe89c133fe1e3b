/*
 * Implements the operations that units call on the support library, nearly all as thin guards in
 * front of an installed service object, a context, a frame or a device. The service-backed calls
 * look up the installed services anew at each call and, when there are none, answer with null,
 * false, an empty block or support_unavailable_status instead of dereferencing. Statuses are
 * negative on failure, and calls that yield a value pair the status with an optional that is empty
 * on the failures detected here. Level Zero results are turned into such statuses with a readable
 * message. Work is built as tasks, either around a caller's function with a future for its status
 * or around a command list, and is then handed to a context to run.
 */
#include "inferium/units/framework/unit_support_calls.hpp"

#include <level_zero/ze_api.h>

#include <algorithm>
#include <new>
#include <cstring>

#include "inferium/units/framework/pixel_formats.hpp"
#include "inferium/units/framework/port_data_types.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"

namespace inferium::units {

namespace {

// Pairs a Level Zero code with its spelling; the names are string literals, so the pointers stay
// valid for the whole run.
struct result_name {
  ze_result_t code;
  const char* name;
};

// Searched from front to back by result_code_text. The order of entries carries no meaning, and a
// code left out still gets a text, its hexadecimal form.
constexpr result_name result_names[] = {
    {ZE_RESULT_SUCCESS, "ZE_RESULT_SUCCESS"},
    {ZE_RESULT_NOT_READY, "ZE_RESULT_NOT_READY"},
    {ZE_RESULT_ERROR_DEVICE_LOST, "ZE_RESULT_ERROR_DEVICE_LOST"},
    {ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY, "ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY"},
    {ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY, "ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY"},
    {ZE_RESULT_ERROR_MODULE_BUILD_FAILURE, "ZE_RESULT_ERROR_MODULE_BUILD_FAILURE"},
    {ZE_RESULT_ERROR_MODULE_LINK_FAILURE, "ZE_RESULT_ERROR_MODULE_LINK_FAILURE"},
    {ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET, "ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET"},
    {ZE_RESULT_ERROR_INSUFFICIENT_PERMISSIONS, "ZE_RESULT_ERROR_INSUFFICIENT_PERMISSIONS"},
    {ZE_RESULT_ERROR_NOT_AVAILABLE, "ZE_RESULT_ERROR_NOT_AVAILABLE"},
    {ZE_RESULT_ERROR_UNINITIALIZED, "ZE_RESULT_ERROR_UNINITIALIZED"},
    {ZE_RESULT_ERROR_UNSUPPORTED_VERSION, "ZE_RESULT_ERROR_UNSUPPORTED_VERSION"},
    {ZE_RESULT_ERROR_UNSUPPORTED_FEATURE, "ZE_RESULT_ERROR_UNSUPPORTED_FEATURE"},
    {ZE_RESULT_ERROR_INVALID_ARGUMENT, "ZE_RESULT_ERROR_INVALID_ARGUMENT"},
    {ZE_RESULT_ERROR_INVALID_NULL_HANDLE, "ZE_RESULT_ERROR_INVALID_NULL_HANDLE"},
    {ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE, "ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE"},
    {ZE_RESULT_ERROR_INVALID_NULL_POINTER, "ZE_RESULT_ERROR_INVALID_NULL_POINTER"},
    {ZE_RESULT_ERROR_INVALID_SIZE, "ZE_RESULT_ERROR_INVALID_SIZE"},
    {ZE_RESULT_ERROR_UNSUPPORTED_SIZE, "ZE_RESULT_ERROR_UNSUPPORTED_SIZE"},
    {ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT, "ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT"},
    {ZE_RESULT_ERROR_INVALID_SYNCHRONIZATION_OBJECT, "ZE_RESULT_ERROR_INVALID_SYNCHRONIZATION_OBJECT"},
    {ZE_RESULT_ERROR_INVALID_ENUMERATION, "ZE_RESULT_ERROR_INVALID_ENUMERATION"},
    {ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION, "ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION"},
    {ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT, "ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT"},
    {ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "ZE_RESULT_ERROR_INVALID_NATIVE_BINARY"},
    {ZE_RESULT_ERROR_INVALID_GLOBAL_NAME, "ZE_RESULT_ERROR_INVALID_GLOBAL_NAME"},
    {ZE_RESULT_ERROR_INVALID_KERNEL_NAME, "ZE_RESULT_ERROR_INVALID_KERNEL_NAME"},
    {ZE_RESULT_ERROR_INVALID_FUNCTION_NAME, "ZE_RESULT_ERROR_INVALID_FUNCTION_NAME"},
    {ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION, "ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION"},
    {ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION, "ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION"},
    {ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX, "ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX"},
    {ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE, "ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE"},
    {ZE_RESULT_ERROR_INVALID_KERNEL_ATTRIBUTE_VALUE, "ZE_RESULT_ERROR_INVALID_KERNEL_ATTRIBUTE_VALUE"},
    {ZE_RESULT_ERROR_INVALID_MODULE_UNLINKED, "ZE_RESULT_ERROR_INVALID_MODULE_UNLINKED"},
    {ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE, "ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE"},
    {ZE_RESULT_ERROR_OVERLAPPING_REGIONS, "ZE_RESULT_ERROR_OVERLAPPING_REGIONS"},
    {ZE_RESULT_ERROR_UNKNOWN, "ZE_RESULT_ERROR_UNKNOWN"},
};

// May return null. Callers keep the pointer in a local, so that the null test and the use that
// follows concern the same object.
unit_support_services* services() { return installed_unit_support_services(); }

}  // namespace

std::string result_code_text(std::int32_t result) {
  for (const result_name& entry : result_names) {
    if (static_cast<std::int32_t>(entry.code) == result) return entry.name;
  }
  // The cast to unsigned makes a negative code print as its 32-bit pattern: -1 gives 0xffffffff,
  // and 5, which has no entry, gives 0x00000005.
  return fmt::format("0x{:08x}", static_cast<std::uint32_t>(result));
}

// Level Zero error codes are positive numbers, so they can't be passed on as they are to callers
// that test for status < 0. Everything except ZE_RESULT_SUCCESS is mapped to
// device_failure_status, ZE_RESULT_NOT_READY included; the original code survives only in the
// message text.
unit_run_status status_from_device_result(std::int32_t result, std::string_view action) {
  if (result == static_cast<std::int32_t>(ZE_RESULT_SUCCESS)) return 0;
  return make_unit_status(device_failure_status,
                          fmt::format("{} failed with {}", action, result_code_text(result)));
}

bool unit_check_condition(bool condition, std::string_view what, const source_location_record& location) {
  // The level is tested before formatting, so a passing condition, or a log that starts above
  // level 4, costs no string building. The return value is the same whether or not a line was
  // written.
  if (!condition && unit_log_min_level() <= 4) {
    write_unit_log(4, {}, fmt::format("condition failed: {} ({})", what, source_location_record(location)));
  }
  return condition;
}

// Takes the address of the logger that the services hand out by reference, so the caller gets a
// pointer it must not delete.
unit_logger* logger_for_level(std::int32_t level) {
  unit_support_services* installed = services();
  return installed ? &installed->logger(level) : nullptr;
}

// The minimum level is read at the time of the call. A caller that keeps the pointer keeps the
// logger of that level, even if the minimum level changes afterwards.
unit_logger* unit_logger_for_level() {
  unit_support_services* installed = services();
  return installed ? &installed->logger(installed->log_min_level.load()) : nullptr;
}

// The pointer loses its type here; code that uses it must cast it back to unit_support_services*,
// the exact type it was converted from.
void* support_handle_routine() { return services(); }

// Writes a snapshot: neither the services pointer nor the level follows later changes, so an
// object built before a support library is installed keeps null and 0. A null object is ignored.
void support_library_object_init(support_library_object* object) {
  if (object == nullptr) return;
  unit_support_services* installed = services();
  // Placement new constructs into storage the caller provides, which must be large enough and
  // aligned for the type. Nothing that was there before is destroyed first.
  new (object) support_library_object{installed, installed ? installed->log_min_level.load() : 0};
}

bool context_has_input(const unit_context& context, std::string_view name) {
  // One local list supplies both iterators of the search; asking the context twice could give
  // iterators into two different vectors. The match is exact, including case.
  const std::vector<std::string> names = context.input_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool context_has_output(const unit_context& context, std::string_view name) {
  const std::vector<std::string> names = context.output_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::unique_ptr<unit_description> context_init() {
  unit_support_services* installed = services();
  return installed ? installed->make_description() : nullptr;
}

// A null work object is refused with -3 before the context sees it. Otherwise ownership of this
// reference moves into submit, whose status is returned unchanged.
unit_run_status context_execute(unit_context& context, std::shared_ptr<unit_task> work) {
  if (!work) return make_unit_status(-3, "no work object to execute");
  return context.submit(std::move(work));
}

std::shared_ptr<unit_task> make_default_work_object() { return std::make_shared<unit_task>(nullptr); }

// Wraps the body so that its outcome reaches two places: the returned status goes to whoever runs
// the task, and the promise feeds the shared future for waiters. The work is meant to run once,
// because setting a satisfied promise a second time throws std::future_error.
task_work_object make_task_work_object(std::function<unit_run_status()> body) {
  // The promise lives in the work object: when the work goes without having run, the promise goes
  // unsatisfied and its waiters see a broken promise.
  auto promise = std::make_shared<std::promise<unit_run_status>>();
  // The future is taken before the promise is captured by the task, and shared so that several
  // waiters can each read the status.
  std::shared_future<unit_run_status> result = promise->get_future().share();
  auto work = std::make_shared<unit_task>([promise, body = std::move(body)]() -> unit_run_status {
    unit_run_status status = 0;
    try {
      // An empty body counts as success with status 0, since calling an empty std::function would
      // throw.
      status = body ? body() : 0;
    } catch (...) {
      // On an exception the two sides differ: waiters get the original exception rethrown from the
      // future, while the runner gets -8. The early return keeps set_value from being called on
      // the promise that set_exception has already satisfied.
      promise->set_exception(std::current_exception());
      return make_unit_status(-8, "the task raised an error");
    }
    promise->set_value(status);
    return status;
  });
  return {std::move(work), std::move(result)};
}

unit_run_status slot_forward_value(const slot_handle& destination, const slot_handle& source) {
  if (!destination || !source) return make_unit_status(-9, "a slot to forward between is not bound");
  // Compares the pointers, not the values: two handles to the same entry need no forwarding, and
  // the entry isn't asked to forward from itself.
  if (destination == source) return 0;
  return destination->forward_value_from(*source);
}

unit_run_status frame_set_format_code(unit_frame& frame, std::int32_t code) {
  return frame.set_pixel_format(code);
}

unit_run_status frame_set_format_by_name(unit_frame& frame, std::string_view name) {
  const std::int32_t code = lookup_code_by_name(name);
  // The lookup reports an unknown name through a sentinel code, which has to be caught here so
  // that it is never passed to the frame as a format.
  if (code == pixel_format_unknown_name) {
    return make_unit_status(-6, fmt::format("no pixel format is named '{}'", name));
  }
  return frame.set_pixel_format(code);
}

unit_run_status frame_set_kind_code(unit_frame& frame, std::int32_t code) {
  return frame.set_kind_code(code);
}

unit_run_status frame_set_shape(unit_frame& frame, const std::vector<std::int64_t>& shape) {
  unit_run_status status = frame.set_shape(shape);
  // Keeps the frame's own negative code and attaches a message that shows the extents. The doubled
  // braces print literally, so a shape of 2 and 3 reads {2, 3}. Zero and positive statuses pass
  // through as they are.
  if (status < 0)
    return make_unit_status(status,
                            fmt::format("the frame refuses the shape {{{}}}", fmt::join(shape, ", ")));
  return status;
}

std::int64_t frame_element_size(const unit_frame& frame) {
  return port_data_type_element_size(frame.data_type());
}

// The kind and size are read at the time of the call; the returned object is a copy of these two
// numbers and doesn't keep the frame's memory alive.
std::optional<frame_memory_object> frame_memory(const unit_frame& frame) {
  if (!frame.has_memory()) return std::nullopt;
  return frame_memory_object{frame.storage_kind(), frame.byte_size()};
}

// Overwrites the existing extents only; their number stays the same, and an empty shape stays
// empty.
void shape_fill(std::vector<std::int64_t>& shape, std::int64_t value) {
  std::fill(shape.begin(), shape.end(), value);
}

// For one or more extents the product of all extents is preserved, so the element count stays the
// same. The product of the merged leading extents has to fit in std::int64_t.
std::vector<std::int64_t> shape_fold(const std::vector<std::int64_t>& shape, std::size_t extents) {
  if (extents == 0) return {};
  if (shape.size() <= extents) {
    // Pads in front: {4, 5} folded to 4 gives {1, 1, 4, 5}, and an empty shape folded to 2 gives
    // {1, 1}. When the sizes are equal no 1s are added and the shape comes back unchanged.
    std::vector<std::int64_t> folded(extents - shape.size(), 1);
    folded.insert(folded.end(), shape.begin(), shape.end());
    return folded;
  }
  // The extra 1 is there because the merged extents together fill one place of the result. Folding
  // {2, 3, 4, 5} to 2 merges 4 - 2 + 1 = 3 extents into 24 and keeps the last, giving {24, 5}.
  const std::size_t merged = shape.size() - extents + 1;
  std::int64_t first = 1;
  for (std::size_t i = 0; i < merged; ++i) first *= shape[i];
  // The braces make a vector with one element, the product; parentheses would make a vector of
  // that many zeros.
  std::vector<std::int64_t> folded{first};
  folded.insert(folded.end(), shape.begin() + static_cast<std::ptrdiff_t>(merged), shape.end());
  return folded;
}

std::shared_ptr<port_wrapper> port_wrapper_find(const std::weak_ptr<unit_port>& port, std::int32_t kind) {
  unit_support_services* installed = services();
  return installed ? installed->find_wrapper(port, kind) : nullptr;
}

unit_run_status port_wrapper_attach(std::shared_ptr<port_wrapper> wrapper, std::int32_t kind) {
  unit_support_services* installed = services();
  if (!installed) return support_unavailable_status;
  return installed->register_wrapper(std::move(wrapper), kind);
}

// The services are tested before the wrapper, so without a support library the answer is
// support_unavailable_status even for a null wrapper.
unit_run_status port_wrapper_complete(const std::shared_ptr<port_wrapper>& wrapper) {
  unit_support_services* installed = services();
  if (!installed) return support_unavailable_status;
  if (!wrapper) return make_unit_status(-9, "no wrapper to complete");
  return installed->complete_wrapper(wrapper);
}

unit_run_status port_wrapper_transfer(unit_device* device, const std::shared_ptr<port_wrapper>& source,
                                      const std::shared_ptr<port_wrapper>& destination) {
  unit_support_services* installed = services();
  if (!installed) return support_unavailable_status;
  if (!source || !destination) return make_unit_status(-9, "a wrapper to transfer between is missing");
  return installed->transfer_wrapper(device, source, destination);
}

std::shared_ptr<device_frame_wrapper> device_frame_wrapper_init(unit_device* device,
                                                                std::weak_ptr<unit_port> port) {
  return wrap_unit_port<device_frame_wrapper>(device, std::move(port));
}

std::shared_ptr<frame_storage_wrapper> frame_storage_wrapper_init(unit_device* device,
                                                                  std::weak_ptr<unit_port> port) {
  return wrap_unit_port<frame_storage_wrapper>(device, std::move(port));
}

unit_result_value<void*> host_frame_data(const std::shared_ptr<port_wrapper>& wrapper) {
  // The wrapper is tested before the services here, so a missing wrapper or one of another kind
  // gives -9 whether or not a support library is installed. The code comparison keeps a device
  // pointer from being returned as a host address.
  if (!wrapper || wrapper->wrapper_code() != host_frame_wrapper::code) {
    return {make_unit_status(-9, "the frame has no host frame wrapper"), std::nullopt};
  }
  unit_support_services* installed = services();
  if (!installed) return {support_unavailable_status, std::nullopt};
  return installed->wrapper_device_pointer(wrapper);
}

unit_result_value<mapped_buffer> port_map_memory(const std::shared_ptr<port_wrapper>& wrapper,
                                                 std::int32_t mode) {
  return map_port_wrapper(wrapper, mode);
}

unit_run_status port_unmap_memory(const mapped_buffer& mapping) { return unmap_port_wrapper(mapping); }

unit_run_status mapped_buffer_copy(mapped_buffer& destination, const mapped_buffer& source) {
  if (!destination.data || !source.data) return make_unit_status(-9, "a mapping to copy between has no data");
  if (destination.byte_size < source.byte_size) {
    return make_unit_status(-9, fmt::format("the destination mapping holds {} bytes, the source {}",
                                            destination.byte_size, source.byte_size));
  }
  // Only the source's bytes are written: 64 bytes copied into a mapping of 100 leave the last 36
  // untouched. memmove allows the two mappings to overlap, which memcpy would not.
  if (source.byte_size > 0) std::memmove(destination.data, source.data, source.byte_size);
  return 0;
}

unit_run_status mapped_buffer_add_stride(mapped_buffer& mapping, std::int64_t stride) {
  // Tested before the write, so the index stays inside the strides array and a full mapping is
  // left unchanged.
  if (mapping.stride_count >= mapped_buffer_max_strides) {
    return make_unit_status(-3, "a mapping holds at most eight strides");
  }
  // Stores at the old count and then raises it: with two strides present the new one goes to index
  // 2 and the count becomes 3.
  mapping.strides[mapping.stride_count++] = stride;
  return 0;
}

unit_run_status port_wrapper_copy(unit_device* device, wrapper_copy_cache* cache,
                                  const std::shared_ptr<port_wrapper>& first,
                                  const std::shared_ptr<port_wrapper>& level_zero) {
  // Host ports are copied in place: the copy keeps no device memory between runs, so the cache
  // stays as the unit gave it.
  (void)cache;
  // Null wrappers and absent services are handled by port_wrapper_transfer, whose statuses come
  // back from here.
  return port_wrapper_transfer(device, first, level_zero);
}

unit_run_status port_wrapper_attach_resource(const std::shared_ptr<port_wrapper>& wrapper,
                                             wrapper_resource_record record, std::int32_t kind) {
  unit_support_services* installed = services();
  if (!installed) return support_unavailable_status;
  if (!wrapper) return make_unit_status(-9, "no wrapper to attach a resource to");
  return installed->attach_wrapper_resource(wrapper, std::move(record), kind);
}

// False covers three cases alike: no services, a null wrapper, or no resource of that kind. The
// order of the tests matters, as each one guards the dereference after it.
bool port_wrapper_has_resource(const std::shared_ptr<port_wrapper>& wrapper, std::int32_t kind) {
  unit_support_services* installed = services();
  return installed && wrapper && installed->wrapper_has_resource(wrapper, kind);
}

unit_result_value<void*> port_image_handle(unit_device* device,
                                           const std::shared_ptr<port_wrapper>& wrapper) {
  // Passes -1 as the plane to select the whole frame; the checks of services and wrapper happen in
  // the plane version.
  return port_plane_image_handle(device, wrapper, -1);
}

unit_result_value<void*> port_plane_image_handle(unit_device* device,
                                                 const std::shared_ptr<port_wrapper>& wrapper,
                                                 std::int32_t plane) {
  unit_support_services* installed = services();
  if (!installed) return {support_unavailable_status, std::nullopt};
  if (!wrapper) return {make_unit_status(-9, "no wrapper for an image"), std::nullopt};
  return installed->wrapper_image(device, wrapper, plane);
}

std::int64_t port_size_factor(const unit_frame& frame) { return frame_element_size(frame); }

unit_result_value<void*> port_device_pointer(const std::shared_ptr<port_wrapper>& wrapper) {
  unit_support_services* installed = services();
  if (!installed) return {support_unavailable_status, std::nullopt};
  if (!wrapper) return {make_unit_status(-9, "no wrapper for a device pointer"), std::nullopt};
  return installed->wrapper_device_pointer(wrapper);
}

unit_result_value<void*> port_plane_pointer(const std::shared_ptr<port_wrapper>& wrapper,
                                            std::int32_t plane) {
  unit_support_services* installed = services();
  if (!installed) return {support_unavailable_status, std::nullopt};
  if (!wrapper) return {make_unit_status(-9, "no wrapper for a plane pointer"), std::nullopt};
  return installed->wrapper_plane_pointer(wrapper, plane);
}

unit_result_value<std::int64_t> port_row_pitch(const std::shared_ptr<port_wrapper>& wrapper) {
  unit_support_services* installed = services();
  if (!installed) return {support_unavailable_status, std::nullopt};
  if (!wrapper) return {make_unit_status(-9, "no wrapper for a row pitch"), std::nullopt};
  return installed->wrapper_row_pitch(wrapper);
}

// Device calls go straight to the device and don't consult the installed services. A null device
// gives -8, unlike the -9 used for missing wrappers.
unit_result_value<gpu_device_handle_set> gpu_device_handles(unit_device* device, std::int32_t kind) {
  if (!device) return {make_unit_status(-8, "no device for GPU handles"), std::nullopt};
  return device->gpu_handles(kind);
}

unit_result_value<device_kernel> device_get_kernel(unit_device* device, std::string_view name, bool build) {
  if (!device) return {make_unit_status(-8, "no device to find a kernel on"), std::nullopt};
  return device->get_kernel(name, build);
}

unit_result_value<kernel_tile_sizes> device_kernel_tile_size(unit_device* device, std::string_view name) {
  if (!device) return {make_unit_status(-8, "no device for a kernel tile size"), std::nullopt};
  return device->kernel_tile_size(name);
}

// Passes a null device on as a null store, which program_store_add then reports as -8, so the two
// calls can be chained without a test in between.
std::shared_ptr<unit_program_store> device_program_store(unit_device* device) {
  return device ? device->program_store() : nullptr;
}

unit_run_status program_store_add(const std::shared_ptr<unit_program_store>& store, std::string_view name,
                                  const program_image_record& record, std::string_view metadata) {
  if (!store) return make_unit_status(-8, fmt::format("no program store to add program '{}' to", name));
  return store->add(name, record, metadata);
}

// Captures the raw handles without owning them: the queue and the list must stay valid until the
// task has finished running. Null handles are detected when the task runs, not when it is created,
// so that error appears as the run's status.
std::shared_ptr<unit_task> command_list_task(void* queue, void* command_list) {
  return std::make_shared<unit_task>([queue, command_list]() -> unit_run_status {
    if (!queue || !command_list)
      return make_unit_status(-8, "a command list work object needs a queue and a list");
    auto* list = static_cast<ze_command_list_handle_t>(command_list);
    auto* target = static_cast<ze_command_queue_handle_t>(queue);
    // The list is submitted as an array of one, without a fence. If submission fails the task
    // returns at once, and the queue is not waited on.
    if (unit_run_status status = status_from_device_result(
            zeCommandQueueExecuteCommandLists(target, 1, &list, nullptr), "executing a command list");
        status < 0) {
      return status;
    }
    // Blocks the running thread with no time limit until the queue's submitted work is done,
    // including lists that others submitted to the same queue.
    return status_from_device_result(zeCommandQueueSynchronize(target, UINT64_MAX),
                                     "waiting for a command list");
  });
}

unit_result_value<std::shared_ptr<unit_task>> command_list_work_init(unit_device* device,
                                                                     void* command_list) {
  unit_result_value<gpu_device_handle_set> handles = gpu_device_handles(device, 9);
  // The value may be dereferenced only after this test. A null device also ends here, with the -8
  // from gpu_device_handles.
  if (handles.status < 0) return {handles.status, std::nullopt};
  // The returned 0 means only that the task was made; nothing has been executed yet. If the queue
  // handle is null, the failure shows up when the task runs.
  return {0, command_list_task(handles.value->handles[3], command_list)};
}

bool resource_store_contains(std::string_view name) {
  unit_support_services* installed = services();
  return installed && installed->data_block_exists(name);
}

// Without services the result is a value-initialized block, so callers get an object to inspect
// rather than an error status.
unit_data_block resource_store_data(std::string_view name) {
  unit_support_services* installed = services();
  return installed ? installed->data_block(name) : unit_data_block{};
}

}  // namespace inferium::units
