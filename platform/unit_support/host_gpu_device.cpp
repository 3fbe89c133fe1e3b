// The GPU side of the host device: the GPU device of the host Level Zero runtime with a context
// and a queue, modules built from the program store's programs (one per program, on first need)
// and kernels created by name, each use its own kernel object so that units keep their own
// argument values.

#include <level_zero/ze_api.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "inferium/units/framework/built_in_programs.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/d3d11_frame_storage.hpp"
#include "platform/unit_support/host_context.hpp"
#include "platform/unit_support/support_services.hpp"

namespace inferium::unit_support {

// Everything opened on the GPU runtime. It is created by the first open_locked and stays until the
// device goes, even when opening failed; handles that were never obtained stay null, which tells
// the destructor what to skip.
struct host_device::level_zero_state {
  ze_driver_handle_t driver = nullptr;
  ze_device_handle_t device = nullptr;
  ze_context_handle_t context = nullptr;
  ze_command_queue_handle_t queue = nullptr;
  ze_result_t failure = ZE_RESULT_SUCCESS;  // why opening failed, kept for later asks
  struct module_record {
    ze_module_handle_t module = nullptr;
    std::vector<std::string> kernel_names;
  };
  // A record with a null module means that the program was tried and gave no module, so later
  // lookups pass over it without building again.
  std::map<std::string, module_record, std::less<>> modules;  // by program name
  // get_kernel adds a handle on each successful call and the destructor destroys them, so a unit
  // must not destroy the kernel it receives.
  std::vector<ze_kernel_handle_t> kernels;                    // every kernel handed out
  std::map<std::string, units::kernel_tile_sizes, std::less<>> tile_sizes;
};

namespace {

units::unit_run_status device_status(ze_result_t result, const std::string& action) {
  return support_services_instance().make_status(
      -10, action + " failed with Level Zero result 0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(result));
        return std::string(text);
      }());
}

}  // namespace

host_device::host_device() { units::add_built_in_programs(programs_); }

host_device::~host_device() {
  // Nothing was opened, so there is nothing to release.
  if (!gpu_) return;
  // Kernels go before the modules they were created from, and the queue and modules before the
  // context that owns them.
  for (ze_kernel_handle_t kernel : gpu_->kernels) (void)zeKernelDestroy(kernel);
  for (auto& [name, record] : gpu_->modules) {
    if (record.module) (void)zeModuleDestroy(record.module);
  }
  if (gpu_->queue) (void)zeCommandQueueDestroy(gpu_->queue);
  if (gpu_->context) (void)zeContextDestroy(gpu_->context);
}

// The caller must hold mutex_. The first call does the work; later calls answer from the recorded
// result.
units::unit_run_status host_device::open_locked() {
  if (gpu_) {
    return gpu_->failure == ZE_RESULT_SUCCESS ? 0 : device_status(gpu_->failure, "opening the GPU device");
  }
  // Set before the first runtime call, so that a failure at any step below is remembered and
  // opening is not tried again.
  gpu_ = std::make_unique<level_zero_state>();
  auto fail = [&](ze_result_t result, const char* action) {
    // A success code stored here would make later calls take the device as opened, so it is
    // replaced by an error.
    gpu_->failure = result == ZE_RESULT_SUCCESS ? ZE_RESULT_ERROR_DEVICE_LOST : result;
    return device_status(gpu_->failure, action);
  };
  if (ze_result_t r = zeInit(0); r != ZE_RESULT_SUCCESS) return fail(r, "zeInit");
  // Level Zero lists are read in two calls: a null array asks for the count, then the array of
  // that size is filled.
  uint32_t driver_count = 0;
  if (ze_result_t r = zeDriverGet(&driver_count, nullptr); r != ZE_RESULT_SUCCESS)
    return fail(r, "zeDriverGet");
  std::vector<ze_driver_handle_t> drivers(driver_count);
  if (ze_result_t r = zeDriverGet(&driver_count, drivers.data()); r != ZE_RESULT_SUCCESS) {
    return fail(r, "zeDriverGet");
  }
  for (ze_driver_handle_t driver : drivers) {
    uint32_t device_count = 0;
    // A driver that cannot list its devices is passed over, since another driver may still offer a
    // GPU.
    if (zeDeviceGet(driver, &device_count, nullptr) != ZE_RESULT_SUCCESS) continue;
    std::vector<ze_device_handle_t> devices(device_count);
    if (zeDeviceGet(driver, &device_count, devices.data()) != ZE_RESULT_SUCCESS) continue;
    for (ze_device_handle_t device : devices) {
      ze_device_properties_t properties{};
      properties.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
      if (zeDeviceGetProperties(device, &properties) == ZE_RESULT_SUCCESS &&
          properties.type == ZE_DEVICE_TYPE_GPU) {
        gpu_->driver = driver;
        gpu_->device = device;
        break;
      }
    }
    // The break above leaves only the device loop; this one stops at the first driver with a GPU,
    // so driver and device belong together.
    if (gpu_->device) break;
  }
  if (!gpu_->device) return fail(ZE_RESULT_ERROR_UNINITIALIZED, "finding a GPU device");
  ze_context_desc_t context_desc{ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
  if (ze_result_t r = zeContextCreate(gpu_->driver, &context_desc, &gpu_->context); r != ZE_RESULT_SUCCESS) {
    // Reset so that the destructor does not destroy a context that was never created.
    gpu_->context = nullptr;
    return fail(r, "zeContextCreate");
  }
  ze_command_queue_desc_t queue_desc{
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_DEFAULT,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  if (ze_result_t r = zeCommandQueueCreate(gpu_->context, gpu_->device, &queue_desc, &gpu_->queue);
      r != ZE_RESULT_SUCCESS) {
    gpu_->queue = nullptr;
    return fail(r, "zeCommandQueueCreate");
  }
  return 0;
}

units::unit_result_value<units::gpu_device_handle_set> host_device::gpu_handles(std::int32_t kind) {
  // Answered before the lock and before open_locked, so frame storage does not depend on the Level
  // Zero device being available.
  if (kind == units::frame_storage_wrapper::code) return frame_storage_handles();
  if (kind != 9) return units::unit_device::gpu_handles(kind);
  std::lock_guard<std::mutex> lock(mutex_);
  if (units::unit_run_status status = open_locked(); status < 0) return {status, std::nullopt};
  units::gpu_device_handle_set set;
  set.handles = {gpu_->driver, gpu_->device, gpu_->context, gpu_->queue};
  return {0, set};
}

units::unit_result_value<units::device_kernel> host_device::get_kernel(std::string_view name, bool build) {
  // Held through module builds, so two threads asking for the same program cannot both build it;
  // other callers wait meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  if (units::unit_run_status status = open_locked(); status < 0) return {status, std::nullopt};
  host_support_services& services = support_services_instance();
  // Programs are searched in the order names() gives them, and the first one that has the kernel
  // wins. Modules are built only as far as the search needs: if the second of three programs holds
  // the kernel, the third is not built by this call.
  for (const std::string& program : programs_->names()) {
    auto known = gpu_->modules.find(program);
    if (known == gpu_->modules.end()) {
      // Without build only modules that already exist are searched. Nothing is recorded for this
      // program, so a later call with build set can still build it.
      if (!build) continue;
      std::shared_ptr<const units::stored_program> stored = programs_->find(program);
      level_zero_state::module_record record;
      // Only native programs (format 1) are built on the host GPU; other formats never hold host kernels.
      if (stored && stored->format == 1 && !stored->image.empty()) {
        ze_module_desc_t desc{ZE_STRUCTURE_TYPE_MODULE_DESC,
                              nullptr,
                              ZE_MODULE_FORMAT_NATIVE,
                              stored->image.size(),
                              stored->image.data(),
                              stored->options.c_str(),
                              nullptr};
        // A failed build is not returned to the caller: the record keeps a null module and the
        // search goes on with the next program.
        if (zeModuleCreate(gpu_->context, gpu_->device, &desc, &record.module, nullptr) !=
            ZE_RESULT_SUCCESS) {
          record.module = nullptr;
        }
      }
      if (record.module) {
        uint32_t count = 0;
        if (zeModuleGetKernelNames(record.module, &count, nullptr) == ZE_RESULT_SUCCESS) {
          std::vector<const char*> names(count);
          if (zeModuleGetKernelNames(record.module, &count, names.data()) == ZE_RESULT_SUCCESS) {
            // Copied into strings, because the returned pointers refer to memory that belongs to
            // the module.
            for (uint32_t i = 0; i < count; ++i) record.kernel_names.emplace_back(names[i]);
          }
        }
      }
      // Recorded even without a module, which keeps a program that cannot be built from being
      // built again at each lookup.
      known = gpu_->modules.emplace(program, std::move(record)).first;
    }
    const auto& record = known->second;
    if (!record.module) continue;
    for (const std::string& kernel_name : record.kernel_names) {
      if (kernel_name != name) continue;
      ze_kernel_desc_t desc{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, kernel_name.c_str()};
      ze_kernel_handle_t kernel = nullptr;
      if (ze_result_t r = zeKernelCreate(record.module, &desc, &kernel); r != ZE_RESULT_SUCCESS) {
        // The name was found but creation failed, so the error is returned instead of searching
        // the remaining programs.
        return {device_status(r, "creating kernel " + kernel_name), std::nullopt};
      }
      gpu_->kernels.push_back(kernel);
      uint32_t tile_width = 1, tile_height = 1;
      // If the query fails, no size is recorded and kernel_tile_size answers 1 by 1 for this
      // kernel.
      if (zeHostKernelGetTileSize(kernel, &tile_width, &tile_height) == ZE_RESULT_SUCCESS) {
        gpu_->tile_sizes[kernel_name] = units::kernel_tile_sizes{tile_width, tile_height};
      }
      return {0, units::device_kernel{kernel}};
    }
  }
  return {services.make_status(-8, "no program of the device holds a kernel named " + std::string(name)),
          std::nullopt};
}

// Answers from the recorded sizes when it can. Otherwise it creates a kernel, which may open the
// device and build modules, and then reads what get_kernel recorded.
units::unit_result_value<units::kernel_tile_sizes> host_device::kernel_tile_size(std::string_view name) {
  {
    // The block ends the lock before get_kernel, which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (gpu_) {
      auto known = gpu_->tile_sizes.find(name);
      if (known != gpu_->tile_sizes.end()) return {0, known->second};
    }
  }
  // Not asked for yet: creating the kernel records its tile size.
  auto kernel = get_kernel(name, true);
  if (kernel.status < 0) return {kernel.status, std::nullopt};
  std::lock_guard<std::mutex> lock(mutex_);
  // gpu_ cannot be null here, because get_kernel succeeds only after open_locked has created it.
  auto known = gpu_->tile_sizes.find(name);
  if (known == gpu_->tile_sizes.end()) return {0, units::kernel_tile_sizes{1, 1}};
  return {0, known->second};
}

}  // namespace inferium::unit_support
