/*
 * Checks an allocator that takes host memory from the Level Zero runtime, through a handle,
 * through shared pointers and directly. The fixture supplies the shared state each allocator
 * refers to, so its use count shows who still holds an allocator. Failures are provoked with the
 * runtime's fault injection.
 */
#include "inferium/level_zero/host_memory_allocator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "tests/support/host_runtime_guard.hpp"

namespace inferium::level_zero {
namespace {

using host_allocation = testing::host_devices_test;

TEST_F(host_allocation, the_handle_holds_the_implementation_only) {
  // Later counts are compared with this baseline, because the fixture holds references of its own.
  const long uses = state.use_count();
  {
    core::allocator_handle handle;
    make_allocator_handle(handle, host_memory_allocator{state, 4});
    ASSERT_NE(handle.implementation(), nullptr);
    EXPECT_EQ(handle.library_holder(), nullptr);
    EXPECT_EQ(handle.implementation()->shared_from_this(), handle.implementation());
    // The temporary allocator is gone by now, so one extra reference means the handle holds
    // exactly one copy.
    EXPECT_EQ(state.use_count(), uses + 1);
    {
      const core::tensor_handle tensor =
          core::tensor_handle_allocate(core::element_type_f32, core::static_shape{3, 5}, handle);
      // The tensor must keep the allocator alive by itself: its memory is written after the handle
      // has let go.
      handle.release();
      float* data = static_cast<float*>(tensor.implementation()->data_pointer(core::element_type_f32));
      ASSERT_NE(data, nullptr);
      for (int i = 0; i < 15; ++i) data[i] = static_cast<float>(i);
      EXPECT_EQ(data[14], 14.0f);
    }
  }
  EXPECT_EQ(state.use_count(), uses);
}

TEST_F(host_allocation, values_are_equal_by_state_and_flags) {
  const auto a = make_shared_allocator(host_memory_allocator{state, 4});
  const auto b = make_shared_allocator(host_memory_allocator{state, 4});
  const auto c = make_shared_allocator(host_memory_allocator{state, 0});
  const core::default_allocator plain;
  EXPECT_TRUE(a->is_equal(*b));
  EXPECT_FALSE(a->is_equal(*c));
  // An allocator of another type compares unequal instead of failing.
  EXPECT_FALSE(a->is_equal(plain));
}

// The size is rounded down to a page and one page is added: 0 and 1 give 4096, 4096 gives 8192 and
// 10000 gives 12288.
TEST_F(host_allocation, sizes_are_whole_pages_plus_one) {
  const host_memory_allocator value{state, 0};
  for (const uint64_t bytes : {uint64_t{0}, uint64_t{1}, uint64_t{4096}, uint64_t{10000}}) {
    void* p = value.allocate(bytes);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % host_allocation_page, 0u);
    // The whole rounded size (bytes / 4096 * 4096 + 4096) is writable.
    std::memset(p, 0xab, bytes / 4096 * 4096 + 4096);
    EXPECT_TRUE(value.deallocate(p));
  }
}

TEST_F(host_allocation, a_failed_allocation_is_an_error_not_a_null_address) {
  // The count is 1, so the very next zeMemAllocHost call fails.
  zeHostInjectFault("zeMemAllocHost", 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  core::allocator_handle handle;
  make_allocator_handle(handle, host_memory_allocator{state, 0});
  try {
    core::tensor_handle_allocate(core::element_type_f32, core::static_shape{4}, handle);
    ADD_FAILURE() << "no error";
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("zeMemAllocHost"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace inferium::level_zero
