// Kernel of the grid program: a float frame remapped through a coarse grid of magnifications.
// Each work-group covers a tile of 32 x 8 pixels of the output.

#include <algorithm>

#include "platform/level_zero/kernel_objects.hpp"
#include "platform/level_zero/kernels/kernel_registry.hpp"

namespace inferium::platform::ze_host {
namespace {

constexpr std::uint32_t remap_tile_width = 32;
constexpr std::uint32_t remap_tile_height = 8;

// Arguments: 0 sampler handle, 1 input plane, 2 four-extent frame (not read by this kernel),
// 3 grid plane, 4 output plane, 5 pixel step y, 6 pixel step x (floats), 7 grid height, 8 grid
// width, 9 input height, 10 input width (int32), 11 strength, 12 blend (floats).
// For output pixel (x, y) at (u, v) = ((x + 0.5) step x, (y + 0.5) step y): g = the grid sampled
// at (u, v); m = 1 + strength g; the output is the input sampled at (0.5 + (u - 0.5) m,
// 0.5 + (v - 0.5) m), mixed with the input's own pixel by the blend: (1 - blend) mapped +
// blend own. Both planes are sampled through the sampler (with normalised coordinates the steps
// are 1 / height and 1 / width).
void grid_remap(const kernel_arguments& a, const work_group_position& group) {
  const auto* sampler = a.pointer<const _ze_sampler_handle_t>(0);
  const float* input = a.pointer<const float>(1);
  const float* grid = a.pointer<const float>(3);
  float* output = a.pointer<float>(4);
  const float step_y = a.get<float>(5);
  const float step_x = a.get<float>(6);
  const auto grid_height = a.get<std::int32_t>(7);
  const auto grid_width = a.get<std::int32_t>(8);
  const auto height = a.get<std::int32_t>(9);
  const auto width = a.get<std::int32_t>(10);
  const float strength = a.get<float>(11);
  const float blend = a.get<float>(12);
  if (sampler == nullptr || input == nullptr || grid == nullptr || output == nullptr) return;
  if (width <= 0 || height <= 0 || grid_width <= 0 || grid_height <= 0) return;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::uint32_t x0 = group.x * group.tile_width;
  const std::uint32_t y0 = group.y * group.tile_height;
  const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{x0} + group.tile_width, w);
  const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{y0} + group.tile_height, h);
  // Coordinates are normalised or in pixels as the sampler says; the centre is 0.5 or the middle.
  const float centre_x = sampler->normalized ? 0.5f : static_cast<float>(w) * 0.5f;
  const float centre_y = sampler->normalized ? 0.5f : static_cast<float>(h) * 0.5f;
  // The grid spans the frame: in pixel coordinates its position scales from the frame's.
  const float grid_scale_x =
      sampler->normalized ? 1.0f : static_cast<float>(grid_width) / static_cast<float>(w);
  const float grid_scale_y =
      sampler->normalized ? 1.0f : static_cast<float>(grid_height) / static_cast<float>(h);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const float v = (static_cast<float>(y) + 0.5f) * step_y;
    for (std::uint32_t x = x0; x < x1; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * step_x;
      const float g =
          sample_plane(*sampler, grid, static_cast<std::uint32_t>(grid_width),
                       static_cast<std::uint32_t>(grid_height), u * grid_scale_x, v * grid_scale_y);
      const float m = 1.0f + strength * g;
      const float mapped =
          sample_plane(*sampler, input, w, h, centre_x + (u - centre_x) * m, centre_y + (v - centre_y) * m);
      const float own = input[std::size_t{y} * w + x];
      output[std::size_t{y} * w + x] = (1.0f - blend) * mapped + blend * own;
    }
  }
}

const kernel_registration remap_registration{kernel_definition{"float_frame_grid_remap_tiles",
                                                               {8, 8, 8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4},
                                                               remap_tile_width,
                                                               remap_tile_height,
                                                               grid_remap}};

}  // namespace
}  // namespace inferium::platform::ze_host
