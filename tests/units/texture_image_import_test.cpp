// Importing a host Direct3D 11 texture into Level Zero as an image: the image lies over the
// texture's memory, the shared handle is closed again on every path, and textures without both
// sharing flags, smaller than the image or without a handle are refused with -6.

#include "inferium/units/gpu/texture_image_import.hpp"

#include <gtest/gtest.h>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "log_capture.hpp"
#include "platform/d3d11/host_d3d11.hpp"
#include "platform/level_zero/kernel_objects.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/d3d11_frame_storage.hpp"
#include "platform/unit_support/host_context.hpp"

namespace inferium::units {
namespace {

using namespace inferium::units::d3d11;

// The references a texture holds: one more than this after AddRef.
std::uint32_t references_of(ID3D11Texture2D* texture) {
  const std::uint32_t count = texture->AddRef();
  texture->Release();
  return count - 1;
}

struct import_case {
  const char* what;
  std::uint32_t misc_flags;
  std::uint32_t image_width, image_height;
  const char* inject;  // a call to fail once, or null
  std::int32_t status;
  const char* message_part;
};

TEST(texture_image_import, lies_over_the_texture_and_closes_its_handle) {
  unit_support::host_device device;
  auto handles = gpu_device_handles(&device, 9);
  ASSERT_EQ(handles.status, 0);
  auto* ze_device = static_cast<ze_device_handle_t>(handles.value->handles[1]);
  auto* ze_context = static_cast<ze_context_handle_t>(handles.value->handles[2]);
  ID3D11Device* d3d = unit_support::host_d3d11_device();
  ASSERT_NE(d3d, nullptr);
  const std::uint32_t shared = resource_misc_shared | resource_misc_shared_nt_handle;
  const import_case cases[] = {
      {"same size", shared, 64, 32, nullptr, 0, ""},
      {"image smaller than the texture", shared, 64, 30, nullptr, 0, ""},
      {"image taller than the texture", shared, 64, 34, nullptr, -6, "smaller than the image of 64 x 34"},
      {"shared without an NT handle", resource_misc_shared, 64, 32, nullptr, -6, "NT sharing flags"},
      {"not shared", 0, 64, 32, nullptr, -6, "NT sharing flags"},
      {"no handle made", shared, 64, 32, "CreateSharedHandle", -6, "no shared handle"},
      {"no image made", shared, 64, 32, "zeImageCreate", -10, "zeImageCreate"},
  };
  for (const import_case& c : cases) {
    SCOPED_TRACE(c.what);
    texture2d_desc desc;
    desc.width = 64;
    desc.height = 32;
    desc.format = dxgi_format::r8_unorm;
    desc.misc_flags = c.misc_flags;
    ID3D11Texture2D* texture = nullptr;
    ASSERT_EQ(d3d->CreateTexture2D(&desc, nullptr, &texture), d3d11_ok);
    const std::uint32_t references = references_of(texture);
    if (c.inject != nullptr && std::string_view(c.inject) == "CreateSharedHandle") {
      d3d11_host::inject_failure(c.inject, d3d11_failure, 1);
    } else if (c.inject != nullptr) {
      zeHostInjectFault(c.inject, 1, ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY);
    }
    ze_image_desc_t image_desc{};
    image_desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    image_desc.type = ZE_IMAGE_TYPE_2D;
    image_desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_8;
    image_desc.format.type = ZE_IMAGE_FORMAT_TYPE_UINT;
    image_desc.width = c.image_width;
    image_desc.height = c.image_height;
    image_desc.depth = 1;
    ze_image_handle_t image = reinterpret_cast<ze_image_handle_t>(0x1);
    const unit_run_status status =
        import_texture_as_image(ze_context, ze_device, texture, image_desc, &image);
    d3d11_host::clear_failures();
    zeHostClearFaults();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(testing::status_message(c.status).find(c.message_part), std::string::npos)
        << testing::status_message(c.status);
    // Whatever happened, the handle is closed: the texture holds no reference for it.
    EXPECT_EQ(references_of(texture), references);
    if (c.status == 0) {
      ASSERT_NE(image, nullptr);
      d3d11_host::texture_memory memory;
      ASSERT_TRUE(d3d11_host::texture_host_memory(texture, &memory));
      EXPECT_EQ(image->external, memory.data);
      EXPECT_EQ(image->row_pitch, memory.row_pitch);
      EXPECT_EQ(zeImageDestroy(image), ZE_RESULT_SUCCESS);
    } else {
      EXPECT_EQ(image, nullptr);
    }
    texture->Release();
  }
}

}  // namespace
}  // namespace inferium::units
