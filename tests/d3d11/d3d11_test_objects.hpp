#pragma once
// Small helpers of the Direct3D 11 tests: an owning pointer that releases its object, and a host
// device with its video interfaces that blits one texture into another.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <optional>
#include <utility>

#include "platform/d3d11/host_d3d11.hpp"

namespace inferium::d3d11_host::testing {

template <class T>
class owned {
 public:
  owned() = default;
  explicit owned(T* object) : object_(object) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  owned(owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  owned& operator=(owned&& other) noexcept {
    reset();
    object_ = std::exchange(other.object_, nullptr);
    return *this;
  }
  ~owned() { reset(); }
  void reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T** out() {
    reset();
    return &object_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }

 private:
  T* object_ = nullptr;
};

struct video_objects {
  owned<ID3D11Device> device;
  owned<ID3D11VideoDevice> video_device;
  owned<ID3D11DeviceContext> context;
  owned<ID3D11VideoContext1> video_context;

  video_objects() {
    EXPECT_EQ(create_host_device(device.out()), d3d11_ok);
    EXPECT_EQ(device->QueryInterface(interface_id::video_device, video_device.out_void()), d3d11_ok);
    device->GetImmediateContext(context.out());
    EXPECT_EQ(context->QueryInterface(interface_id::video_context1, video_context.out_void()), d3d11_ok);
  }

  // A texture over the matrix's memory (the matrix keeps it alive).
  owned<ID3D11Texture2D> texture_over(cv::Mat& frame, dxgi_format format, cv::Size size,
                                      std::uint32_t misc_flags = 0) {
    texture2d_desc desc;
    desc.width = static_cast<std::uint32_t>(size.width);
    desc.height = static_cast<std::uint32_t>(size.height);
    desc.format = format;
    desc.misc_flags = misc_flags;
    owned<ID3D11Texture2D> texture;
    EXPECT_EQ(create_texture_over_memory(device.get(), desc, frame.data, frame.step[0], texture.out()),
              d3d11_ok);
    return texture;
  }

  // One blit through a processor made for the two textures' sizes.
  d3d11_result blit(ID3D11Texture2D* input, ID3D11Texture2D* output, std::optional<d3d11_rect> source,
                    std::optional<d3d11_rect> dest, bool mirror) {
    texture2d_desc in_desc, out_desc;
    input->GetDesc(&in_desc);
    output->GetDesc(&out_desc);
    video_processor_content_desc content;
    content.input_frame_rate = {1, 1};
    content.input_width = in_desc.width;
    content.input_height = in_desc.height;
    content.output_frame_rate = {1, 1};
    content.output_width = out_desc.width;
    content.output_height = out_desc.height;
    owned<ID3D11VideoProcessorEnumerator> enumerator;
    owned<ID3D11VideoProcessor> processor;
    if (const auto r = video_device->CreateVideoProcessorEnumerator(&content, enumerator.out());
        r != d3d11_ok)
      return r;
    if (const auto r = video_device->CreateVideoProcessor(enumerator.get(), 0, processor.out());
        r != d3d11_ok)
      return r;
    owned<ID3D11VideoProcessorInputView> in_view;
    owned<ID3D11VideoProcessorOutputView> out_view;
    const video_processor_input_view_desc in_view_desc{0, video_view_dimension_texture_2d, 0, 0};
    const video_processor_output_view_desc out_view_desc{video_view_dimension_texture_2d, 0};
    if (const auto r = video_device->CreateVideoProcessorInputView(input, enumerator.get(), &in_view_desc,
                                                                   in_view.out());
        r != d3d11_ok)
      return r;
    if (const auto r = video_device->CreateVideoProcessorOutputView(output, enumerator.get(), &out_view_desc,
                                                                    out_view.out());
        r != d3d11_ok)
      return r;
    video_context->VideoProcessorSetStreamAutoProcessingMode(processor.get(), 0, false);
    video_context->VideoProcessorSetStreamSourceRect(processor.get(), 0, source.has_value(),
                                                     source ? &*source : nullptr);
    video_context->VideoProcessorSetStreamDestRect(processor.get(), 0, dest.has_value(),
                                                   dest ? &*dest : nullptr);
    video_context->VideoProcessorSetStreamMirror(processor.get(), 0, true, mirror, false);
    video_processor_stream stream;
    stream.enable = true;
    stream.input_surface = in_view.get();
    return video_context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &stream);
  }
};

}  // namespace inferium::d3d11_host::testing
