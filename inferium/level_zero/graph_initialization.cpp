#include "inferium/level_zero/graph_initialization.hpp"

#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/level_zero/device_objects.hpp"
#include "inferium/level_zero/result_codes.hpp"

namespace inferium::level_zero {
namespace {

constexpr std::string_view init_logger_name = "graph_init";

logger init_logger() { return logger_init(init_logger_name, default_logger().level); }

void trace(const logger& log, std::string_view text) {
  if (logger_enabled(log, 3)) log_line(log, 3, text);
}

}  // namespace

uint32_t find_compute_queue_ordinal(ze_device_handle_t device, const ze_device_properties_t& properties) {
  uint32_t count = 0;
  INFERIUM_ZE_CHECK("zeDeviceGetCommandQueueGroupProperties",
                    zeDeviceGetCommandQueueGroupProperties(device, &count, nullptr));
  std::vector<ze_command_queue_group_properties_t> groups(count);
  for (auto& group : groups) {
    group = {};
    group.stype = ZE_STRUCTURE_TYPE_COMMAND_QUEUE_GROUP_PROPERTIES;
    group.pNext = nullptr;
  }
  INFERIUM_ZE_CHECK("zeDeviceGetCommandQueueGroupProperties",
                    zeDeviceGetCommandQueueGroupProperties(device, &count, groups.data()));
  groups.resize(std::min<std::size_t>(count, groups.size()));
  const bool integrated = (properties.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED) != 0;
  const uint32_t compute = ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COMPUTE;
  const uint32_t copy = ZE_COMMAND_QUEUE_GROUP_PROPERTY_FLAG_COPY;
  if (integrated) {
    for (uint32_t i = 0; i < groups.size(); ++i) {
      if ((groups[i].flags & (compute | copy)) == compute) return i;
    }
    for (uint32_t i = 0; i < groups.size(); ++i) {
      if ((groups[i].flags & compute) != 0) return i;
    }
  } else {
    for (uint32_t i = 0; i < groups.size(); ++i) {
      if ((groups[i].flags & (compute | copy)) == (compute | copy)) return i;
    }
  }
  const logger log = init_logger();
  if (logger_enabled(log, 1)) {
    log_line(log, 1,
             integrated
                 ? "No command queue group of this integrated device runs compute work; group 0 is used"
                 : "No command queue group of this device runs both compute and copy work; group 0 is used");
  }
  return 0;
}

bool read_graph_init_stages(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph,
                            uint32_t& stages) {
  ze_graph_properties_2_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_GRAPH_PROPERTIES;
  require_graph_extension_version(wrapper.record(), graph_initialize_entries_text, make_version(1, 8));
  const ze_graph_dditable_ext_t* table = wrapper.record().table;
  if (table == nullptr || table->pfnGetProperties2 == nullptr) return false;
  const auto get = wrapper.entry<ze_pfnGraphGetProperties2_ext_t>(table->pfnGetProperties2);
  if (get(graph, &properties) != ZE_RESULT_SUCCESS) return false;
  stages = properties.initStageRequired;
  return true;
}

void initialize_graph(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph) {
  const logger log = init_logger();
  if (wrapper.version() < make_version(1, 8)) {
    trace(log, "Initializing the graph through a command list");
    initialize_graph_with_command_list(wrapper, graph);
    return;
  }
  trace(log, "Reading the initialization stages of the graph");
  uint32_t stages = 0;
  if (!read_graph_init_stages(wrapper, graph, stages)) {
    // Without the graph's answer the command-list initialization is the one every driver runs.
    if (logger_enabled(log, 1)) {
      log_line(log, 1,
               "The graph's initialization stages could not be read; initializing through a command list");
    }
    initialize_graph_with_command_list(wrapper, graph);
    return;
  }
  if ((stages & ZE_GRAPH_STAGE_INITIALIZE) != 0) {
    trace(log, "Initializing the graph directly");
    require_graph_extension_version(wrapper.record(), graph_initialize_entries_text, make_version(1, 8));
    const auto init = wrapper.entry<ze_pfnGraphInitialize_ext_t>(wrapper.record().table->pfnGraphInitialize);
    const int32_t result = init(graph);
    if (result != ZE_RESULT_SUCCESS) wrapper.raise_extension_error(__LINE__, "pfnGraphInitialize", result);
  }
  if ((stages & ZE_GRAPH_STAGE_COMMAND_LIST_INITIALIZE) != 0)
    initialize_graph_with_command_list(wrapper, graph);
}

void initialize_graph_with_command_list(const graph_extension_wrapper& wrapper, ze_graph_handle_t graph) {
  const logger log = init_logger();
  const auto& state = wrapper.state();
  trace(log, "Reading the device properties");
  ze_device_properties_t properties{};
  properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  INFERIUM_ZE_CHECK("zeDeviceGetProperties", zeDeviceGetProperties(state->device, &properties));
  trace(log, "Choosing the compute queue group");
  const uint32_t ordinal = find_compute_queue_ordinal(state->device, properties);
  trace(log, "Creating the command list");
  auto list = create_command_list(state, ordinal, false);
  trace(log, "Creating the command queue");
  auto queue = create_command_queue(state, ZE_COMMAND_QUEUE_PRIORITY_NORMAL, ordinal, false);
  trace(log, "Creating the fence");
  auto fence = create_fence(*queue);
  trace(log, "Appending the graph initialization");
  append_graph_initialize(*list, graph);
  trace(log, "Closing the command list");
  close_command_list(*list);
  trace(log, "Executing the command list");
  execute_command_list_with_fence(*queue, *list, *fence);
  trace(log, "Waiting for the fence");
  wait_fence(*fence);
  trace(log, "Releasing the initialization objects");
  fence.reset();
  queue.reset();
  list.reset();
}

}  // namespace inferium::level_zero
