// The GPU unit base on the host device: group counts from the frame's size and the tile size,
// frames without two extents, argument chains that stop at a failure, and teardown.

#include "inferium/units/gpu/gpu_unit_base.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;

constexpr const char* kernel_name = "float_frame_grid_remap_tiles";  // 32 x 8 from the device

class gpu_base : public ::testing::Test {
 protected:
  gpu_base() : context_(unit_support::unit_interface{}) {}
  void SetUp() override { ASSERT_EQ(unit_.initialise_base(context_), 0); }
  void TearDown() override { zeHostClearFaults(); }

  frame_binding binding_of(std::vector<std::int64_t> shape) {
    frame_binding binding;
    binding.frame = std::make_shared<host_port>(port_data_type{17}, std::move(shape));
    return binding;
  }

  unit_support::host_context context_;
  gpu_unit_base unit_;
};

TEST_F(gpu_base, group_counts_round_the_frame_up_to_whole_tiles) {
  struct count_case {
    std::int64_t h, w;
    std::int32_t width_override, height_override;
    std::uint32_t x, y;
  };
  const count_case cases[] = {
      {5, 1920, 0, 0, 240, 1}, {6, 1921, 0, 0, 241, 2},     {0, 64, 0, 0, 8, 0},
      {10, 10, 17, -1, 3, 2},  {65536 + 9, 16, 0, 0, 2, 2},  // extents are read as their low 16 bits
  };
  unit_.kernel_tile_sizes.emplace(kernel_name, kernel_tile_sizes{8, 5});
  kernel_launch_state state;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.w));
    ASSERT_EQ(prepare_gpu_kernel(unit_, state, kernel_name, binding_of({c.h, c.w}), c.width_override,
                                 c.height_override),
              0);
    EXPECT_EQ(state.groups.groupCountX, c.x);
    EXPECT_EQ(state.groups.groupCountY, c.y);
    EXPECT_EQ(state.groups.groupCountZ, 1u);
  }
  // The unit's own table wins over the device's tile size.
  EXPECT_EQ(state.tile_width, 8u);
  EXPECT_EQ(state.tile_height, 5u);
}

TEST_F(gpu_base, the_kernel_is_obtained_once_and_the_device_gives_the_tile_size) {
  kernel_launch_state state;
  ASSERT_EQ(prepare_gpu_kernel(unit_, state, kernel_name, binding_of({16, 64}), 0, 0), 0);
  ze_kernel_handle_t kernel = state.kernel;
  EXPECT_EQ(state.tile_width, 32u);
  EXPECT_EQ(state.tile_height, 8u);
  ASSERT_EQ(prepare_gpu_kernel(unit_, state, kernel_name, binding_of({17, 65}), 0, 0), 0);
  EXPECT_EQ(state.kernel, kernel);
  EXPECT_EQ(state.groups.groupCountX, 3u);
  EXPECT_EQ(state.groups.groupCountY, 3u);
  // One or three extents: a warning, status 0, the counts as they were.
  for (std::vector<std::int64_t> shape :
       {std::vector<std::int64_t>{64}, std::vector<std::int64_t>{2, 64, 64}}) {
    testing::captured_unit_log log(3);
    EXPECT_EQ(prepare_gpu_kernel(unit_, state, kernel_name, binding_of(shape), 0, 0), 0);
    EXPECT_EQ(state.groups.groupCountX, 3u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, 3);
  }
  kernel_launch_state unknown;
  EXPECT_EQ(prepare_gpu_kernel(unit_, unknown, "no_such_kernel", binding_of({8, 8}), 0, 0), -8);
  EXPECT_EQ(unknown.kernel, nullptr);
}

TEST_F(gpu_base, an_argument_chain_stops_at_its_first_failure_and_logs_all_but_the_last) {
  kernel_launch_state state;
  ASSERT_EQ(prepare_gpu_kernel(unit_, state, kernel_name, binding_of({8, 8}), 0, 0), 0);
  const float step = 0.5f;
  const std::int32_t size = 8;
  struct chain_case {
    std::uint32_t failing_call;
    bool logged;
  };
  // Arguments 5 to 8 (4-byte values): the second fails and is logged; the last fails unlogged.
  for (const auto& c : {chain_case{2, true}, chain_case{4, false}}) {
    testing::captured_unit_log log(4);
    zeHostInjectFault("zeKernelSetArgumentValue", c.failing_call, ZE_RESULT_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(set_kernel_args(state.kernel, 5, step, step, size, size), ZE_RESULT_ERROR_INVALID_ARGUMENT);
    zeHostClearFaults();
    EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_NE(log.lines[0].text.find("argument 6"), std::string::npos);
    }
  }
  EXPECT_EQ(set_kernel_args(state.kernel, 5, step, step, size, size), ZE_RESULT_SUCCESS);
  // A value of the wrong size is refused by the kernel.
  EXPECT_EQ(set_kernel_args(state.kernel, 5, std::uint8_t{1}), ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE);
}

TEST_F(gpu_base, teardown_succeeds_even_when_the_list_cannot_be_destroyed) {
  zeHostInjectFault("zeCommandListDestroy", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_EQ(unit_.teardown_base(), 0);
  // The list is still alive: the unit keeps it, and a second teardown destroys it.
  ze_command_list_handle_t kept = unit_.command_list;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(zeCommandListReset(kept), ZE_RESULT_SUCCESS);
  EXPECT_EQ(unit_.teardown_base(), 0);
  EXPECT_EQ(unit_.command_list, nullptr);
}

TEST_F(gpu_base, a_second_initialise_keeps_a_list_that_cannot_be_destroyed) {
  ze_command_list_handle_t first = unit_.command_list;
  zeHostInjectFault("zeCommandListDestroy", 1, ZE_RESULT_ERROR_DEVICE_LOST);
  EXPECT_EQ(unit_.initialise_base(context_), 0);
  EXPECT_EQ(unit_.command_list, first);
  zeHostClearFaults();
  // Without the fault the old list is destroyed and a new one made.
  EXPECT_EQ(unit_.initialise_base(context_), 0);
  EXPECT_NE(unit_.command_list, nullptr);
}

TEST(gpu_base_initialise, a_command_list_that_cannot_be_created_fails_initialise) {
  unit_support::host_context context{unit_support::unit_interface{}};
  gpu_unit_base unit;
  testing::captured_unit_log log(4);
  zeHostInjectFault("zeCommandListCreate", 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(unit.initialise_base(context), device_failure_status);
  zeHostClearFaults();
  EXPECT_EQ(unit.command_list, nullptr);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines[0].text.find("line 73"), std::string::npos);
}

}  // namespace
}  // namespace inferium::units
