#pragma once
// The Direct3D 11 side of the video-processor blit unit: the video device and video context of a
// device, the processor and its enumerator made for one pair of frame sizes, and one blit between
// two textures with the stream settings the unit gives.

#include <cstdint>
#include <optional>

#include "inferium/units/framework/d3d11_interfaces.hpp"

namespace inferium::units {

// Which call failed, with the platform's result.
enum class video_call : std::int32_t {
  none = 0,
  video_device,   // QueryInterface for the video device
  video_context,  // QueryInterface of the immediate context for the video context
  enumerator,     // CreateVideoProcessorEnumerator
  processor,      // CreateVideoProcessor
  input_view,     // CreateVideoProcessorInputView
  output_view,    // CreateVideoProcessorOutputView
  blit,           // VideoProcessorBlt
  missing,        // a needed interface is not held (or no device was given)
};

struct video_call_result {
  video_call failed = video_call::none;
  d3d11::d3d11_result result = d3d11::d3d11_ok;
  bool ok() const { return failed == video_call::none; }
};

struct video_blit_request {
  d3d11::ID3D11Texture2D* input = nullptr;
  d3d11::ID3D11Texture2D* output = nullptr;
  std::optional<d3d11::d3d11_rect> source;  // none: the whole input
  std::optional<d3d11::d3d11_rect> dest;    // none: the whole output
  bool mirror = false;
};

class video_processor_session {
 public:
  video_processor_session() = default;
  video_processor_session(const video_processor_session&) = delete;
  video_processor_session& operator=(const video_processor_session&) = delete;
  ~video_processor_session();

  // Takes the device's video device and the video context of its immediate context, releasing the
  // ones held (the immediate context's own reference is given back).
  video_call_result obtain_interfaces(d3d11::ID3D11Device* device);
  // Makes the enumerator and the processor for progressive frames of these sizes at rate 1/1,
  // releasing the ones held.
  video_call_result create_video_processor(std::uint16_t input_width, std::uint16_t input_height,
                                           std::uint16_t output_width, std::uint16_t output_height);
  // One blit through the processor: automatic processing off, views of both textures, the two
  // rectangles (disabled when absent), the horizontal mirror, then the blit of stream 0. The views
  // are released on every path.
  video_call_result blit(const video_blit_request& request);
  // Releases the video context, the processor, the enumerator and the video device, in that order.
  void release();

  bool has_interfaces() const { return video_device != nullptr && video_context != nullptr; }
  bool has_processor() const { return video_processor != nullptr && processor_enumerator != nullptr; }

  d3d11::ID3D11VideoDevice* video_device = nullptr;
  d3d11::ID3D11VideoProcessorEnumerator* processor_enumerator = nullptr;
  d3d11::ID3D11VideoProcessor* video_processor = nullptr;
  d3d11::ID3D11VideoContext1* video_context = nullptr;
};

}  // namespace inferium::units
