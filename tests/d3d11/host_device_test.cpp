// The host device's objects: interfaces, references, textures, shared handles, the checks of the
// video calls and the injected failures.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d11/host_d3d11.hpp"
#include "tests/d3d11/d3d11_test_objects.hpp"

namespace inferium::d3d11_host {
namespace {

using testing::owned;
using testing::video_objects;

class host_device_test : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_failures();
    live_before_ = live_object_count();
  }
  void TearDown() override {
    clear_failures();
    EXPECT_EQ(live_object_count(), live_before_) << "objects left alive";
  }
  std::int64_t live_before_ = 0;
};

texture2d_desc desc_of(std::uint32_t width, std::uint32_t height, dxgi_format format,
                       std::uint32_t misc = 0) {
  texture2d_desc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.misc_flags = misc;
  return desc;
}

TEST_F(host_device_test, interfaces_are_reached_through_query_interface) {
  video_objects objects;
  owned<ID3D11Texture2D> texture;
  const auto desc = desc_of(4, 2, dxgi_format::b8g8r8a8_unorm);
  ASSERT_EQ(objects.device->CreateTexture2D(&desc, nullptr, texture.out()), d3d11_ok);
  owned<IDXGIResource1> resource;
  EXPECT_EQ(texture->QueryInterface(interface_id::dxgi_resource1, resource.out_void()), d3d11_ok);
  owned<ID3D11VideoContext> video_context;
  EXPECT_EQ(objects.context->QueryInterface(interface_id::video_context, video_context.out_void()), d3d11_ok);
  // What an object does not implement is refused with a null result.
  int marker = 0;
  void* none = &marker;
  EXPECT_EQ(texture->QueryInterface(interface_id::video_device, &none), d3d11_no_interface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(objects.device->QueryInterface(interface_id::texture_2d, &none), d3d11_no_interface);
  EXPECT_EQ(objects.device->QueryInterface(interface_id::device, nullptr), d3d11_null_pointer);
  // Children name their device.
  owned<ID3D11Device> device_of_texture;
  texture->GetDevice(device_of_texture.out());
  EXPECT_EQ(device_of_texture.get(), objects.device.get());
}

TEST_F(host_device_test, references_keep_objects_alive_until_the_last_release) {
  ID3D11Device* device = nullptr;
  ASSERT_EQ(create_host_device(&device), d3d11_ok);
  ID3D11Texture2D* texture = nullptr;
  const auto desc = desc_of(4, 4, dxgi_format::r8_unorm);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), d3d11_ok);
  const std::int64_t alive = live_object_count();
  EXPECT_EQ(device->Release(), 1u);  // the texture holds the device
  EXPECT_EQ(live_object_count(), alive);
  EXPECT_EQ(texture->AddRef(), 2u);
  EXPECT_EQ(texture->Release(), 1u);
  EXPECT_EQ(texture->Release(), 0u);
  EXPECT_EQ(live_object_count(), alive - 2);
}

TEST_F(host_device_test, initial_data_is_copied_row_by_row) {
  video_objects objects;
  // Rows of 3 pixels with a 5-byte pitch in the caller's data; the texture keeps rows of 3 bytes.
  const std::vector<std::uint8_t> data = {1, 2, 3, 0, 0, 4, 5, 6, 0, 0};
  const subresource_data initial{data.data(), 5, 0};
  const auto desc = desc_of(3, 2, dxgi_format::r8_unorm);
  owned<ID3D11Texture2D> texture;
  ASSERT_EQ(objects.device->CreateTexture2D(&desc, &initial, texture.out()), d3d11_ok);
  texture_memory memory;
  ASSERT_TRUE(texture_host_memory(texture.get(), &memory));
  ASSERT_EQ(memory.row_pitch, 3u);
  const std::vector<std::uint8_t> held(static_cast<std::uint8_t*>(memory.data),
                                       static_cast<std::uint8_t*>(memory.data) + 6);
  EXPECT_EQ(held, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  const subresource_data short_pitch{data.data(), 2, 0};
  EXPECT_EQ(objects.device->CreateTexture2D(&desc, &short_pitch, texture.out()), d3d11_invalid_argument);
}

TEST_F(host_device_test, texture_descriptions_outside_what_the_host_holds_are_refused) {
  video_objects objects;
  struct bad_case {
    texture2d_desc desc;
    const char* why;
  };
  texture2d_desc two_arrays = desc_of(4, 4, dxgi_format::r8_unorm);
  two_arrays.array_size = 2;
  const bad_case cases[] = {
      {desc_of(0, 4, dxgi_format::r8_unorm), "zero width"},
      {desc_of(4, 0, dxgi_format::r8_unorm), "zero height"},
      {desc_of(4, 4, dxgi_format::unknown), "unknown format"},
      {desc_of(5, 4, dxgi_format::nv12), "odd NV12 width"},
      {desc_of(4, 3, dxgi_format::nv12), "odd NV12 height"},
      {desc_of(100000, 4, dxgi_format::r8_unorm), "too wide"},
      {two_arrays, "texture array"},
  };
  for (const bad_case& c : cases) {
    owned<ID3D11Texture2D> texture;
    EXPECT_EQ(objects.device->CreateTexture2D(&c.desc, nullptr, texture.out()), d3d11_invalid_argument)
        << c.why;
    EXPECT_EQ(texture.get(), nullptr) << c.why;
  }
}

TEST_F(host_device_test, shared_handles_need_both_shared_flags_and_reach_the_texture_memory) {
  video_objects objects;
  std::vector<std::uint8_t> memory(16 * 12 * 3 / 2);
  cv::Mat frame(18, 16, CV_8UC1, memory.data());
  auto plain = objects.texture_over(frame, dxgi_format::nv12, {16, 12}, resource_misc_shared);
  owned<IDXGIResource1> plain_resource;
  ASSERT_EQ(plain->QueryInterface(interface_id::dxgi_resource1, plain_resource.out_void()), d3d11_ok);
  shared_handle handle = nullptr;
  EXPECT_EQ(
      plain_resource->CreateSharedHandle(nullptr, shared_handle_read | shared_handle_write, nullptr, &handle),
      d3d11_invalid_argument);
  EXPECT_EQ(handle, nullptr);

  auto shared = objects.texture_over(frame, dxgi_format::nv12, {16, 12},
                                     resource_misc_shared | resource_misc_shared_nt_handle);
  owned<IDXGIResource1> resource;
  ASSERT_EQ(shared->QueryInterface(interface_id::dxgi_resource1, resource.out_void()), d3d11_ok);
  ASSERT_EQ(resource->CreateSharedHandle(nullptr, shared_handle_read | shared_handle_write, nullptr, &handle),
            d3d11_ok);
  const shared_texture_record* record = shared_texture_from_handle(handle);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data, memory.data());
  EXPECT_EQ(record->format, dxgi_format::nv12);
  EXPECT_EQ(record->width, 16u);
  EXPECT_EQ(record->height, 12u);
  EXPECT_EQ(record->row_pitch, 16u);
  EXPECT_EQ(record->byte_size, memory.size());
  // The handle keeps the texture alive after the last reference of its owner goes.
  const std::int64_t alive = live_object_count();
  resource.reset();
  shared.reset();
  EXPECT_EQ(live_object_count(), alive);
  EXPECT_TRUE(close_shared_handle(handle));
  EXPECT_EQ(live_object_count(), alive - 1);
  EXPECT_FALSE(close_shared_handle(handle));
  EXPECT_EQ(shared_texture_from_handle(nullptr), nullptr);
}

TEST_F(host_device_test, video_calls_check_their_arguments) {
  video_objects objects;
  cv::Mat frame(8, 8, CV_8UC4, cv::Scalar::all(0));
  cv::Mat pairs(8, 8, CV_8UC2, cv::Scalar::all(0));
  auto texture = objects.texture_over(frame, dxgi_format::b8g8r8a8_unorm, {8, 8});
  auto two_channel = objects.texture_over(pairs, dxgi_format::r8g8_unorm, {8, 8});

  video_processor_content_desc content{0, {1, 1}, 8, 8, {1, 1}, 8, 8, 0};
  owned<ID3D11VideoProcessorEnumerator> enumerator;
  video_processor_content_desc interlaced = content;
  interlaced.input_frame_format = 1;
  EXPECT_EQ(objects.video_device->CreateVideoProcessorEnumerator(&interlaced, enumerator.out()),
            d3d11_invalid_argument);
  video_processor_content_desc no_output = content;
  no_output.output_width = 0;
  EXPECT_EQ(objects.video_device->CreateVideoProcessorEnumerator(&no_output, enumerator.out()),
            d3d11_invalid_argument);
  ASSERT_EQ(objects.video_device->CreateVideoProcessorEnumerator(&content, enumerator.out()), d3d11_ok);
  video_processor_content_desc read_back;
  EXPECT_EQ(enumerator->GetVideoProcessorContentDesc(&read_back), d3d11_ok);
  EXPECT_EQ(read_back.output_width, 8u);

  owned<ID3D11VideoProcessor> processor;
  EXPECT_EQ(objects.video_device->CreateVideoProcessor(enumerator.get(), 1, processor.out()),
            d3d11_invalid_argument);
  EXPECT_EQ(objects.video_device->CreateVideoProcessor(nullptr, 0, processor.out()), d3d11_invalid_argument);
  ASSERT_EQ(objects.video_device->CreateVideoProcessor(enumerator.get(), 0, processor.out()), d3d11_ok);

  owned<ID3D11VideoProcessorInputView> in_view;
  const video_processor_input_view_desc good_in{0, video_view_dimension_texture_2d, 0, 0};
  const video_processor_input_view_desc mip_one{0, video_view_dimension_texture_2d, 1, 0};
  EXPECT_EQ(objects.video_device->CreateVideoProcessorInputView(two_channel.get(), enumerator.get(), &good_in,
                                                                in_view.out()),
            d3d11_invalid_argument);
  EXPECT_EQ(objects.video_device->CreateVideoProcessorInputView(texture.get(), enumerator.get(), &mip_one,
                                                                in_view.out()),
            d3d11_invalid_argument);
  ASSERT_EQ(objects.video_device->CreateVideoProcessorInputView(texture.get(), enumerator.get(), &good_in,
                                                                in_view.out()),
            d3d11_ok);
  owned<ID3D11VideoProcessorOutputView> out_view;
  const video_processor_output_view_desc good_out{video_view_dimension_texture_2d, 0};
  const video_processor_output_view_desc buffer_view{0, 0};
  EXPECT_EQ(objects.video_device->CreateVideoProcessorOutputView(texture.get(), enumerator.get(),
                                                                 &buffer_view, out_view.out()),
            d3d11_invalid_argument);
  ASSERT_EQ(objects.video_device->CreateVideoProcessorOutputView(texture.get(), enumerator.get(), &good_out,
                                                                 out_view.out()),
            d3d11_ok);
  owned<ID3D11Resource> viewed;
  out_view->GetResource(viewed.out());
  EXPECT_EQ(viewed.get(), static_cast<ID3D11Resource*>(texture.get()));

  video_processor_stream stream;
  stream.enable = true;
  stream.input_surface = in_view.get();
  video_processor_stream two[2] = {stream, stream};
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 2, two),
            d3d11_invalid_argument);
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), nullptr, 0, 1, &stream),
            d3d11_invalid_argument);
  video_processor_stream past = stream;
  past.past_frames = 1;
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &past),
            d3d11_invalid_argument);
  video_processor_stream no_input = stream;
  no_input.input_surface = nullptr;
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &no_input),
            d3d11_invalid_argument);
  video_processor_stream disabled = no_input;
  disabled.enable = false;
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &disabled),
            d3d11_ok);
  EXPECT_EQ(objects.video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &stream),
            d3d11_ok);
}

TEST_F(host_device_test, injected_failures_hit_the_named_call_once) {
  video_objects objects;
  struct injected_case {
    const char* call;
    d3d11_result result;
  };
  const injected_case cases[] = {
      {"QueryInterface:video_device", d3d11_no_interface},
      {"QueryInterface:video_context1", d3d11_no_interface},
      {"CreateVideoProcessorEnumerator", d3d11_out_of_memory},
      {"CreateVideoProcessor", d3d11_failure},
      {"CreateVideoProcessorInputView", d3d11_invalid_argument},
      {"CreateVideoProcessorOutputView", d3d11_invalid_argument},
      {"VideoProcessorBlt", d3d11_failure},
  };
  cv::Mat frame(8, 8, CV_8UC4, cv::Scalar::all(0));
  auto texture = objects.texture_over(frame, dxgi_format::b8g8r8a8_unorm, {8, 8});
  for (const injected_case& c : cases) {
    inject_failure(c.call, c.result, 1);
    void* query = nullptr;
    d3d11_result got = d3d11_ok;
    if (std::strcmp(c.call, "QueryInterface:video_device") == 0) {
      got = objects.device->QueryInterface(interface_id::video_device, &query);
    } else if (std::strcmp(c.call, "QueryInterface:video_context1") == 0) {
      got = objects.context->QueryInterface(interface_id::video_context1, &query);
    } else {
      got = objects.blit(texture.get(), texture.get(), std::nullopt, std::nullopt, false);
    }
    EXPECT_EQ(got, c.result) << c.call;
    EXPECT_EQ(query, nullptr) << c.call;
    // Armed once: the next call succeeds.
    EXPECT_EQ(objects.blit(texture.get(), texture.get(), std::nullopt, std::nullopt, false), d3d11_ok)
        << c.call;
  }
  // The n-th call from now.
  inject_failure("CreateVideoProcessor", d3d11_failure, 2);
  EXPECT_EQ(objects.blit(texture.get(), texture.get(), std::nullopt, std::nullopt, false), d3d11_ok);
  EXPECT_EQ(objects.blit(texture.get(), texture.get(), std::nullopt, std::nullopt, false), d3d11_failure);
}

}  // namespace
}  // namespace inferium::d3d11_host
