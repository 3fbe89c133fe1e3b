#include "inferium/units/host/linear_port_transfer/linear_port_transfer_unit.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "inferium/units/framework/port_data_codes.hpp"
#include "platform/unit_support/host_ports.hpp"
#include "tests/units/detect/detection_unit_runner.hpp"

namespace inferium::units {
namespace {

TEST(LinearPortTransferUnit, OnlyAOneDimensionalPortReachesTheDeviceWrapper) {
  struct transfer_case {
    std::vector<std::int64_t> shape;
    unit_run_status status;
    bool transferred;
  };
  const transfer_case cases[] = {
      {{8}, 0, true}, {{0}, 0, true}, {{2, 4}, 0, false}, {{2, 2, 2}, 0, false}, {{}, -19, false},
  };
  for (const transfer_case& c : cases) {
    detection_unit_runner transfer(linear_transfer_key, "{}");
    ASSERT_TRUE(transfer.ready());
    auto port = std::make_shared<unit_support::host_port>(port_data_f32, c.shape);
    std::vector<std::uint8_t> before = port->bytes();
    ASSERT_EQ(transfer.runner.bind_port(linear_transfer_slot, port), 0);
    EXPECT_EQ(transfer.run(), c.status) << c.shape.size();
    // The transfer goes through the port's Level Zero wrapper, which it attaches to the port.
    EXPECT_EQ(port->find_wrapper(device_frame_wrapper::code) != nullptr, c.transferred) << c.shape.size();
    EXPECT_EQ(port->bytes(), before);
    EXPECT_EQ(port->open_mappings(), 0);
  }
}

TEST(LinearPortTransferUnit, MissingPort) {
  detection_unit_runner transfer(linear_transfer_key, "{}");
  ASSERT_TRUE(transfer.ready());
  EXPECT_EQ(transfer.run(), -9);
  EXPECT_EQ(transfer.message(-9), linear_transfer_no_port_message);
}

// Whether the port is handed over is decided by what its general wrapper holds, not by the port's
// storage kind: a Direct3D 11 resource (kind 9) on the general wrapper means the data is already
// on the device; any other resource, or a storage kind of 9 alone, still transfers.
TEST(LinearPortTransferUnit, AResourceOfKindNineOnTheGeneralWrapperLeavesThePortAlone) {
  struct resource_case {
    std::int32_t held_kind;  // -1: nothing held
    std::int32_t storage_kind;
    bool transferred;
  };
  const resource_case cases[] = {
      {resource_kind_d3d11, 0, false},
      {resource_kind_level_zero_memory, 0, true},
      {-1, 9, true},
      {-1, 0, true},
  };
  for (const resource_case& c : cases) {
    detection_unit_runner transfer(linear_transfer_key, "{}");
    ASSERT_TRUE(transfer.ready());
    auto port = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{16});
    port->set_storage_kind(c.storage_kind);
    if (c.held_kind >= 0) port->hold(host_port_wrapper::code, c.held_kind, nullptr, std::make_shared<int>(1));
    ASSERT_EQ(transfer.runner.bind_port(linear_transfer_slot, port), 0);
    EXPECT_EQ(transfer.run(), 0) << c.held_kind << " " << c.storage_kind;
    EXPECT_EQ(port->find_wrapper(device_frame_wrapper::code) != nullptr, c.transferred)
        << c.held_kind << " " << c.storage_kind;
  }
}

TEST(LinearPortTransferUnit, NoDimensionsNamesTheFault) {
  detection_unit_runner transfer(linear_transfer_key, "{}");
  ASSERT_TRUE(transfer.ready());
  auto scalar = std::make_shared<unit_support::host_port>(port_data_f32, std::vector<std::int64_t>{});
  ASSERT_EQ(transfer.runner.bind_port(linear_transfer_slot, scalar), 0);
  EXPECT_EQ(transfer.run(), -19);
  EXPECT_EQ(transfer.message(-19), linear_transfer_no_dims_message);
}

}  // namespace
}  // namespace inferium::units
