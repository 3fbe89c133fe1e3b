#pragma once
// A fixture on the host Level Zero runtime's GPU device: a context, a queue and a command list,
// and helpers that build modules from host program images and run the recorded list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inferium/level_zero/host_program_format.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {

// A host program image that names the kernels, padded with zero bytes.
inline std::string program_naming(const std::vector<std::string>& kernels, std::size_t padding = 64) {
  std::string image(host_program_magic);
  for (const auto& k : kernels) image += std::string(host_program_kernel_prefix) + k + "\n";
  image += host_program_end;
  image.append(padding, '\0');
  return image;
}
// The fixture.
class host_gpu_test : public testing::host_runtime_test {
 protected:
  void SetUp() override {
    host_runtime_test::SetUp();
    ASSERT_EQ(zeInit(0), ZE_RESULT_SUCCESS);
    uint32_t count = 1;
    ASSERT_EQ(zeDriverGet(&count, &driver_), ZE_RESULT_SUCCESS);
    uint32_t devices = 2;
    ze_device_handle_t all[2] = {};
    ASSERT_EQ(zeDeviceGet(driver_, &devices, all), ZE_RESULT_SUCCESS);
    gpu_ = all[1];
    ze_context_desc_t desc{ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
    ASSERT_EQ(zeContextCreate(driver_, &desc, &context_), ZE_RESULT_SUCCESS);
    ze_command_queue_desc_t queue_desc{
        ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_DEFAULT,
        ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ASSERT_EQ(zeCommandQueueCreate(context_, gpu_, &queue_desc, &queue_), ZE_RESULT_SUCCESS);
    ze_command_list_desc_t list_desc{ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ASSERT_EQ(zeCommandListCreate(context_, gpu_, &list_desc, &list_), ZE_RESULT_SUCCESS);
  }
  void TearDown() override {
    if (kernel_ != nullptr) {
      EXPECT_EQ(zeKernelDestroy(kernel_), ZE_RESULT_SUCCESS);
    }
    if (module_ != nullptr) {
      EXPECT_EQ(zeModuleDestroy(module_), ZE_RESULT_SUCCESS);
    }
    EXPECT_EQ(zeCommandListDestroy(list_), ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeCommandQueueDestroy(queue_), ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeContextDestroy(context_), ZE_RESULT_SUCCESS);
    host_runtime_test::TearDown();
  }

  ze_result_t create_module(const std::string& image, ze_module_handle_t* module, std::string* log = nullptr,
                            ze_module_format_t format = ZE_MODULE_FORMAT_NATIVE) {
    ze_module_desc_t desc{ZE_STRUCTURE_TYPE_MODULE_DESC,
                          nullptr,
                          format,
                          image.size(),
                          reinterpret_cast<const uint8_t*>(image.data()),
                          nullptr,
                          nullptr};
    ze_module_build_log_handle_t build_log = nullptr;
    const ze_result_t result = zeModuleCreate(context_, gpu_, &desc, module, &build_log);
    if (build_log != nullptr) {
      size_t size = 0;
      EXPECT_EQ(zeModuleBuildLogGetString(build_log, &size, nullptr), ZE_RESULT_SUCCESS);
      std::string text(size, '\0');
      EXPECT_EQ(zeModuleBuildLogGetString(build_log, &size, text.data()), ZE_RESULT_SUCCESS);
      text.resize(size - 1);
      if (log != nullptr) *log = text;
      EXPECT_EQ(zeModuleBuildLogDestroy(build_log), ZE_RESULT_SUCCESS);
    }
    return result;
  }

  // A module of one program naming `kernel` and that kernel, kept in module_ and kernel_.
  void make_kernel(const std::string& kernel) {
    ASSERT_EQ(create_module(program_naming({kernel}), &module_), ZE_RESULT_SUCCESS);
    ze_kernel_desc_t desc{ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, kernel.c_str()};
    ASSERT_EQ(zeKernelCreate(module_, &desc, &kernel_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeKernelSetGroupSize(kernel_, 1, 1, 1), ZE_RESULT_SUCCESS);
  }

  // Sets argument `index` from a value of its own size.
  template <typename T>
  void set_argument(uint32_t index, const T& value) {
    ASSERT_EQ(zeKernelSetArgumentValue(kernel_, index, sizeof(T), &value), ZE_RESULT_SUCCESS) << index;
  }

  // Records one launch over the group counts and runs it.
  void launch(uint32_t groups_x, uint32_t groups_y) {
    ASSERT_EQ(zeCommandListReset(list_), ZE_RESULT_SUCCESS);
    const ze_group_count_t groups{groups_x, groups_y, 1};
    ASSERT_EQ(zeCommandListAppendLaunchKernel(list_, kernel_, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(execute(), ZE_RESULT_SUCCESS);
  }

  // Closes the list, runs it on the queue and waits for it.
  ze_result_t execute() {
    ze_result_t closed = zeCommandListClose(list_);
    if (closed != ZE_RESULT_SUCCESS) return closed;
    ze_result_t run = zeCommandQueueExecuteCommandLists(queue_, 1, &list_, nullptr);
    if (run != ZE_RESULT_SUCCESS) return run;
    return zeCommandQueueSynchronize(queue_, UINT64_MAX);
  }

  ze_driver_handle_t driver_ = nullptr;
  ze_device_handle_t gpu_ = nullptr;
  ze_context_handle_t context_ = nullptr;
  ze_command_queue_handle_t queue_ = nullptr;
  ze_command_list_handle_t list_ = nullptr;
  ze_module_handle_t module_ = nullptr;
  ze_kernel_handle_t kernel_ = nullptr;
};

}  // namespace inferium::level_zero
