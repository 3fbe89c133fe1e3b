#pragma once
// Objects behind the module, kernel, image and sampler handles of the host runtime, and the
// sampling rules that host kernels apply to images and float buffers through a sampler.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/level_zero/kernels/kernel_registry.hpp"
#include "platform/level_zero/runtime_state.hpp"

struct _ze_module_build_log_handle_t {
  std::string text;
};

struct _ze_module_handle_t {
  ze_context_handle_t context;
  ze_device_handle_t device;
  std::vector<const inferium::platform::ze_host::kernel_definition*> kernels;
  std::vector<std::string> names;  // the kernel names in program order (their texts stay put)
  std::uint32_t live_kernels = 0;
};

struct _ze_kernel_handle_t {
  ze_module_handle_t module;
  const inferium::platform::ze_host::kernel_definition* definition;
  std::vector<std::vector<std::uint8_t>> arguments;  // sized per definition; empty until set
  std::vector<bool> argument_set;
  std::uint32_t group_size[3] = {1, 1, 1};
};

// A 2-D image: `height` rows of `width` pixels, `element_size` bytes each, rows packed. A
// two-plane image (NV12, P010, P016) holds `height` rows of luma and then `height / 2` rows of
// interleaved chroma of the same byte width: `rows` counts both.
struct _ze_image_handle_t {
  ze_context_handle_t context;
  ze_device_handle_t device;
  ze_image_desc_t desc;
  std::uint32_t element_size;
  std::uint64_t width;
  std::uint32_t height;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> data;
  // An image imported from another API's shared handle, or a view of another image, lies over
  // that memory instead of `data`, its rows `row_pitch` bytes apart; the memory belongs to the
  // other object.
  std::uint8_t* external = nullptr;
  std::uint64_t row_pitch = 0;
  // A view and the image it was made from; the views of an image are disabled when the image
  // is destroyed (guarded by the live-image lock).
  _ze_image_handle_t* parent = nullptr;
  std::vector<_ze_image_handle_t*> views;

  // The first byte of row y.
  std::uint8_t* row(std::uint32_t y) {
    if (external != nullptr) return external + std::uint64_t{y} * row_pitch;
    return data.data() + std::uint64_t{y} * width * element_size;
  }
};

struct _ze_sampler_handle_t {
  ze_context_handle_t context;
  ze_device_handle_t device;
  ze_sampler_address_mode_t address_mode;
  ze_sampler_filter_mode_t filter_mode;
  bool normalized;
};

namespace inferium::platform::ze_host {

// The live image that a kernel's 8-byte argument names, or null when the argument is not an image
// handle of this runtime (a kernel whose argument may be an image or memory tells them apart so).
_ze_image_handle_t* image_of_argument(const void* handle);

// Bytes of one pixel of an image format, or 0 when the runtime does not support the layout.
std::uint32_t image_element_size(const ze_image_format_t& format);
// Whether the format is a two-plane media format (NV12, P010, P016).
bool image_format_is_two_plane(const ze_image_format_t& format);

// Samples a single-channel float plane of `width` x `height` values (rows packed) at (u, v) with
// the sampler's rules: coordinates in pixels, or in [0, 1] across the plane when normalised;
// pixel centres lie at half-integers; linear filtering weighs the four nearest centres; the
// address mode decides what lies outside (clamp: the edge, border: 0, repeat, mirror; none: the
// caller promises to stay inside, and it is clamped anyway so nothing outside is read).
float sample_plane(const _ze_sampler_handle_t& sampler, const float* plane, std::uint32_t width,
                   std::uint32_t height, float u, float v);

}  // namespace inferium::platform::ze_host
