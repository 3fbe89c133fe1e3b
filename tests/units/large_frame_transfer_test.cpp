// The large-frame transfer unit through the runner: which frames it hands from device storage to
// device memory, which it leaves alone, and its failures.

#include <gtest/gtest.h>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/host/large_frame_transfer/large_frame_transfer_unit.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/support_services.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

// Builds a byte frame whose shape is given as height, then width. The storage kind is set by hand,
// so no real device storage is needed to reach the device paths.
std::shared_ptr<host_port> frame_of(std::vector<std::int64_t> shape, std::int32_t storage_kind) {
  auto port = std::make_shared<host_port>(port_data_u8, std::move(shape));
  port->set_storage_kind(storage_kind);
  return port;
}

// A wrapper of the given kind attached to the port is the trace a transfer leaves, so its presence
// tells whether the unit handled the frame.
bool has_wrapper(const std::shared_ptr<host_port>& port, std::int32_t kind) {
  return unit_support::support_services_instance().find_wrapper(port, kind) != nullptr;
}

// Status and handled are separate because a frame that is left alone is no failure: it gives 0 and
// no wrappers, while a wrong number of extents gives -6.
struct transfer_case {
  const char* name;
  std::vector<std::int64_t> shape;
  std::int32_t storage_kind;
  unit_run_status status;
  bool handled;
};

class large_frame_transfer : public ::testing::TestWithParam<transfer_case> {};

TEST_P(large_frame_transfer, handles_only_large_two_dimensional_frames_in_device_storage) {
  const transfer_case& c = GetParam();
  unit_runner runner;
  ASSERT_EQ(runner.create(large_frame_transfer_key), 0);
  auto frame = frame_of(c.shape, c.storage_kind);
  ASSERT_EQ(runner.bind_port(large_frame_slot, frame), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), c.status) << c.name;
  // Both wrappers are expected together or not at all: kind 2 for the storage side and kind 9 for
  // the device memory side.
  EXPECT_EQ(has_wrapper(frame, 2), c.handled) << c.name;
  EXPECT_EQ(has_wrapper(frame, 9), c.handled) << c.name;
}

// The limit is 1080 by 1920 and both extents must exceed it: 1081 by 1920 and 1080 by 1921 are
// left alone, 1081 by 1921 is handled. The name becomes part of the test name, so it must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    frames, large_frame_transfer,
    ::testing::Values(transfer_case{"full_hd_is_not_larger", {1080, 1920}, 2, 0, false},
                      transfer_case{"taller_only", {1081, 1920}, 2, 0, false},
                      transfer_case{"wider_only", {1080, 1921}, 2, 0, false},
                      transfer_case{"larger_in_storage", {1081, 1921}, 2, 0, true},
                      transfer_case{"larger_in_host_memory", {2160, 3840}, 0, 0, false},
                      transfer_case{"larger_in_device_memory", {2160, 3840}, 9, 0, false},
                      transfer_case{"three_extents", {1, 2160, 3840}, 2, -6, false},
                      transfer_case{"one_extent", {4}, 2, -6, false}),
    [](const ::testing::TestParamInfo<transfer_case>& info) { return std::string(info.param.name); });

TEST(large_frame_transfer_runs, a_second_run_reuses_the_attached_wrappers) {
  unit_runner runner;
  ASSERT_EQ(runner.create(large_frame_transfer_key), 0);
  // Both extents lie just above the limit, so the first run attaches the wrappers this test
  // compares.
  auto frame = frame_of({1088, 1928}, 2);
  ASSERT_EQ(runner.bind_port(large_frame_slot, frame), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  auto& services = unit_support::support_services_instance();
  const auto storage = services.find_wrapper(frame, 2);
  const auto device = services.find_wrapper(frame, 9);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(services.find_wrapper(frame, 2), storage);
  EXPECT_EQ(services.find_wrapper(frame, 9), device);
}

// initialise succeeds without a bound frame; the frame and its memory are checked at each run.
// Both failures give -9, so the message tells them apart.
TEST(large_frame_transfer_runs, a_missing_frame_or_memory_gives_minus_9) {
  unit_runner runner;
  ASSERT_EQ(runner.create(large_frame_transfer_key), 0);
  ASSERT_EQ(runner.initialise(), 0);
  EXPECT_EQ(runner.run(), -9);
  EXPECT_NE(testing::status_message(-9).find("frame"), std::string::npos);
  // A port that was never set up has no memory object.
  unit_runner without_memory;
  ASSERT_EQ(without_memory.create(large_frame_transfer_key), 0);
  auto never_set_up = std::make_shared<host_port>();
  ASSERT_EQ(without_memory.bind_port(large_frame_slot, never_set_up), 0);
  ASSERT_EQ(without_memory.initialise(), 0);
  EXPECT_EQ(without_memory.run(), -9);
  EXPECT_NE(testing::status_message(-9).find("memory"), std::string::npos);
}

}  // namespace
}  // namespace inferium::units
