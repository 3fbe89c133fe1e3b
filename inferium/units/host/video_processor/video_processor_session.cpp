#include "inferium/units/host/video_processor/video_processor_session.hpp"

namespace inferium::units {
namespace {

using namespace d3d11;

template <class T>
void release_held(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

video_call_result failure(video_call call, d3d11_result result) { return {call, result}; }

}  // namespace

video_processor_session::~video_processor_session() { release(); }

void video_processor_session::release() {
  release_held(video_context);
  release_held(video_processor);
  release_held(processor_enumerator);
  release_held(video_device);
}

video_call_result video_processor_session::obtain_interfaces(ID3D11Device* device) {
  if (device == nullptr) return failure(video_call::missing, d3d11_null_pointer);
  release_held(video_device);
  if (const d3d11_result r =
          device->QueryInterface(interface_id::video_device, reinterpret_cast<void**>(&video_device));
      d3d11_failed(r)) {
    video_device = nullptr;
    return failure(video_call::video_device, r);
  }
  ID3D11DeviceContext* immediate = nullptr;
  device->GetImmediateContext(&immediate);
  release_held(video_context);
  if (immediate == nullptr) return failure(video_call::video_context, d3d11_no_interface);
  const d3d11_result r =
      immediate->QueryInterface(interface_id::video_context1, reinterpret_cast<void**>(&video_context));
  immediate->Release();
  if (d3d11_failed(r)) {
    video_context = nullptr;
    return failure(video_call::video_context, r);
  }
  return {};
}

video_call_result video_processor_session::create_video_processor(std::uint16_t input_width,
                                                                  std::uint16_t input_height,
                                                                  std::uint16_t output_width,
                                                                  std::uint16_t output_height) {
  if (video_device == nullptr) return failure(video_call::missing, d3d11_null_pointer);
  video_processor_content_desc content;
  content.input_frame_format = 0;
  content.input_frame_rate = {1, 1};
  content.input_width = input_width;
  content.input_height = input_height;
  content.output_frame_rate = {1, 1};
  content.output_width = output_width;
  content.output_height = output_height;
  content.usage = 0;
  release_held(processor_enumerator);
  if (const d3d11_result r = video_device->CreateVideoProcessorEnumerator(&content, &processor_enumerator);
      d3d11_failed(r)) {
    processor_enumerator = nullptr;
    return failure(video_call::enumerator, r);
  }
  release_held(video_processor);
  if (const d3d11_result r = video_device->CreateVideoProcessor(processor_enumerator, 0, &video_processor);
      d3d11_failed(r)) {
    video_processor = nullptr;
    return failure(video_call::processor, r);
  }
  return {};
}

video_call_result video_processor_session::blit(const video_blit_request& request) {
  if (!has_interfaces() || !has_processor() || request.input == nullptr || request.output == nullptr)
    return failure(video_call::missing, d3d11_null_pointer);
  video_context->VideoProcessorSetStreamAutoProcessingMode(video_processor, 0, false);

  ID3D11VideoProcessorInputView* input_view = nullptr;
  const video_processor_input_view_desc input_desc{0, video_view_dimension_texture_2d, 0, 0};
  if (const d3d11_result r = video_device->CreateVideoProcessorInputView(request.input, processor_enumerator,
                                                                         &input_desc, &input_view);
      d3d11_failed(r))
    return failure(video_call::input_view, r);
  ID3D11VideoProcessorOutputView* output_view = nullptr;
  const video_processor_output_view_desc output_desc{video_view_dimension_texture_2d, 0};
  if (const d3d11_result r = video_device->CreateVideoProcessorOutputView(
          request.output, processor_enumerator, &output_desc, &output_view);
      d3d11_failed(r)) {
    input_view->Release();
    return failure(video_call::output_view, r);
  }

  video_context->VideoProcessorSetStreamSourceRect(video_processor, 0, request.source.has_value(),
                                                   request.source ? &*request.source : nullptr);
  video_context->VideoProcessorSetStreamDestRect(video_processor, 0, request.dest.has_value(),
                                                 request.dest ? &*request.dest : nullptr);
  video_context->VideoProcessorSetStreamMirror(video_processor, 0, true, request.mirror, false);

  video_processor_stream stream;
  stream.enable = true;
  stream.output_index = 0;
  stream.input_frame_or_field = 0;
  stream.input_surface = input_view;
  const d3d11_result r = video_context->VideoProcessorBlt(video_processor, output_view, 0, 1, &stream);
  output_view->Release();
  input_view->Release();
  if (d3d11_failed(r)) return failure(video_call::blit, r);
  return {};
}

}  // namespace inferium::units
