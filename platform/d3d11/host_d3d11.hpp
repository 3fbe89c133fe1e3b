#pragma once
// The host Direct3D 11 device: textures in host memory, shared handles that other host APIs open
// as records over that memory, and a video processor whose blit runs on the host with OpenCV.
// Besides the interfaces of inferium/units/framework/d3d11_interfaces.hpp it offers what a host needs
// to reach the memory (creating a device, laying a texture over memory it owns, reading a texture's
// memory) and a test-only failure injection.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inferium/units/framework/d3d11_interfaces.hpp"

#define INFERIUM_D3D11_API __attribute__((visibility("default")))

namespace inferium::d3d11_host {

using namespace inferium::units::d3d11;

// Creates a host device (one reference); its immediate context supports the video calls.
INFERIUM_D3D11_API d3d11_result create_host_device(ID3D11Device** out);

// A texture over memory the caller owns and keeps alive as long as the texture: rows row_pitch
// bytes apart (NV12: height luma rows, then height / 2 chroma rows). The row pitch must hold a row.
INFERIUM_D3D11_API d3d11_result create_texture_over_memory(ID3D11Device* device, const texture2d_desc& desc,
                                                           void* data, std::uint64_t row_pitch,
                                                           ID3D11Texture2D** out);

// The host memory of a texture made by the host device.
struct texture_memory {
  void* data = nullptr;
  std::uint64_t row_pitch = 0;
  std::uint64_t byte_size = 0;
  std::uint32_t rows = 0;  // rows of all planes (NV12: height + height / 2)
};
// False when the texture does not come from the host device.
INFERIUM_D3D11_API bool texture_host_memory(ID3D11Texture2D* texture, texture_memory* out);

// Bytes per pixel of a single-plane format and the row count of a texture of the format; 0 for an
// unsupported format or, for NV12, odd sizes.
INFERIUM_D3D11_API std::uint32_t format_pixel_bytes(dxgi_format format);
INFERIUM_D3D11_API std::uint32_t format_row_count(dxgi_format format, std::uint32_t height);

// Closes a shared handle made by CreateSharedHandle; false when the handle is not open.
INFERIUM_D3D11_API bool close_shared_handle(shared_handle handle);

// Test-only: makes the call named `call` fail with `result` on its `nth` call from now (1 is the
// next), once. Calls are named by their operation ("CreateVideoProcessor", "VideoProcessorBlt");
// QueryInterface by the interface asked for ("QueryInterface:video_device").
INFERIUM_D3D11_API void inject_failure(std::string_view call, d3d11_result result, std::uint32_t nth);
INFERIUM_D3D11_API void clear_failures();
// Objects made by the host device that are still alive (devices, contexts, textures, views, ...).
INFERIUM_D3D11_API std::int64_t live_object_count();

}  // namespace inferium::d3d11_host
