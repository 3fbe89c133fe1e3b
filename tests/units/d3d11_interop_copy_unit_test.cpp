// The Direct3D 11 interop copy unit through the runner: image frames are copied between their two
// wrappers (on the host both lie over the frame's own memory), the transfer mode is decided once,
// missing frames, frames that are not images and frames that carry a texture are refused, and a
// frame whose wrappers already hold their resources is left as it is.

#include "inferium/units/gpu/d3d11_interop_copy_unit.hpp"

#include <gtest/gtest.h>

#include "inferium/units/framework/port_wrapper_access.hpp"
#include "log_capture.hpp"
#include "platform/unit_support/d3d11_frame_storage.hpp"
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

// A shared texture of the host Direct3D 11 device for the port to carry.
d3d11::ID3D11Texture2D* shared_texture(std::uint32_t width, std::uint32_t height) {
  d3d11::texture2d_desc desc;
  desc.width = width;
  desc.height = height;
  desc.format = d3d11::dxgi_format::r8_unorm;
  desc.misc_flags = d3d11::resource_misc_shared | d3d11::resource_misc_shared_nt_handle;
  d3d11::ID3D11Texture2D* texture = nullptr;
  EXPECT_EQ(unit_support::host_d3d11_device()->CreateTexture2D(&desc, nullptr, &texture), d3d11::d3d11_ok);
  return texture;
}

struct refusal_case {
  const char* what;
  bool bind;
  std::vector<std::int64_t> shape;
  bool carries_texture;
  std::int32_t status;
  const char* message_part;
};

TEST(d3d11_interop_copy_unit, refuses_what_it_cannot_copy) {
  const refusal_case cases[] = {
      {"no frame", false, {4, 4}, false, -9, "a frame is absent"},
      {"one extent", true, {16}, false, -6, "frame of 1 extents is not an image"},
      {"three extents", true, {2, 4, 4}, false, -6, "frame of 3 extents"},
      {"a texture frame", true, {4, 4}, true, -6, "carries a Direct3D 11 texture"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.what);
    unit_runner runner;
    ASSERT_EQ(runner.create(d3d11_interop_copy_key), 0);
    auto port = frame_with(c.shape, 2);
    if (c.carries_texture) {
      d3d11::ID3D11Texture2D* texture = shared_texture(4, 4);
      port->carry_texture(texture);
      texture->Release();
    }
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
  EXPECT_EQ(port->copy_marker.load(), 1);
  // The mode was decided by the first run: a frame that carries a texture later is still copied.
  d3d11::ID3D11Texture2D* texture = shared_texture(5, 3);
  port->carry_texture(texture);
  texture->Release();
  EXPECT_EQ(runner.run(), 0);
  EXPECT_EQ(instance->transfer_mode, interop_mode_copy);
  EXPECT_EQ(instance->release_device_memory(), 0);
}

TEST(d3d11_interop_copy_unit, a_texture_frame_whose_wrappers_hold_their_resources_needs_no_work) {
  for (std::int32_t held_on : {host_frame_wrapper::code, device_frame_wrapper::code}) {
    SCOPED_TRACE(held_on);
    unit_runner runner;
    ASSERT_EQ(runner.create(d3d11_interop_copy_key), 0);
    auto port = frame_with({4, 4}, 2);
    d3d11::ID3D11Texture2D* texture = shared_texture(4, 4);
    port->carry_texture(texture);
    ASSERT_EQ(runner.bind_port(d3d11_interop_port_slot, port), 0);
    ASSERT_EQ(runner.initialise(), 0);
    unit_device* device = context_device(*runner.context());
    wrapper_resource_record record;
    std::int32_t kind = resource_kind_d3d11;
    std::shared_ptr<port_wrapper> wrapper;
    if (held_on == host_frame_wrapper::code) {
      wrapper = wrap_unit_port<host_frame_wrapper>(device, port);
      record.handle = texture;
    } else {
      wrapper = wrap_unit_port<device_frame_wrapper>(device, port);
      kind = resource_kind_level_zero_memory;
      static int memory = 0;
      record.image = &memory;
    }
    ASSERT_EQ(port_wrapper_attach_resource(wrapper, std::move(record), kind), 0);
    texture->Release();
    EXPECT_EQ(runner.run(), 0);
    EXPECT_EQ(port->copy_marker.load(), 1);
  }
}

}  // namespace
}  // namespace inferium::units
