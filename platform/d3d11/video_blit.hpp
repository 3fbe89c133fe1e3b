#pragma once
// The host's video-processor blit: one input texture into a rectangle of one output texture.

#include <cstdint>
#include <optional>

#include "inferium/units/framework/d3d11_interfaces.hpp"

namespace inferium::d3d11_host {

using namespace inferium::units::d3d11;

// A texture's memory as the blit sees it.
struct blit_surface {
  dxgi_format format = dxgi_format::unknown;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t* data = nullptr;
  std::uint64_t row_pitch = 0;
};

struct blit_settings {
  std::optional<d3d11_rect> source;  // none: the whole input
  std::optional<d3d11_rect> dest;    // none: the whole output
  bool flip_horizontal = false;
  bool flip_vertical = false;
};

// Crops the input to the source rectangle (clipped to the input), scales the crop into the
// destination rectangle (bilinear), mirrors it and converts its pixel format; the part of the
// destination rectangle that lies inside the output is written, the rest of the output keeps its
// contents. An empty source or destination rectangle blits nothing. NV12 rectangles are widened
// to even corners. Gives d3d11_invalid_argument for an unsupported format or a destination larger
// than max_blit_extent in either direction; never throws.
inline constexpr std::int32_t max_blit_extent = 16384;
d3d11_result blit_surfaces(const blit_surface& input, const blit_surface& output,
                           const blit_settings& settings);

}  // namespace inferium::d3d11_host
