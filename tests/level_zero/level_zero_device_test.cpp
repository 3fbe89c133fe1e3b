// The Level Zero device and its lister on the host runtime, and device-memory tensors.
#include "inferium/level_zero/level_zero_device.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "inferium/core/any_value.hpp"
#include "inferium/core/errors.hpp"
#include "tests/level_zero/fake_graph_driver.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using ::testing::HasSubstr;

class LevelZeroDevice : public inferium::testing::host_runtime_test {};

// The zeroed record and the copy limit of one less than the field size keep the name
// null-terminated, whatever its length.
ze_driver_extension_properties_t extension(const char* name, uint32_t version) {
  ze_driver_extension_properties_t record{};
  std::strncpy(record.name, name, ZE_MAX_EXTENSION_NAME - 1);
  record.version = version;
  return record;
}

// Two of the known ids share a platform name, and an id outside the table maps to AUTO_DETECT
// rather than failing.
TEST(PlatformNames, KnownIdsAndTheDefault) {
  EXPECT_EQ(platform_name_for_device_id(known_device_ids[0]), "3720");
  EXPECT_EQ(platform_name_for_device_id(known_device_ids[1]),
            platform_name_for_device_id(known_device_ids[2]));
  EXPECT_NE(platform_name_for_device_id(known_device_ids[0]),
            platform_name_for_device_id(known_device_ids[1]));
  EXPECT_EQ(platform_name_for_device_id(0x1234), "AUTO_DETECT");
}

TEST_F(LevelZeroDevice, ListerFindsTheHostAccelerator) {
  level_zero_device_lister lister;
  ASSERT_EQ(lister.device_names().size(), 1u);
  auto device = lister.device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name(), "Inferium host accelerator");
  EXPECT_EQ(lister.device_names()[0], device->name());
  EXPECT_EQ(device->properties().type, ZE_DEVICE_TYPE_VPU);
  EXPECT_EQ(device->platform_name(), "3720");
  EXPECT_EQ(lister.backend_name().size(), 6u);
  EXPECT_TRUE(lister.supports_queue_extension());
  EXPECT_TRUE(lister.supports_device_luid());
  EXPECT_FALSE(lister.supports_mutable_graphs());
  EXPECT_EQ(lister.graph_extension_version(), make_version(1, 9));
  // The host driver reports a version above 2464: clock / 1024 * slices * SIMD width.
  const auto& p = device->properties();
  // The division comes first and in floating point, so a clock below 1024 does not become 0. With
  // a clock of 2048, 2 slices and a SIMD width of 4, x would be 2048 / 1024 * 2 * 4 = 16, giving
  // 16 for f16 and 32 for i8.
  const float x = static_cast<float>(p.coreClockRate) / 1024.0f * static_cast<float>(p.numSlices) *
                  static_cast<float>(p.physicalEUSimdWidth);
  const auto ops = device->operations_per_second();
  EXPECT_EQ(ops.size(), 5u);
  EXPECT_FLOAT_EQ(ops.at(core::element_type(core::element_code::f16)), x);
  EXPECT_FLOAT_EQ(ops.at(core::element_type(core::element_code::i8)), x * 2.0f);
  // u8 is listed with 0 instead of being left out: at() would throw for a missing type.
  EXPECT_FLOAT_EQ(ops.at(core::element_type(core::element_code::u8)), 0.0f);
}

TEST_F(LevelZeroDevice, DriverVersion2464LeavesTheTableAtZero) {
  ze_host_driver_config_t config{};
  config.api_version = static_cast<ze_api_version_t>(ZE_MAKE_VERSION(1, 11));
  // 2464 itself still lies on the old side of the limit, since the formula applies to versions
  // above it.
  config.driver_version = 2464;
  // The driver must be configured before the lister exists, because the lister's constructor does
  // the discovery.
  zeHostConfigureDriver(&config);
  level_zero_device_lister lister;
  for (const auto& [type, value] : lister.device()->operations_per_second()) EXPECT_EQ(value, 0.0f);
}

TEST_F(LevelZeroDevice, DiscoveryFailurePropagates) {
  zeHostInjectFault("zeInit", 1, ZE_RESULT_ERROR_UNINITIALIZED);
  EXPECT_THROW(level_zero_device_lister(), core::general_error);
}

TEST_F(LevelZeroDevice, MemoryQueriesThroughTheGraphExtension) {
  level_zero_device_lister lister;
  // This device shares the lister's state, so a graph extension installed into that state
  // afterwards is the one it queries.
  level_zero_device device(lister.state());
  fake::install(*lister.state(), make_version(1, 9));
  EXPECT_EQ(device.allocated_memory(), 10u);
  // The host driver offers the graph extension at 1.9.
  EXPECT_EQ(device.total_memory(), 1000u);
  fake::current().failures["pfnQueryContextMemory"] = ZE_RESULT_ERROR_UNKNOWN;
  // A failing query is passed on as an error, not reported as 0 bytes in use.
  EXPECT_THROW(device.allocated_memory(), core::general_error);
  fake::install(*lister.state(), make_version(1, 4));
  EXPECT_THROW(device.total_memory(), core::general_error);
}

TEST_F(LevelZeroDevice, TotalMemoryWithoutEitherExtension) {
  // The graph extension below 1.9 and no large-memory extension.
  const ze_driver_extension_properties_t records[] = {
      extension(ZE_GRAPH_EXT_NAME, ZE_MAKE_VERSION(1, 8)),
      extension(ZE_COMMAND_QUEUE_EXT_NAME, ZE_MAKE_VERSION(1, 0)),
      extension(ZE_PROFILING_DATA_EXT_NAME, ZE_MAKE_VERSION(1, 0))};
  ze_host_driver_config_t config{};
  config.api_version = static_cast<ze_api_version_t>(ZE_MAKE_VERSION(1, 11));
  config.driver_version = ZE_HOST_DRIVER_VERSION;
  config.extensions = records;
  config.extension_count = 3;
  zeHostConfigureDriver(&config);
  level_zero_device_lister lister;
  fake::install(*lister.state(), make_version(1, 8));
  // With neither extension able to report a size, a fixed 0x80000000 bytes (2 GiB) is returned,
  // not an error.
  EXPECT_EQ(lister.device()->total_memory(), 0x80000000ull);
}

TEST_F(LevelZeroDevice, HostTensorsAreAllocatedInPagesAndFreed) {
  level_zero_device_lister lister;
  auto device = lister.device();
  auto tensor = device->create_device_tensor(nullptr, core::element_type(core::element_code::u8), {1}, 0, 0,
                                             0, nullptr);
  ASSERT_NE(tensor->address(), nullptr);
  // One u8 element needs 1 byte, but allocations are rounded up to whole pages, hence 4096.
  EXPECT_EQ(tensor->allocated_bytes(), 4096u);
  EXPECT_EQ(tensor->properties().size(), 3u);
  EXPECT_EQ(tensor->properties().at(std::string(memory_address_property)).as<uint64_t>(),
            reinterpret_cast<uintptr_t>(tensor->address()));
  ze_memory_allocation_properties_t allocation{};
  allocation.stype = ZE_STRUCTURE_TYPE_MEMORY_ALLOCATION_PROPERTIES;
  ASSERT_EQ(zeMemGetAllocProperties(lister.context(), tensor->address(), &allocation, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(allocation.type, ZE_MEMORY_TYPE_HOST);
  // Kept before the release, because the address is needed afterwards to look it up in the
  // context.
  const void* address = tensor->address();
  EXPECT_TRUE(tensor->free_memory());
  // Releasing a tensor that holds nothing any more reports success too.
  EXPECT_TRUE(tensor->free_memory());
  // Asking about a freed address is not an error for the driver: the call succeeds and the type
  // UNKNOWN says that no allocation owns it. The address is only a lookup key and is not read.
  ASSERT_EQ(zeMemGetAllocProperties(lister.context(), address, &allocation, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(allocation.type, ZE_MEMORY_TYPE_UNKNOWN);

  // An empty shape is a scalar with one element, 4 bytes for f32, so it still gets a page of
  // memory.
  auto scalar = device->create_host_tensor(nullptr, core::element_type(core::element_code::f32), {}, 0);
  EXPECT_EQ(scalar->wrapped()->allocated_bytes(), 4096u);
  EXPECT_EQ(scalar->data_pointer(core::element_type(core::element_code::f32)), scalar->wrapped()->address());
  EXPECT_THROW(scalar->data_pointer(core::element_type(core::element_code::i8)), core::general_error);
  // 4096 f32 elements need 16384 bytes, more than the 4096 held, and the host tensor does not
  // grow.
  EXPECT_THROW(scalar->set_shape({4096}), core::general_error);
}

TEST_F(LevelZeroDevice, FailedAllocationsAndUnknownKindsMakeNoTensor) {
  level_zero_device_lister lister;
  auto device = lister.device();
  zeHostInjectFault("zeMemAllocHost", 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  try {
    device->create_device_tensor(nullptr, core::element_type(core::element_code::f32), {2}, 0, 0, 0, nullptr);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("zeMemAllocHost"));
    EXPECT_THAT(e.what(), HasSubstr("ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY"));
  }
  // The host device cannot import shared handles.
  const uint64_t device_allocations = zeHostCallCount("zeMemAllocDevice");
  EXPECT_THROW(device->create_device_tensor(nullptr, core::element_type(core::element_code::f32), {2}, 0, 0,
                                            1, reinterpret_cast<void*>(1)),
               core::general_error);
  // An unchanged count shows that the refusal comes before any device allocation is tried, so
  // there is nothing to give back.
  EXPECT_EQ(zeHostCallCount("zeMemAllocDevice"), device_allocations);
  // An unknown kind is reported as a failed check on the arguments, not as an error result of the
  // driver.
  EXPECT_THROW(device->create_device_tensor(nullptr, core::element_type(core::element_code::f32), {2}, 0, 0,
                                            7, nullptr),
               core::check_failure_error);
}

}  // namespace
}  // namespace inferium::level_zero
