// The Direct3D 11 interop copy unit through the runner: image frames are copied between their two
// wrappers (on the host both lie over the frame's own memory), the transfer mode is decided once,
// and missing frames, frames that are not images and frames that carry a texture are refused.

#include "inferium/units/gpu/d3d11_interop_copy_unit.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using unit_support::host_port;
using unit_support::unit_runner;

std::shared_ptr<host_port> frame_with(std::vector<std::int64_t> shape, std::int32_t storage_kind) {
  auto port = std::make_shared<host_port>(port_data_type{3}, std::move(shape));
  EXPECT_EQ(port->set_pixel_format(0), 0);
  port->set_storage_kind(storage_kind);
  return port;
}

struct refusal_case {
  const char* what;
  bool bind;
  std::vector<std::int64_t> shape;
  std::int32_t storage_kind;
  std::int32_t status;
  const char* message_part;
};

TEST(d3d11_interop_copy_unit, refuses_what_it_cannot_copy) {
  const refusal_case cases[] = {
      {"no frame", false, {4, 4}, 0, -9, "a frame is absent"},
      {"one extent", true, {16}, 0, -6, "frame of 1 extents is not an image"},
      {"three extents", true, {2, 4, 4}, 0, -6, "frame of 3 extents"},
      {"a texture frame", true, {4, 4}, 2, -6, "carries a Direct3D 11 texture"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    unit_runner runner;
    ASSERT_EQ(runner.create(d3d11_interop_copy_key), 0);
    auto port = frame_with(c.shape, c.storage_kind);
    if (c.bind) {
      ASSERT_EQ(runner.bind_port(d3d11_interop_port_slot, port), 0);
    }
    ASSERT_EQ(runner.initialise(), 0);
    EXPECT_EQ(runner.run(), c.status);
    EXPECT_NE(testing::status_message(c.status).find(c.message_part), std::string::npos)
        << testing::status_message(c.status);
  }
}

TEST(d3d11_interop_copy_unit, copies_an_image_frame_and_keeps_its_first_transfer_mode) {
  unit_runner runner;
  ASSERT_EQ(runner.create(d3d11_interop_copy_key), 0);
  auto port = frame_with({3, 5}, 0);
  std::vector<std::uint8_t> pixels(15);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(3 * i + 1);
  ASSERT_EQ(port->write_bytes(pixels.data(), pixels.size()), 0);
  ASSERT_EQ(runner.bind_port(d3d11_interop_port_slot, port), 0);
  ASSERT_EQ(runner.initialise(), 0);
  ASSERT_EQ(runner.run(), 0);
  EXPECT_EQ(port->bytes(), pixels);
  auto* instance = dynamic_cast<d3d11_interop_copy_instance*>(runner.instance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->transfer_mode, interop_mode_copy);
  // The mode was decided by the first run: a frame moved to device storage is still copied.
  port->set_storage_kind(2);
  EXPECT_EQ(runner.run(), 0);
  EXPECT_EQ(instance->transfer_mode, interop_mode_copy);
  EXPECT_EQ(instance->release_device_memory(), 0);
}

}  // namespace
}  // namespace inferium::units
