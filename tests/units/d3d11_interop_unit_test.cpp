// The Direct3D 11 interop unit through the runner on the host devices: a frame that carries a shared
// texture gets its Level Zero image (or its two planes) copied into the texture, and both wrappers
// then hold the result until the frame changes; other frames are copied between their wrappers.
// Sizes, sharing flags, failed copies and the image cache's threshold are checked too.

#include "inferium/units/gpu/d3d11_interop_unit.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "inferium/units/framework/port_data_codes.hpp"
#include "inferium/units/framework/port_wrapper_access.hpp"
#include "log_capture.hpp"
#include "platform/d3d11/host_d3d11.hpp"
#include "platform/level_zero/level_zero_extensions.h"
#include "platform/unit_support/d3d11_frame_storage.hpp"
#include "platform/unit_support/unit_runner.hpp"

namespace inferium::units {
namespace {

using namespace inferium::units::d3d11;
using unit_support::host_port;
using unit_support::unit_runner;

constexpr std::uint32_t shared_flags = resource_misc_shared | resource_misc_shared_nt_handle;

struct texture_holder {
  ID3D11Texture2D* texture = nullptr;
  ~texture_holder() {
    if (texture != nullptr) texture->Release();
  }
  d3d11_host::texture_memory memory() const {
    d3d11_host::texture_memory m;
    EXPECT_TRUE(d3d11_host::texture_host_memory(texture, &m));
    return m;
  }
  // The texture's rows packed, `row_bytes` of each.
  std::vector<std::uint8_t> bytes(std::uint64_t row_bytes) const {
    d3d11_host::texture_memory m = memory();
    std::vector<std::uint8_t> out;
    for (std::uint32_t r = 0; r < m.rows; ++r) {
      const auto* row = static_cast<const std::uint8_t*>(m.data) + r * m.row_pitch;
      out.insert(out.end(), row, row + row_bytes);
    }
    return out;
  }
};

texture_holder make_texture(std::uint32_t width, std::uint32_t height, dxgi_format format,
                            std::uint32_t misc) {
  texture_holder holder;
  texture2d_desc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.misc_flags = misc;
  ID3D11Device* device = unit_support::host_d3d11_device();
  EXPECT_NE(device, nullptr);
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &holder.texture), d3d11_ok);
  return holder;
}

// A frame in device storage of the code and size, filled with a pattern; `type` is the element type.
std::shared_ptr<host_port> device_frame(std::int32_t code, port_data_type type, std::int64_t height,
                                        std::int64_t width) {
  auto port = std::make_shared<host_port>(type, std::vector<std::int64_t>{height, width});
  EXPECT_EQ(port->set_pixel_format(code), 0);
  port->set_storage_kind(2);
  std::vector<std::uint8_t> pattern(static_cast<std::size_t>(port->byte_size()));
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  EXPECT_EQ(port->write_bytes(pattern.data(), pattern.size()), 0);
  return port;
}

struct d3d11_interop_unit : ::testing::Test {
  std::unique_ptr<unit_runner> runner;
  d3d11_interop_instance* instance = nullptr;

  // A fresh runner with a fresh unit, its frame slot bound to the port (when there is one).
  void start(const std::shared_ptr<host_port>& port) {
    runner = std::make_unique<unit_runner>();
    ASSERT_EQ(runner->create(d3d11_interop_key), 0);
    if (port) {
      ASSERT_EQ(runner->bind_port(d3d11_interop_port_slot, port), 0);
    }
    ASSERT_EQ(runner->initialise(), 0);
    instance = dynamic_cast<d3d11_interop_instance*>(runner->instance());
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->immediate_list, nullptr);
  }
  void set_sequence(std::int32_t value) {
    auto entry = runner->context()->entry(d3d11_interop_count_slot);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->value_int(), nullptr);
    *entry->value_int() = value;
  }
  void TearDown() override {
    zeHostClearFaults();
    d3d11_host::clear_failures();
  }
};

bool holds_resources(const std::shared_ptr<host_port>& port) {
  auto direct3d = port_wrapper_find(port, frame_storage_wrapper::code);
  auto level_zero = port_wrapper_find(port, device_frame_wrapper::code);
  return direct3d && level_zero && port_wrapper_has_resource(direct3d, resource_kind_d3d11) &&
         port_wrapper_has_resource(level_zero, resource_kind_level_zero_image);
}

TEST_F(d3d11_interop_unit, copies_a_frame_into_its_texture_and_holds_the_result_until_the_frame_changes) {
  auto port = device_frame(7, port_data_i32, 6, 10);  // RGBA pixels as 32-bit elements
  texture_holder texture = make_texture(10, 6, dxgi_format::r8g8b8a8_unorm, shared_flags);
  port->carry_texture(texture.texture);
  start(port);
  const std::uint64_t copies = zeHostCallCount("zeCommandListAppendImageCopy");
  ASSERT_EQ(runner->run(), 0);
  EXPECT_EQ(texture.bytes(40), port->bytes());
  EXPECT_EQ(instance->transfer_mode, interop_mode_texture);
  EXPECT_EQ(port->texture_marker.load(), 1);
  EXPECT_EQ(port->copy_marker.load(), 0);
  EXPECT_TRUE(holds_resources(port));
  EXPECT_NE(instance->texture_image, nullptr);
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendImageCopy"), copies + 1);

  // Nothing changed: the wrappers already hold the frame, and nothing is copied.
  std::memset(texture.memory().data, 0, 40);
  ASSERT_EQ(runner->run(), 0);
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendImageCopy"), copies + 1);
  EXPECT_NE(texture.bytes(40), port->bytes());

  // A new frame drops the resources, and the next run copies it.
  std::vector<std::uint8_t> next(static_cast<std::size_t>(port->byte_size()), 0x5a);
  ASSERT_EQ(port->write_bytes(next.data(), next.size()), 0);
  EXPECT_FALSE(holds_resources(port));
  ASSERT_EQ(runner->run(), 0);
  EXPECT_EQ(texture.bytes(40), next);
  EXPECT_EQ(zeHostCallCount("zeCommandListAppendImageCopy"), copies + 2);
}

struct plane_case {
  const char* what;
  std::int32_t code;
  port_data_type type;
  dxgi_format format;
  std::uint64_t row_bytes;
};

TEST_F(d3d11_interop_unit, copies_two_plane_frames_plane_by_plane_and_destroys_the_plane_views) {
  const plane_case cases[] = {
      {"NV12, 8-bit planes", 3, port_data_u8, dxgi_format::nv12, 8},
      {"16-bit planes", 2, port_data_u16, dxgi_format::p016, 16},
  };
  for (const plane_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto port = device_frame(c.code, c.type, 4, 8);
    texture_holder texture = make_texture(8, 4, c.format, shared_flags);
    port->carry_texture(texture.texture);
    start(port);
    const std::uint64_t views = zeHostCallCount("zeImageViewCreateExp");
    const std::uint64_t destroyed = zeHostCallCount("zeImageDestroy");
    const std::uint64_t copies = zeHostCallCount("zeCommandListAppendImageCopy");
    ASSERT_EQ(runner->run(), 0);
    // Luma rows and the half-height chroma rows both arrive.
    EXPECT_EQ(texture.bytes(c.row_bytes), port->bytes());
    EXPECT_EQ(zeHostCallCount("zeCommandListAppendImageCopy"), copies + 2);
    EXPECT_EQ(zeHostCallCount("zeImageViewCreateExp"), views + 2);
    EXPECT_EQ(zeHostCallCount("zeImageDestroy"), destroyed + 2);
    EXPECT_TRUE(holds_resources(port));
  }
}

struct size_case {
  const char* what;
  std::uint32_t texture_width, texture_height, misc;
  std::int64_t frame_width, frame_height;
  std::int32_t status;
  const char* message_part;
};

TEST_F(d3d11_interop_unit, refuses_textures_too_small_or_not_shared) {
  const size_case cases[] = {
      {"texture shorter than the frame", 1920, 1080, shared_flags, 1920, 1088, -6, "smaller than the image"},
      {"texture taller than the frame", 1920, 1088, shared_flags, 1920, 1080, 0, ""},
      {"shared without an NT handle", 64, 32, resource_misc_shared, 64, 32, -6, "NT sharing flags"},
      {"not shared", 64, 32, 0, 64, 32, -6, "NT sharing flags"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto port = device_frame(0, port_data_u8, c.frame_height, c.frame_width);
    texture_holder texture = make_texture(c.texture_width, c.texture_height, dxgi_format::r8_unorm, c.misc);
    port->carry_texture(texture.texture);
    start(port);
    testing::captured_unit_log log(4);
    EXPECT_EQ(runner->run(), c.status);
    if (c.status < 0) {
      EXPECT_NE(testing::status_message(c.status).find(c.message_part), std::string::npos)
          << testing::status_message(c.status);
      EXPECT_FALSE(holds_resources(port));
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_NE(log.lines[0].text.find("line 139:"), std::string::npos) << log.lines[0].text;
    } else {
      EXPECT_TRUE(holds_resources(port));
    }
  }
}

struct failure_case {
  const char* what;
  std::int32_t code;
  const char* inject;
  std::uint32_t call;
  const char* line;
};

TEST_F(d3d11_interop_unit, a_failed_copy_destroys_the_texture_image_and_attaches_nothing) {
  const failure_case cases[] = {
      {"whole-image copy", 0, "zeCommandListAppendImageCopy", 1, "line 162:"},
      {"luma plane copy", 3, "zeCommandListAppendImageCopy", 1, "line 154:"},
      {"chroma plane copy", 3, "zeCommandListAppendImageCopy", 2, "line 157:"},
      {"plane views", 3, "zeImageViewCreateExp", 2, "line 154:"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto port = device_frame(c.code, port_data_u8, 4, 8);
    texture_holder texture =
        make_texture(8, 4, c.code == 3 ? dxgi_format::nv12 : dxgi_format::r8_unorm, shared_flags);
    port->carry_texture(texture.texture);
    start(port);
    // Make the frame's own Level Zero images first, so that every image the run makes is one it
    // must destroy again when it fails.
    unit_device* device = context_device(*runner->context());
    auto level_zero = wrap_unit_port<device_frame_wrapper>(device, port);
    for (std::int32_t plane : c.code == 3 ? std::vector<std::int32_t>{0, 1} : std::vector<std::int32_t>{-1}) {
      ASSERT_EQ(port_plane_image_handle(device, level_zero, plane).status, 0);
    }
    testing::captured_unit_log log(4);
    const std::uint64_t created = zeHostCallCount("zeImageCreate") + zeHostCallCount("zeImageViewCreateExp");
    const std::uint64_t destroyed = zeHostCallCount("zeImageDestroy");
    zeHostInjectFault(c.inject, c.call, ZE_RESULT_ERROR_DEVICE_LOST);
    EXPECT_EQ(runner->run(), device_failure_status);
    zeHostClearFaults();
    EXPECT_FALSE(holds_resources(port));
    EXPECT_EQ(instance->texture_image, nullptr);
    // The texture image and the plane views the run made are all destroyed again.
    const bool failed_creation = std::string_view(c.inject) == "zeImageViewCreateExp";
    const std::uint64_t made = zeHostCallCount("zeImageCreate") + zeHostCallCount("zeImageViewCreateExp") -
                               created - (failed_creation ? 1 : 0);
    EXPECT_GE(made, 1u);
    EXPECT_EQ(zeHostCallCount("zeImageDestroy") - destroyed, made);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find(c.line), std::string::npos) << log.lines[0].text;
    // The next run, without the fault, hands the frame over.
    EXPECT_EQ(runner->run(), 0);
    EXPECT_TRUE(holds_resources(port));
  }
}

TEST_F(d3d11_interop_unit, frames_in_plain_memory_are_left_alone_and_missing_or_flat_frames_are_refused) {
  {
    auto port = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{4, 4});
    ASSERT_EQ(port->set_pixel_format(0), 0);
    start(port);
    EXPECT_EQ(runner->run(), 0);
    EXPECT_EQ(port_wrapper_find(port, frame_storage_wrapper::code), nullptr);
    EXPECT_EQ(port_wrapper_find(port, device_frame_wrapper::code), nullptr);
    EXPECT_EQ(instance->transfer_mode, interop_mode_undecided);
  }
  {
    start(nullptr);
    EXPECT_EQ(runner->run(), -9);
    EXPECT_EQ(testing::status_message(-9), "a frame is absent");
  }
  {
    auto port = std::make_shared<host_port>(port_data_u8, std::vector<std::int64_t>{2, 4, 4});
    port->set_storage_kind(2);
    start(port);
    EXPECT_EQ(runner->run(), -6);
    EXPECT_NE(testing::status_message(-6).find("3 extents"), std::string::npos);
  }
}

TEST_F(d3d11_interop_unit, copies_frames_without_a_texture_and_empties_its_image_cache_below_five) {
  auto port = device_frame(0, port_data_u8, 4, 8);
  start(port);
  auto* device = context_device(*runner->context());
  auto handles = gpu_device_handles(device, 9);
  ASSERT_EQ(handles.status, 0);
  const auto cached_images = [&] {
    std::array<ze_image_handle_t, 3> images{};
    for (auto& image : images) {
      ze_image_desc_t desc{ZE_STRUCTURE_TYPE_IMAGE_DESC,
                           nullptr,
                           0,
                           ZE_IMAGE_TYPE_2D,
                           {ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, ZE_IMAGE_FORMAT_SWIZZLE_R,
                            ZE_IMAGE_FORMAT_SWIZZLE_0, ZE_IMAGE_FORMAT_SWIZZLE_0, ZE_IMAGE_FORMAT_SWIZZLE_1},
                           4,
                           4,
                           1,
                           0,
                           0};
      EXPECT_EQ(zeImageCreate(static_cast<ze_context_handle_t>(handles.value->handles[2]),
                              static_cast<ze_device_handle_t>(handles.value->handles[1]), &desc, &image),
                ZE_RESULT_SUCCESS);
    }
    return images;
  };
  instance->image_cache.emplace(11, cached_images());
  set_sequence(5);
  ASSERT_EQ(runner->run(), 0);
  EXPECT_EQ(instance->transfer_mode, interop_mode_copy);
  EXPECT_EQ(port->copy_marker.load(), 1);
  EXPECT_EQ(instance->image_cache.size(), 1u);
  const std::uint64_t destroyed = zeHostCallCount("zeImageDestroy");
  set_sequence(4);
  ASSERT_EQ(runner->run(), 0);
  EXPECT_TRUE(instance->image_cache.empty());
  EXPECT_EQ(zeHostCallCount("zeImageDestroy"), destroyed + 3);
  // Release destroys the list and empties the cache again.
  instance->image_cache.emplace(12, cached_images());
  EXPECT_EQ(instance->release(), 0);
  EXPECT_EQ(instance->immediate_list, nullptr);
  EXPECT_TRUE(instance->image_cache.empty());
}

TEST_F(d3d11_interop_unit, a_failed_immediate_list_fails_initialise_with_the_device_status) {
  unit_runner local;
  ASSERT_EQ(local.create(d3d11_interop_key), 0);
  zeHostInjectFault("zeCommandListCreateImmediate", 1, ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(local.initialise(), device_failure_status);
}

}  // namespace
}  // namespace inferium::units
