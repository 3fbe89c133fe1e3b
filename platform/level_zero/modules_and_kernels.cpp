// Modules and kernels of the host runtime. A module is built from a program image of the host
// format (inferium/level_zero/host_program_format.hpp) that names its kernels; each named kernel
// must be one of the runtime's host kernels. A kernel keeps its argument values by index, checked
// against the sizes its definition declares, and a launch copies them into the recorded command,
// which calls the kernel's body once per work-group, the groups spread over threads.

#include <tbb/blocked_range.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "inferium/level_zero/host_program_format.hpp"
#include "platform/level_zero/command_recording.hpp"
#include "platform/level_zero/kernel_objects.hpp"

using namespace inferium::platform::ze_host;
namespace format = inferium::level_zero;

namespace {

// Launches of a row body with at least this many rows split by whole rows only.
constexpr std::uint64_t whole_row_launch_rows = 64;

// Reads the kernel names of a host program image. Returns false and says why in `log` when the
// image is not of the host format.
bool read_program_names(const std::uint8_t* image, std::size_t size, std::vector<std::string>& names,
                        std::string& log) {
  const std::string_view text(reinterpret_cast<const char*>(image), size);
  if (text.substr(0, format::host_program_magic.size()) != format::host_program_magic) {
    log = "the program image does not start with the host program header";
    return false;
  }
  std::size_t at = format::host_program_magic.size();
  for (;;) {
    const std::size_t end_of_line = text.find('\n', at);
    if (end_of_line == std::string_view::npos) {
      log = "the program image ends before its header's end line";
      return false;
    }
    const std::string_view line = text.substr(at, end_of_line + 1 - at);
    at = end_of_line + 1;
    if (line == format::host_program_end) return true;
    if (line.substr(0, format::host_program_kernel_prefix.size()) != format::host_program_kernel_prefix) {
      log = "the program header has a line that is neither a kernel nor its end";
      return false;
    }
    const std::string_view name = line.substr(format::host_program_kernel_prefix.size(),
                                              line.size() - format::host_program_kernel_prefix.size() - 1);
    if (name.empty() || name.size() > format::host_program_max_kernel_name) {
      log = "the program header names a kernel with an empty or over-long name";
      return false;
    }
    for (const char c : name) {
      if (c <= ' ' || c > '~') {
        log = "the program header names a kernel with a character outside printable ASCII";
        return false;
      }
    }
    names.emplace_back(name);
  }
}

void hand_out_log(ze_module_build_log_handle_t* phBuildLog, std::string text) {
  if (phBuildLog != nullptr) *phBuildLog = new _ze_module_build_log_handle_t{std::move(text)};
}

}  // namespace

extern "C" {

ZE_APIEXPORT ze_result_t ZE_APICALL zeModuleCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                                                   const ze_module_desc_t* desc, ze_module_handle_t* phModule,
                                                   ze_module_build_log_handle_t* phBuildLog) {
  ZE_HOST_ENTRY("zeModuleCreate");
  if (phBuildLog != nullptr) *phBuildLog = nullptr;
  if (hContext == nullptr || !device_is_valid(hDevice)) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || desc->pInputModule == nullptr || phModule == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  }
  if (!context_is_live(hContext)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  if (desc->format > ZE_MODULE_FORMAT_NATIVE) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  if (desc->inputSize == 0) return ZE_RESULT_ERROR_INVALID_SIZE;
  if (desc->format != ZE_MODULE_FORMAT_NATIVE) {
    hand_out_log(phBuildLog, "the host device runs native host programs only, not intermediate language");
    return ZE_RESULT_ERROR_MODULE_BUILD_FAILURE;
  }
  std::vector<std::string> names;
  std::string log;
  if (!read_program_names(desc->pInputModule, desc->inputSize, names, log)) {
    hand_out_log(phBuildLog, log);
    return ZE_RESULT_ERROR_INVALID_NATIVE_BINARY;
  }
  auto module = std::make_unique<_ze_module_handle_t>();
  module->context = hContext;
  module->device = hDevice;
  for (const auto& name : names) {
    const kernel_definition* definition = find_kernel(name);
    if (definition == nullptr) {
      hand_out_log(phBuildLog, "the program names kernel '" + name + "', which the host device lacks");
      return ZE_RESULT_ERROR_MODULE_BUILD_FAILURE;
    }
    module->kernels.push_back(definition);
  }
  module->names = std::move(names);
  hand_out_log(phBuildLog, "");
  *phModule = module.release();
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeModuleDestroy(ze_module_handle_t hModule) {
  ZE_HOST_ENTRY("zeModuleDestroy");
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // Kernels refer to their module; the published rule is that they go first.
  if (hModule->live_kernels != 0) return ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
  delete hModule;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeModuleBuildLogDestroy(ze_module_build_log_handle_t hModuleBuildLog) {
  ZE_HOST_ENTRY("zeModuleBuildLogDestroy");
  if (hModuleBuildLog == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete hModuleBuildLog;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeModuleBuildLogGetString(ze_module_build_log_handle_t hModuleBuildLog,
                                                              size_t* pSize, char* pBuildLog) {
  ZE_HOST_ENTRY("zeModuleBuildLogGetString");
  if (hModuleBuildLog == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pSize == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const std::size_t needed = hModuleBuildLog->text.size() + 1;
  if (pBuildLog == nullptr || *pSize == 0) {
    *pSize = needed;
    return ZE_RESULT_SUCCESS;
  }
  const std::size_t copied = *pSize < needed ? *pSize - 1 : needed - 1;
  std::memcpy(pBuildLog, hModuleBuildLog->text.data(), copied);
  pBuildLog[copied] = '\0';
  *pSize = copied + 1;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeModuleGetKernelNames(ze_module_handle_t hModule, uint32_t* pCount,
                                                           const char** pNames) {
  ZE_HOST_ENTRY("zeModuleGetKernelNames");
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const auto total = static_cast<uint32_t>(hModule->names.size());
  if (*pCount == 0 || pNames == nullptr) {
    *pCount = total;
    return ZE_RESULT_SUCCESS;
  }
  const uint32_t given = *pCount < total ? *pCount : total;
  for (uint32_t i = 0; i < given; ++i) pNames[i] = hModule->names[i].c_str();
  *pCount = given;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelCreate(ze_module_handle_t hModule, const ze_kernel_desc_t* desc,
                                                   ze_kernel_handle_t* phKernel) {
  ZE_HOST_ENTRY("zeKernelCreate");
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || desc->pKernelName == nullptr || phKernel == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  }
  if ((desc->flags & ~0x3u) != 0) return ZE_RESULT_ERROR_INVALID_ENUMERATION;
  const std::string_view wanted(desc->pKernelName);
  for (std::size_t i = 0; i < hModule->names.size(); ++i) {
    if (hModule->names[i] != wanted) continue;
    auto* kernel = new _ze_kernel_handle_t;
    kernel->module = hModule;
    kernel->definition = hModule->kernels[i];
    kernel->arguments.resize(kernel->definition->argument_sizes.size());
    kernel->argument_set.assign(kernel->definition->argument_sizes.size(), false);
    ++hModule->live_kernels;
    *phKernel = kernel;
    return ZE_RESULT_SUCCESS;
  }
  return ZE_RESULT_ERROR_INVALID_KERNEL_NAME;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelDestroy(ze_kernel_handle_t hKernel) {
  ZE_HOST_ENTRY("zeKernelDestroy");
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  --hKernel->module->live_kernels;
  delete hKernel;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelSetArgumentValue(ze_kernel_handle_t hKernel, uint32_t argIndex,
                                                             size_t argSize, const void* pArgValue) {
  ZE_HOST_ENTRY("zeKernelSetArgumentValue");
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  const auto& sizes = hKernel->definition->argument_sizes;
  if (argIndex >= sizes.size()) return ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX;
  if (argSize != sizes[argIndex]) return ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE;
  auto& value = hKernel->arguments[argIndex];
  // A null value is a null address (or a zero of the argument's size), as for buffers and images.
  value.assign(argSize, 0);
  if (pArgValue != nullptr) std::memcpy(value.data(), pArgValue, argSize);
  hKernel->argument_set[argIndex] = true;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelSetGroupSize(ze_kernel_handle_t hKernel, uint32_t groupSizeX,
                                                         uint32_t groupSizeY, uint32_t groupSizeZ) {
  ZE_HOST_ENTRY("zeKernelSetGroupSize");
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  // Host kernels are written for one work-item per group; each call covers one tile.
  if (groupSizeX != 1 || groupSizeY != 1 || groupSizeZ != 1)
    return ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION;
  hKernel->group_size[0] = groupSizeX;
  hKernel->group_size[1] = groupSizeY;
  hKernel->group_size[2] = groupSizeZ;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelSuggestGroupSize(ze_kernel_handle_t hKernel, uint32_t globalSizeX,
                                                             uint32_t globalSizeY, uint32_t globalSizeZ,
                                                             uint32_t* groupSizeX, uint32_t* groupSizeY,
                                                             uint32_t* groupSizeZ) {
  ZE_HOST_ENTRY("zeKernelSuggestGroupSize");
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (groupSizeX == nullptr || groupSizeY == nullptr || groupSizeZ == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  }
  if (globalSizeX == 0 || globalSizeY == 0 || globalSizeZ == 0)
    return ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION;
  *groupSizeX = 1;
  *groupSizeY = 1;
  *groupSizeZ = 1;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeKernelGetName(ze_kernel_handle_t hKernel, size_t* pSize, char* pName) {
  ZE_HOST_ENTRY("zeKernelGetName");
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pSize == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const std::string& name = hKernel->definition->name;
  if (pName == nullptr || *pSize == 0) {
    *pSize = name.size() + 1;
    return ZE_RESULT_SUCCESS;
  }
  const std::size_t copied = *pSize <= name.size() ? *pSize - 1 : name.size();
  std::memcpy(pName, name.data(), copied);
  pName[copied] = '\0';
  *pSize = copied + 1;
  return ZE_RESULT_SUCCESS;
}

ZE_APIEXPORT ze_result_t ZE_APICALL zeCommandListAppendLaunchKernel(ze_command_list_handle_t hCommandList,
                                                                    ze_kernel_handle_t hKernel,
                                                                    const ze_group_count_t* pLaunchFuncArgs,
                                                                    ze_event_handle_t hSignalEvent,
                                                                    uint32_t numWaitEvents,
                                                                    ze_event_handle_t* phWaitEvents) {
  ZE_HOST_ENTRY("zeCommandListAppendLaunchKernel");
  if (hCommandList == nullptr || hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pLaunchFuncArgs == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  // Every argument must have a value: the body reads them all.
  for (const bool set : hKernel->argument_set) {
    if (!set) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
  }
  const kernel_definition* definition = hKernel->definition;
  work_group_position launch;
  launch.counts = *pLaunchFuncArgs;
  std::memcpy(launch.group_size, hKernel->group_size, sizeof launch.group_size);
  launch.tile_width = definition->tile_width;
  launch.tile_height = definition->tile_height;
  recorded_command command;
  // The values are shared by the copies of the command that submissions make.
  auto values = std::make_shared<const std::vector<std::vector<std::uint8_t>>>(hKernel->arguments);
  command.body = [definition, launch, values = std::move(values)](const recorded_command&) {
    const kernel_arguments arguments(values.get());
    const ze_group_count_t counts = launch.counts;
    if (counts.groupCountX == 0 || counts.groupCountY == 0 || counts.groupCountZ == 0) {
      return ZE_RESULT_SUCCESS;
    }
    // Rows of groups (y, z folded) over threads; the groups of a row run in order on one thread.
    const std::uint64_t rows = std::uint64_t{counts.groupCountY} * counts.groupCountZ;
    auto run_rows = [&](std::uint64_t row_begin, std::uint64_t row_end, std::uint64_t x_begin,
                        std::uint64_t x_end) {
      work_group_position group = launch;
      for (std::uint64_t row = row_begin; row != row_end; ++row) {
        group.y = static_cast<std::uint32_t>(row % counts.groupCountY);
        group.z = static_cast<std::uint32_t>(row / counts.groupCountY);
        if (definition->row_body != nullptr) {
          group.x = static_cast<std::uint32_t>(x_begin);
          definition->row_body(arguments, group, static_cast<std::uint32_t>(x_end - x_begin));
          continue;
        }
        for (std::uint64_t x = x_begin; x != x_end; ++x) {
          group.x = static_cast<std::uint32_t>(x);
          definition->body(arguments, group);
        }
      }
    };
    // A row body takes whole rows when there are enough of them to go round the threads: each call
    // then covers the row's memory from end to end, so stores fill whole cache lines and tasks do
    // not share lines at their edges. Fewer rows are split across their columns too.
    //
    // The task library's hand-over and join order the launching thread's writes before the tasks
    // and the tasks' writes before what follows the launch, but inside the library, where the
    // thread sanitizer does not see them; `handover` spells both orders out where it can.
    std::atomic<std::uint64_t> handover{0};
    handover.store(0, std::memory_order_release);
    if (definition->row_body != nullptr && rows >= whole_row_launch_rows) {
      tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, rows, 1),
                        [&](const tbb::blocked_range<std::uint64_t>& range) {
                          (void)handover.load(std::memory_order_acquire);
                          run_rows(range.begin(), range.end(), 0, counts.groupCountX);
                          handover.fetch_add(1, std::memory_order_release);
                        });
      (void)handover.load(std::memory_order_acquire);
      return ZE_RESULT_SUCCESS;
    }
    // A row body runs long stretches of a row in one call; group bodies are split finer.
    const std::uint64_t column_grain = definition->row_body != nullptr ? 1024 : 16;
    tbb::parallel_for(tbb::blocked_range2d<std::uint64_t>(0, rows, 1, 0, counts.groupCountX, column_grain),
                      [&](const tbb::blocked_range2d<std::uint64_t>& range) {
                        (void)handover.load(std::memory_order_acquire);
                        run_rows(range.rows().begin(), range.rows().end(), range.cols().begin(),
                                 range.cols().end());
                        handover.fetch_add(1, std::memory_order_release);
                      });
    (void)handover.load(std::memory_order_acquire);
    return ZE_RESULT_SUCCESS;
  };
  return append_command(hCommandList, std::move(command), hSignalEvent, numWaitEvents, phWaitEvents);
}

ZE_APIEXPORT ze_result_t zeHostKernelGetTileSize(ze_kernel_handle_t hKernel, uint32_t* pTileWidth,
                                                 uint32_t* pTileHeight) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pTileWidth == nullptr || pTileHeight == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *pTileWidth = hKernel->definition->tile_width;
  *pTileHeight = hKernel->definition->tile_height;
  return ZE_RESULT_SUCCESS;
}

}  // extern "C"
