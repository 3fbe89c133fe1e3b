#pragma once
// The Direct3D 11 and DXGI interfaces that the units call: devices, their immediate context,
// two-dimensional textures with shared handles, and the video processor with its enumerator and
// views. They are reference-counted objects in the component style: every object starts with one
// reference, QueryInterface hands out a further reference to another of its interfaces, and the
// last Release frees it. The host implementation lives in platform/d3d11 (textures in host memory,
// a video-processor blit on the host); the support library hands the units its device and textures.
//
// Only what the units use is declared. The interface names and the names of their operations are
// those the units call; the descriptor records are our own.

#include <cstddef>
#include <cstdint>

#include "inferium/units/framework/shared_texture_record.h"

namespace inferium::units::d3d11 {

// Results: 0 success, negative failure (the top bit set), as the platform reports them.
using d3d11_result = std::int32_t;
inline constexpr d3d11_result d3d11_ok = 0;
inline constexpr d3d11_result d3d11_not_implemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr d3d11_result d3d11_no_interface = static_cast<std::int32_t>(0x80004002u);
inline constexpr d3d11_result d3d11_null_pointer = static_cast<std::int32_t>(0x80004003u);
inline constexpr d3d11_result d3d11_failure = static_cast<std::int32_t>(0x80004005u);
inline constexpr d3d11_result d3d11_out_of_memory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr d3d11_result d3d11_invalid_argument = static_cast<std::int32_t>(0x80070057u);
inline constexpr bool d3d11_failed(d3d11_result result) { return result < 0; }

// Identifies an interface for QueryInterface.
enum class interface_id : std::uint32_t {
  unknown = 0,
  device,
  device_context,
  texture_2d,
  dxgi_resource1,
  video_device,
  video_context,
  video_context1,
  video_processor_enumerator,
  video_processor,
  video_processor_input_view,
  video_processor_output_view,
};

// Pixel formats of textures (the platform's numbering).
enum class dxgi_format : std::uint32_t {
  unknown = 0,
  r8g8b8a8_unorm = 28,
  r8g8_unorm = 49,
  r8_unorm = 61,
  b8g8r8a8_unorm = 87,
  nv12 = 103,
  p016 = 106,
};

// Flags of a texture's miscellaneous field.
inline constexpr std::uint32_t resource_misc_shared = 0x2;
inline constexpr std::uint32_t resource_misc_shared_nt_handle = 0x800;
// Access rights of a shared handle (read and write).
inline constexpr std::uint32_t shared_handle_read = 0x80000000u;
inline constexpr std::uint32_t shared_handle_write = 0x1;

struct texture2d_desc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mip_levels = 1;
  std::uint32_t array_size = 1;
  dxgi_format format = dxgi_format::unknown;
  std::uint32_t sample_count = 1;
  std::uint32_t sample_quality = 0;
  std::uint32_t usage = 0;
  std::uint32_t bind_flags = 0;
  std::uint32_t cpu_access_flags = 0;
  std::uint32_t misc_flags = 0;
};

// Initial contents of a texture: the first row and the distance between rows in bytes.
struct subresource_data {
  const void* data = nullptr;
  std::uint32_t row_pitch = 0;
  std::uint32_t slice_pitch = 0;
};

struct d3d11_rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

struct d3d11_rational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};

// What a video processor converts between: frame format 0 is progressive, usage 0 the normal one.
struct video_processor_content_desc {
  std::uint32_t input_frame_format = 0;
  d3d11_rational input_frame_rate;
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
  d3d11_rational output_frame_rate;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
  std::uint32_t usage = 0;
};

// View dimension 1 is a two-dimensional texture; the only one the host supports.
inline constexpr std::uint32_t video_view_dimension_texture_2d = 1;

struct video_processor_input_view_desc {
  std::uint32_t fourcc = 0;
  std::uint32_t view_dimension = 0;
  std::uint32_t mip_slice = 0;
  std::uint32_t array_slice = 0;
};

struct video_processor_output_view_desc {
  std::uint32_t view_dimension = 0;
  std::uint32_t mip_slice = 0;
};

// A platform handle that another device API can open (the host's own form is a
// shared_texture_record, below).
using shared_handle = void*;

class ID3D11Device;
class ID3D11VideoProcessorInputView;

class IUnknown {
 public:
  virtual d3d11_result QueryInterface(interface_id id, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ID3D11DeviceChild : public IUnknown {
 public:
  // The device that made the object, with a reference added.
  virtual void GetDevice(ID3D11Device** out) = 0;

 protected:
  ~ID3D11DeviceChild() = default;
};

class ID3D11Resource : public ID3D11DeviceChild {
 protected:
  ~ID3D11Resource() = default;
};

class ID3D11Texture2D : public ID3D11Resource {
 public:
  virtual void GetDesc(texture2d_desc* out) = 0;

 protected:
  ~ID3D11Texture2D() = default;
};

class IDXGIResource1 : public IUnknown {
 public:
  // A handle that another API can import; the texture must have been made with both shared flags.
  virtual d3d11_result CreateSharedHandle(const void* attributes, std::uint32_t access, const wchar_t* name,
                                          shared_handle* out) = 0;

 protected:
  ~IDXGIResource1() = default;
};

class ID3D11DeviceContext : public ID3D11DeviceChild {
 public:
  // Work recorded on the host context runs at once; Flush has nothing left to do.
  virtual void Flush() = 0;

 protected:
  ~ID3D11DeviceContext() = default;
};

class ID3D11Device : public IUnknown {
 public:
  virtual d3d11_result CreateTexture2D(const texture2d_desc* desc, const subresource_data* initial,
                                       ID3D11Texture2D** out) = 0;
  virtual void GetImmediateContext(ID3D11DeviceContext** out) = 0;

 protected:
  ~ID3D11Device() = default;
};

class ID3D11VideoProcessorEnumerator : public ID3D11DeviceChild {
 public:
  virtual d3d11_result GetVideoProcessorContentDesc(video_processor_content_desc* out) = 0;

 protected:
  ~ID3D11VideoProcessorEnumerator() = default;
};

class ID3D11VideoProcessor : public ID3D11DeviceChild {
 public:
  virtual void GetContentDesc(video_processor_content_desc* out) = 0;

 protected:
  ~ID3D11VideoProcessor() = default;
};

class ID3D11VideoProcessorInputView : public ID3D11DeviceChild {
 public:
  // The viewed texture, with a reference added.
  virtual void GetResource(ID3D11Resource** out) = 0;

 protected:
  ~ID3D11VideoProcessorInputView() = default;
};

class ID3D11VideoProcessorOutputView : public ID3D11DeviceChild {
 public:
  virtual void GetResource(ID3D11Resource** out) = 0;

 protected:
  ~ID3D11VideoProcessorOutputView() = default;
};

// One input stream of a blit. Past and future frames and the right-eye surfaces are not supported
// on the host: their counts must be 0 and their pointers null.
struct video_processor_stream {
  bool enable = false;
  std::uint32_t output_index = 0;
  std::uint32_t input_frame_or_field = 0;
  std::uint32_t past_frames = 0;
  std::uint32_t future_frames = 0;
  ID3D11VideoProcessorInputView** past_surfaces = nullptr;
  ID3D11VideoProcessorInputView* input_surface = nullptr;
  ID3D11VideoProcessorInputView** future_surfaces = nullptr;
  ID3D11VideoProcessorInputView** past_surfaces_right = nullptr;
  ID3D11VideoProcessorInputView* input_surface_right = nullptr;
  ID3D11VideoProcessorInputView** future_surfaces_right = nullptr;
};

class ID3D11VideoDevice : public IUnknown {
 public:
  virtual d3d11_result CreateVideoProcessorEnumerator(const video_processor_content_desc* desc,
                                                      ID3D11VideoProcessorEnumerator** out) = 0;
  virtual d3d11_result CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                            std::uint32_t rate_conversion_index,
                                            ID3D11VideoProcessor** out) = 0;
  virtual d3d11_result CreateVideoProcessorInputView(ID3D11Resource* resource,
                                                     ID3D11VideoProcessorEnumerator* enumerator,
                                                     const video_processor_input_view_desc* desc,
                                                     ID3D11VideoProcessorInputView** out) = 0;
  virtual d3d11_result CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                      ID3D11VideoProcessorEnumerator* enumerator,
                                                      const video_processor_output_view_desc* desc,
                                                      ID3D11VideoProcessorOutputView** out) = 0;

 protected:
  ~ID3D11VideoDevice() = default;
};

// The stream settings are kept by the processor they are set on and used by its next blits.
class ID3D11VideoContext : public ID3D11DeviceChild {
 public:
  virtual void VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                         std::uint32_t stream, bool enable) = 0;
  // A disabled rectangle (or a null one) means the whole input, or the whole output.
  virtual void VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, std::uint32_t stream,
                                                 bool enable, const d3d11_rect* rect) = 0;
  virtual void VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, std::uint32_t stream,
                                               bool enable, const d3d11_rect* rect) = 0;
  virtual d3d11_result VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                         ID3D11VideoProcessorOutputView* view, std::uint32_t output_frame,
                                         std::uint32_t stream_count,
                                         const video_processor_stream* streams) = 0;

 protected:
  ~ID3D11VideoContext() = default;
};

class ID3D11VideoContext1 : public ID3D11VideoContext {
 public:
  virtual void VideoProcessorSetStreamMirror(ID3D11VideoProcessor* processor, std::uint32_t stream,
                                             bool enable, bool flip_horizontal, bool flip_vertical) = 0;

 protected:
  ~ID3D11VideoContext1() = default;
};

// The host's shared handle: it points at this record, which another host API (the host Level Zero
// runtime importing an image) reads to reach the texture's memory. The record stays valid, and the
// memory alive, until the handle is closed. The texture's rows are row_pitch bytes apart; an NV12
// texture has height rows of luma followed by height / 2 rows of interleaved chroma.
struct shared_texture_record {
  static constexpr std::uint32_t expected_magic = 0x44334854u;  // "TH3D"
  std::uint32_t magic = expected_magic;
  dxgi_format format = dxgi_format::unknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t row_pitch = 0;
  std::uint64_t byte_size = 0;
  void* data = nullptr;
};

// The record is read through its C form by other host APIs: both layouts agree.
static_assert(sizeof(shared_texture_record) == sizeof(inferium_shared_texture));
static_assert(offsetof(shared_texture_record, format) == offsetof(inferium_shared_texture, format));
static_assert(offsetof(shared_texture_record, width) == offsetof(inferium_shared_texture, width));
static_assert(offsetof(shared_texture_record, height) == offsetof(inferium_shared_texture, height));
static_assert(offsetof(shared_texture_record, row_pitch) == offsetof(inferium_shared_texture, row_pitch));
static_assert(offsetof(shared_texture_record, byte_size) == offsetof(inferium_shared_texture, byte_size));
static_assert(offsetof(shared_texture_record, data) == offsetof(inferium_shared_texture, data));
static_assert(shared_texture_record::expected_magic == INFERIUM_SHARED_TEXTURE_MAGIC);

// Reads a shared handle as the host's record; null when it is not one.
inline const shared_texture_record* shared_texture_from_handle(shared_handle handle) {
  auto* record = static_cast<const shared_texture_record*>(handle);
  return record != nullptr && record->magic == shared_texture_record::expected_magic ? record : nullptr;
}

}  // namespace inferium::units::d3d11
