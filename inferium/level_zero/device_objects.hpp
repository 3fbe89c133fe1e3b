#pragma once
// Owners of the Level Zero objects the back-end creates to run graphs (command lists, command
// queues, fences) and the checked operations on them. Creating a wrapper creates its object and
// throws on failure; destroying it destroys the object and only logs a failure (a destroy that
// fails is tried once more, so that the object is not left behind in the driver).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "inferium/level_zero/device_state.hpp"
#include "inferium/level_zero/logger.hpp"

namespace inferium::level_zero {

class command_list {
 public:
  // create_command_list: a list on the state's context and device for the queue group `ordinal`;
  // a mutable list also takes the id of its next command.
  command_list(std::shared_ptr<level_zero_device_state> state, uint32_t ordinal, bool mutable_list);
  ~command_list();
  command_list(const command_list&) = delete;
  command_list& operator=(const command_list&) = delete;

  std::shared_ptr<level_zero_device_state> state;
  logger log;
  uint64_t mutable_command_id = 0;
  ze_command_list_handle_t handle = nullptr;
};

class command_queue {
 public:
  // create_command_queue: `use_extension` chains the command-queue extension's descriptor, which
  // asks for the queue's fast-running mode. A synchronous queue runs each submission on the
  // submitting thread before the submission returns.
  command_queue(std::shared_ptr<level_zero_device_state> state, ze_command_queue_priority_t priority,
                uint32_t ordinal, bool use_extension, bool synchronous = false);
  ~command_queue();
  command_queue(const command_queue&) = delete;
  command_queue& operator=(const command_queue&) = delete;

  // command_queue_apply_mode: hands the queue mode (0 default, 1 background) to the driver's
  // workload-type entry point. A value of another kind, a driver without the entry point or a
  // failing call is a general error, and the recorded mode is kept.
  void apply_mode(int64_t value);
  // The mode last handed to the driver; -1 before any.
  int64_t mode() const { return mode_.load(); }
  // Whether a submission has run to its end when the submitting call returns.
  bool synchronous() const { return synchronous_; }

  std::shared_ptr<level_zero_device_state> state;
  logger log;
  ze_command_queue_handle_t handle = nullptr;

 private:
  std::atomic<int64_t> mode_{-1};
  bool synchronous_ = false;
};

class device_fence {
 public:
  // create_fence: a fence on `queue`.
  explicit device_fence(const command_queue& queue);
  ~device_fence();
  device_fence(const device_fence&) = delete;
  device_fence& operator=(const device_fence&) = delete;

  ze_fence_handle_t handle = nullptr;
  logger log;
};

std::unique_ptr<command_list> create_command_list(std::shared_ptr<level_zero_device_state> state,
                                                  uint32_t ordinal, bool mutable_list);
std::unique_ptr<command_queue> create_command_queue(std::shared_ptr<level_zero_device_state> state,
                                                    ze_command_queue_priority_t priority, uint32_t ordinal,
                                                    bool use_extension, bool synchronous = false);
std::unique_ptr<device_fence> create_fence(const command_queue& queue);

void append_barrier(command_list& list);
void append_write_global_timestamp(command_list& list, uint64_t* destination);
void append_graph_initialize(command_list& list, ze_graph_handle_t graph);
void append_graph_execute(command_list& list, ze_graph_handle_t graph,
                          ze_graph_profiling_query_handle_t query);
void close_command_list(command_list& list);
// Takes the id of the next command appended to a mutable list as the list's mutable command, so
// that commands appended before it (a barrier, a timestamp) do not take the id.
void take_next_mutable_command_id(command_list& list);
// Rebinds graph argument `index` of the list's mutable command to `value`.
void update_mutable_argument(command_list& list, uint32_t index, const void* value);
void execute_command_list_with_fence(command_queue& queue, command_list& list, device_fence& fence);
void set_queue_workload_type(command_queue& queue, ze_command_queue_workload_type_t type);
void wait_fence(device_fence& fence);
// Waits for the fence of a submission that ran a graph on `queue`. When the wait fails (the graph's
// execution failed on the device), the message ends with the driver's log, which holds the
// device's own account of the failure.
void wait_graph_fence(const command_queue& queue, device_fence& fence);
void reset_fence(device_fence& fence);

}  // namespace inferium::level_zero
