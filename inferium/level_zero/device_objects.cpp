// Command lists, command queues and fences of the device back-end.

#include "inferium/level_zero/device_objects.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/core/memory_errors.hpp"
#include "inferium/level_zero/compiled_graph.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {

namespace {

// The three logger names are handed to logger_with_level_of together with the default logger when
// a wrapper is constructed, so each kind of object logs under its own name.
constexpr std::string_view command_list_logger_name = "CommandList";
constexpr std::string_view command_queue_logger_name = "CommandQueue";
constexpr std::string_view fence_logger_name = "Fence";
static_assert(command_list_logger_name.size() == 11 && command_queue_logger_name.size() == 12 &&
              fence_logger_name.size() == 5);

// The arguments must match this format: a C string, then an unsigned long long. That is why
// log_destroy_failure casts the result before printing it.
constexpr const char* destroy_failure_format = "Destroying a %s failed with result 0x%llx";
constexpr std::string_view compiler_log_text = "; compiler log: ";
constexpr std::string_view driver_log_text = "; driver log: ";
constexpr std::string_view workload_entry_name = "pfnSetWorkloadType";
constexpr std::string_view graph_run_text = "while running the graph on the device";
static_assert(workload_entry_name.size() == 18);

// Does nothing for a successful result or when level 0 is off, so destroy_object can pass the
// outcome of its second attempt without testing it first.
void log_destroy_failure(const logger& log, const char* what, ze_result_t result) {
  if (result != ZE_RESULT_SUCCESS && logger_enabled(log, 0)) {
    log_line(log, 0,
             format_printf(destroy_failure_format, what,
                           static_cast<unsigned long long>(static_cast<int64_t>(result))));
  }
}

// Destroys the object of a wrapper that goes away. A destroy that fails leaves the object alive in
// the driver, and with the wrapper gone nothing holds its handle any more: it would stay for the
// rest of the process (a command list with everything it recorded). So a failure is logged and the
// destroy tried once more, after `before_retry` (a command list is reset first, which drops its
// commands); a second failure is logged too, and the object is then the driver's to keep. Never
// throws.
template <typename Handle>
void destroy_object(const logger& log, const char* what, Handle handle,
                    ze_result_t(ZE_APICALL* destroy)(Handle), void (*before_retry)(Handle) = nullptr) {
  const ze_result_t first = destroy(handle);
  if (first == ZE_RESULT_SUCCESS) return;
  log_destroy_failure(log, what, first);
  if (before_retry != nullptr) before_retry(handle);
  log_destroy_failure(log, what, destroy(handle));
}

// The reset result is dropped because the second destroy follows whatever the reset returned, and
// the outcome of that destroy is the one logged.
void reset_before_destroy(ze_command_list_handle_t list) { (void)zeCommandListReset(list); }

// Shared by the destructor and by the constructor's failure path, so both reset the list before a
// second attempt.
void destroy_command_list(const logger& log, ze_command_list_handle_t list) {
  destroy_object(log, "command list", list, &zeCommandListDestroy, &reset_before_destroy);
}

// The checked-call convention for the graph-extension calls: the message ends with the compiler log.
#define INFERIUM_ZE_CHECK_GRAPH(state, entry_point, call)                                        \
  do {                                                                                           \
    const int32_t graph_result_ = static_cast<int32_t>(call);                                    \
    if (graph_result_ != 0) {                                                                    \
      ::inferium::core::throw_general_error(__FILE__, __LINE__,                                  \
                                            checked_call_message((entry_point), graph_result_) + \
                                                std::string(compiler_log_text) +                 \
                                                graph_extension_compiler_log(state));            \
    }                                                                                            \
  } while (false)

}  // namespace

namespace {

// The driver compiler's log read through the graph extension; empty when the extension version
// offers no log or reading it fails. Never throws.
std::string graph_extension_compiler_log(const level_zero_device_state& state) {
  // The tests run from left to right: the log entry is looked at only once a table exists and the
  // version is at least 1.4. A 1.3 record returns empty text without that slot being read.
  const auto* record = state.graph_extension.get();
  if (record == nullptr || record->table == nullptr || record->version < make_version(1, 4) ||
      record->table->pfnBuildLogGetString == nullptr) {
    return {};
  }
  // The first call passes no buffer and only asks for the size; the second fills a buffer of that
  // size. A failure in either call gives empty text, so the error being reported is not replaced
  // by one about its log.
  uint32_t size = 0;
  if (record->table->pfnBuildLogGetString(nullptr, &size, nullptr) != ZE_RESULT_SUCCESS || size == 0) {
    return {};
  }
  std::string text(size, '\0');
  if (record->table->pfnBuildLogGetString(nullptr, &size, text.data()) != ZE_RESULT_SUCCESS) {
    return {};
  }
  // The second call may change `size`. The text is cut to a smaller value, but a larger one is
  // capped at the buffer: with 100 bytes allocated, 80 leaves 80 characters and 120 leaves 100.
  text.resize(std::min<size_t>(size, text.size()));
  return text;
}

}  // namespace

command_list::command_list(std::shared_ptr<level_zero_device_state> device_state, uint32_t ordinal,
                           bool mutable_list)
    : state(std::move(device_state)), log(logger_with_level_of(default_logger(), command_list_logger_name)) {
  // This descriptor is chained for every list, whatever `mutable_list` says. The flag only decides
  // whether a command id is taken after creation.
  ze_mutable_command_list_exp_desc_t mutable_desc{};
  mutable_desc.stype = ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_LIST_EXP_DESC;
  ze_command_list_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC;
  desc.pNext = &mutable_desc;
  desc.commandQueueGroupOrdinal = ordinal;
  desc.flags = 0;
  INFERIUM_ZE_CHECK("zeCommandListCreate",
                    zeCommandListCreate(state->context, state->device, &desc, &handle));
  if (mutable_list) {
    // The id belongs to the next command appended. If a barrier or timestamp is to come before the
    // graph, take_next_mutable_command_id must be called after it to replace this id.
    ze_mutable_command_id_exp_desc_t id_desc{};
    id_desc.stype = ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_ID_EXP_DESC;
    id_desc.flags = ZE_MUTABLE_COMMAND_EXP_FLAG_GRAPH_ARGUMENT;
    const ze_result_t result = zeCommandListGetNextCommandIdExp(handle, &id_desc, &mutable_command_id);
    if (result != ZE_RESULT_SUCCESS) {
      // The constructor does not finish, so the list it created is released here.
      destroy_command_list(log, handle);
      // `result` is already known to be a failure, so this check throws. It reports the id call,
      // not the outcome of the destroy above.
      INFERIUM_ZE_CHECK("zeCommandListGetNextCommandIdExp", result);
    }
  }
}

// The body runs before the members are released, so the context held through `state` still exists
// while the list is destroyed.
command_list::~command_list() { destroy_command_list(log, handle); }

command_queue::command_queue(std::shared_ptr<level_zero_device_state> device_state,
                             ze_command_queue_priority_t priority, uint32_t ordinal, bool use_extension,
                             bool synchronous)
    : state(std::move(device_state)),
      log(logger_with_level_of(default_logger(), command_queue_logger_name)),
      synchronous_(synchronous) {
  ze_command_queue_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC;
  desc.ordinal = ordinal;
  desc.index = 0;
  desc.flags = 0;
  desc.mode = synchronous ? ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS : ZE_COMMAND_QUEUE_MODE_DEFAULT;
  desc.priority = priority;
  // Declared outside the `if` because desc.pNext keeps its address until zeCommandQueueCreate has
  // read it.
  ze_command_queue_workload_ext_desc_t workload_desc{};
  if (use_extension) {
    // Discovery stores a record even when the driver lacks the extension, with version 0, so a
    // null test alone would not detect that case.
    if (state->queue_extension == nullptr || state->queue_extension->version == 0) {
      INFERIUM_THROW("The driver's command-queue extension is needed for this queue but is not offered");
    }
    workload_desc.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_WORKLOAD_EXT_DESC;
    workload_desc.turbo = 1;
    desc.pNext = &workload_desc;
  }
  INFERIUM_ZE_CHECK("zeCommandQueueCreate",
                    zeCommandQueueCreate(state->context, state->device, &desc, &handle));
}

// No step is passed for between the attempts, so a failed destroy is simply repeated once.
command_queue::~command_queue() { destroy_object(log, "command queue", handle, &zeCommandQueueDestroy); }

// The fence keeps a reference to neither the queue nor its state, so the caller must destroy the
// fence before the queue.
device_fence::device_fence(const command_queue& queue)
    : log(logger_with_level_of(default_logger(), fence_logger_name)) {
  ze_fence_desc_t desc{};
  desc.stype = ZE_STRUCTURE_TYPE_FENCE_DESC;
  desc.flags = 0;
  INFERIUM_ZE_CHECK("zeFenceCreate", zeFenceCreate(queue.handle, &desc, &handle));
}

device_fence::~device_fence() { destroy_object(log, "fence", handle, &zeFenceDestroy); }

// A failed creation leaves the wrapper's constructor as an exception, so this and the two
// factories below never return a null pointer.
std::unique_ptr<command_list> create_command_list(std::shared_ptr<level_zero_device_state> state,
                                                  uint32_t ordinal, bool mutable_list) {
  return std::make_unique<command_list>(std::move(state), ordinal, mutable_list);
}

std::unique_ptr<command_queue> create_command_queue(std::shared_ptr<level_zero_device_state> state,
                                                    ze_command_queue_priority_t priority, uint32_t ordinal,
                                                    bool use_extension, bool synchronous) {
  return std::make_unique<command_queue>(std::move(state), priority, ordinal, use_extension, synchronous);
}

std::unique_ptr<device_fence> create_fence(const command_queue& queue) {
  return std::make_unique<device_fence>(queue);
}

// No event is signalled or waited for. The barrier only makes commands appended after it wait for
// those appended before it.
void append_barrier(command_list& list) {
  INFERIUM_ZE_CHECK("zeCommandListAppendBarrier",
                    zeCommandListAppendBarrier(list.handle, nullptr, 0, nullptr));
}

// The device writes the value when the list executes, not when this returns, so `destination` must
// stay valid until that run has ended.
void append_write_global_timestamp(command_list& list, uint64_t* destination) {
  INFERIUM_ZE_CHECK("zeCommandListAppendWriteGlobalTimestamp",
                    zeCommandListAppendWriteGlobalTimestamp(list.handle, destination, nullptr, 0, nullptr));
}

// The record is dereferenced without a null test because discovery throws when there is no graph
// extension. A single entry may still be null and is tested before the call.
void append_graph_initialize(command_list& list, ze_graph_handle_t graph) {
  const auto& entries = list.state->graph_extension->entries;
  if (entries.pfnAppendGraphInitialize == nullptr) {
    INFERIUM_THROW("The graph extension has no pfnAppendGraphInitialize entry");
  }
  INFERIUM_ZE_CHECK_GRAPH(*list.state, "pfnAppendGraphInitialize",
                          entries.pfnAppendGraphInitialize(list.handle, graph, nullptr, 0, nullptr));
}

// Only records the run; the graph executes once the list is closed and submitted. For
// update_mutable_argument to reach this run, its id must be the last one taken before this append.
void append_graph_execute(command_list& list, ze_graph_handle_t graph,
                          ze_graph_profiling_query_handle_t query) {
  const auto& entries = list.state->graph_extension->entries;
  if (entries.pfnAppendGraphExecute == nullptr) {
    INFERIUM_THROW("The graph extension has no pfnAppendGraphExecute entry");
  }
  INFERIUM_ZE_CHECK_GRAPH(*list.state, "pfnAppendGraphExecute",
                          entries.pfnAppendGraphExecute(list.handle, graph, query, nullptr, 0, nullptr));
}

// Must come after the last append and before the list is submitted, since Level Zero executes only
// closed lists.
void close_command_list(command_list& list) {
  INFERIUM_ZE_CHECK("zeCommandListClose", zeCommandListClose(list.handle));
}

// Overwrites the id stored in the list, so later calls of update_mutable_argument address the
// newly chosen command and no longer the earlier one.
void take_next_mutable_command_id(command_list& list) {
  ze_mutable_command_id_exp_desc_t id_desc{};
  id_desc.stype = ZE_STRUCTURE_TYPE_MUTABLE_COMMAND_ID_EXP_DESC;
  id_desc.flags = ZE_MUTABLE_COMMAND_EXP_FLAG_GRAPH_ARGUMENT;
  INFERIUM_ZE_CHECK("zeCommandListGetNextCommandIdExp",
                    zeCommandListGetNextCommandIdExp(list.handle, &id_desc, &list.mutable_command_id));
}

// Changes one argument per call. The list must not be executing meanwhile, and it has to be closed
// again after the last update before it is submitted.
void update_mutable_argument(command_list& list, uint32_t index, const void* value) {
  ze_mutable_graph_argument_exp_desc_t argument{};
  // The comparison is strict: a driver with API 1.11 gets the current structure type, while 1.10
  // and anything older get the legacy one.
  argument.stype = list.state->driver_api_version > make_version(1, 10)
                       ? ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC
                       : ZE_STRUCTURE_TYPE_MUTABLE_GRAPH_ARGUMENT_EXP_DESC_LEGACY;
  argument.pNext = nullptr;
  argument.commandId = list.mutable_command_id;
  argument.argIndex = index;
  argument.pArgValue = value;
  ze_mutable_commands_exp_desc_t commands{};
  commands.stype = ZE_STRUCTURE_TYPE_MUTABLE_COMMANDS_EXP_DESC;
  // The argument descriptor hangs off the commands descriptor. Both are locals, which suffices
  // because they are read during the call below.
  commands.pNext = &argument;
  commands.flags = 0;
  INFERIUM_ZE_CHECK("zeCommandListUpdateMutableCommandsExp",
                    zeCommandListUpdateMutableCommandsExp(list.handle, &commands));
}

// The fence is signalled when the list has finished. On a queue in default mode this can return
// earlier, so the list and the memory it uses must stay alive until the fence has been waited for.
void execute_command_list_with_fence(command_queue& queue, command_list& list, device_fence& fence) {
  INFERIUM_ZE_CHECK("zeCommandQueueExecuteCommandLists",
                    zeCommandQueueExecuteCommandLists(queue.handle, 1, &list.handle, fence.handle));
}

void set_queue_workload_type(command_queue& queue, ze_command_queue_workload_type_t type) {
  const auto* record = queue.state->queue_extension.get();
  if (record == nullptr || record->version == 0) {
    INFERIUM_THROW(
        "The driver's command-queue extension is needed to set a workload type but is not offered");
  }
  // Separate from the test above so that the message can name the needed version: version 0 stops
  // there as not offered, whereas 0.9, or a record without a table, stops here.
  if (record->version < make_version(1, 0) || record->table == nullptr) {
    INFERIUM_THROW("The driver function ", workload_entry_name, " needs command-queue extension version ", 1,
                   ".", 0, " or later");
  }
  INFERIUM_ZE_CHECK(workload_entry_name, record->table->pfnSetWorkloadType(queue.handle, type));
}

// The store comes last because the driver call throws on failure. `mode_` therefore changes only
// after the driver has accepted the value.
void command_queue::apply_mode(int64_t value) {
  set_queue_workload_type(*this, workload_type_from_option(value));
  mode_.store(value);
}

// UINT64_MAX means no time limit, so the calling thread blocks until the fence is signalled or the
// driver reports an error.
void wait_fence(device_fence& fence) {
  INFERIUM_ZE_CHECK("zeFenceHostSynchronize", zeFenceHostSynchronize(fence.handle, UINT64_MAX));
}

void wait_graph_fence(const command_queue& queue, device_fence& fence) {
  // The result is kept instead of going through the checking macro, because the driver log has to
  // be added and the kind of error chosen before anything is thrown.
  const int32_t result = static_cast<int32_t>(zeFenceHostSynchronize(fence.handle, UINT64_MAX));
  if (result == ZE_RESULT_SUCCESS) return;
  std::string message = checked_call_message("zeFenceHostSynchronize", result);
  // A missing state or an unavailable log gives empty text, and the message then ends with the
  // failed call alone.
  const std::string log = queue.state ? graph_extension_compiler_log(*queue.state) : std::string();
  if (!log.empty()) message += std::string(driver_log_text) + log;
  // A graph that found no memory for its run is the engine's out-of-memory error, not a fault of
  // the device.
  if (is_out_of_memory_result(result)) {
    ::inferium::core::throw_out_of_memory_during(__FILE__, __LINE__,
                                                 std::string(graph_run_text) + " (" + message + ")");
  }
  ::inferium::core::throw_general_error(__FILE__, __LINE__, message);
}

// A signalled fence stays signalled, so without a reset before its next submission a wait would
// return at once. Reset it only when no submission is still using it.
void reset_fence(device_fence& fence) { INFERIUM_ZE_CHECK("zeFenceReset", zeFenceReset(fence.handle)); }

}  // namespace inferium::level_zero
