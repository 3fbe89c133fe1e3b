// Frames in device storage on the host support library: the storage device is the host Direct3D 11
// device, and a frame's storage wrapper reaches a texture laid over the frame's own memory.

#include <gtest/gtest.h>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "inferium/units/framework/unit_support_calls.hpp"
#include "platform/d3d11/host_d3d11.hpp"
#include "platform/unit_support/d3d11_frame_storage.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::unit_support {
namespace {

using namespace units::d3d11;

std::shared_ptr<host_port> storage_frame(units::port_data_type type, std::vector<std::int64_t> shape,
                                         std::int32_t format) {
  auto port = std::make_shared<host_port>(type, std::move(shape));
  port->set_pixel_format(format);
  port->set_storage_kind(2);
  return port;
}

ID3D11Texture2D* texture_of(host_device& device, const std::shared_ptr<host_port>& port,
                            std::int32_t* status) {
  auto wrapper = units::wrap_unit_port<units::frame_storage_wrapper>(&device, port);
  auto pointer = units::port_device_pointer(wrapper);
  *status = pointer.status;
  return pointer.status < 0 ? nullptr : static_cast<ID3D11Texture2D*>(*pointer.value);
}

TEST(frame_storage, the_storage_device_is_the_host_direct3d_device) {
  host_device device;
  auto handles = units::gpu_device_handles(&device, 2);
  ASSERT_EQ(handles.status, 0);
  EXPECT_EQ(handles.value->handles[0], host_d3d11_device());
  // The Level Zero handles (kind 9) are the host GPU's, not the Direct3D device.
  auto gpu = units::gpu_device_handles(&device, 9);
  ASSERT_EQ(gpu.status, 0);
  EXPECT_NE(gpu.value->handles[0], host_d3d11_device());
}

TEST(frame_storage, a_frame_is_reached_as_a_texture_over_its_memory) {
  host_device device;
  auto port = storage_frame(units::port_data_i32, {6, 10}, 8);
  std::int32_t status = 0;
  ID3D11Texture2D* texture = texture_of(device, port, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(texture, nullptr);
  texture2d_desc desc;
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.width, 10u);
  EXPECT_EQ(desc.height, 6u);
  EXPECT_EQ(desc.format, dxgi_format::b8g8r8a8_unorm);
  EXPECT_EQ(desc.misc_flags, resource_misc_shared | resource_misc_shared_nt_handle);
  d3d11_host::texture_memory memory;
  ASSERT_TRUE(d3d11_host::texture_host_memory(texture, &memory));
  EXPECT_EQ(memory.data, port->data_address());
  EXPECT_EQ(memory.row_pitch, 40u);
  // The same texture while nothing changes; a new one after the shape changed.
  EXPECT_EQ(texture_of(device, port, &status), texture);
  ASSERT_EQ(port->set_shape({3, 10}), 0);
  ID3D11Texture2D* smaller = texture_of(device, port, &status);
  ASSERT_EQ(status, 0);
  smaller->GetDesc(&desc);
  EXPECT_EQ(desc.height, 3u);
  // A frame in host memory is reached by its data address, not by a texture.
  auto host_frame = std::make_shared<host_port>(units::port_data_i32, std::vector<std::int64_t>{6, 10});
  auto wrapper = units::wrap_unit_port<units::frame_storage_wrapper>(&device, host_frame);
  EXPECT_EQ(*units::port_device_pointer(wrapper).value, host_frame->data_address());
}

TEST(frame_storage, frames_without_a_texture_form_are_refused) {
  host_device device;
  struct refused {
    units::port_data_type type;
    std::vector<std::int64_t> shape;
    std::int32_t format;
    std::int32_t status;
  };
  const refused cases[] = {
      {units::port_data_i32, {4, 4}, 4, -6},     // RGB has no texture format
      {units::port_data_u8, {4, 4}, 8, -7},      // one byte per BGRA pixel is too small
      {units::port_data_i32, {2, 4, 4}, 8, -7},  // three extents
      {units::port_data_u8, {3, 4}, 3, -7},      // NV12 needs an even number of rows
  };
  for (const refused& c : cases) {
    std::int32_t status = 0;
    EXPECT_EQ(texture_of(device, storage_frame(c.type, c.shape, c.format), &status), nullptr);
    EXPECT_EQ(status, c.status) << c.format;
  }
}

TEST(frame_storage, the_texture_goes_with_its_frame) {
  host_device device;
  std::int32_t status = 0;
  auto first = storage_frame(units::port_data_u8, {4, 4}, 0);
  ASSERT_NE(texture_of(device, first, &status), nullptr);
  const std::int64_t with_first = d3d11_host::live_object_count();
  // Textures of gone frames are given back at the next request: one goes, one comes.
  first.reset();
  auto other = storage_frame(units::port_data_u8, {4, 4}, 0);
  ASSERT_NE(texture_of(device, other, &status), nullptr);
  EXPECT_EQ(d3d11_host::live_object_count(), with_first);
}

}  // namespace
}  // namespace inferium::unit_support
