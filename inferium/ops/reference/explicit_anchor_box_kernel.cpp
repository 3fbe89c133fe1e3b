/*
 * Places one box per listed width and height around each position of a layer grid and stores its
 * corners as fractions of the image size. The kernel validates the attributes, sizes and output
 * shape first, then settles the distance between centres, and only then writes. Corners go to row
 * 0 of the output and four variances per box go to row 1, which starts N1 floats later. The
 * template body lives here, so the instantiations at the end decide which element types callers
 * can link against.
 */
#include "inferium/ops/reference/explicit_anchor_box_kernel.hpp"

#include <algorithm>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

template <typename T>
void explicit_anchor_box_kernel(const T* layer, std::size_t layer_count, const T* image,
                                std::size_t image_count, float* output, std::size_t output_count,
                                const std::vector<std::int64_t>& output_dims,
                                const explicit_anchor_box_attributes& a) {
  const std::size_t boxes = a.box_widths.size();
  INFERIUM_CHECK(a.box_heights.size() == boxes, "explicit anchor boxes need as many heights as widths, got ",
                 a.box_heights.size(), " heights and ", boxes, " widths");
  std::vector<float> variances = a.variances;
  INFERIUM_CHECK(variances.empty() || variances.size() == 1 || variances.size() == 4,
                 "explicit anchor boxes take 0, 1 or 4 variances, got ", variances.size());
  // An empty list becomes the single value 0.1, which the write loop then repeats for the four
  // corners.
  if (variances.empty()) variances.push_back(0.1f);
  INFERIUM_CHECK(layer_count >= 2 && image_count >= 2,
                 "explicit anchor boxes need two layer sizes and two image ", "sizes, got ", layer_count,
                 " and ", image_count);
  // A uint64 length above the int64 range turns negative in this cast and is refused by the check
  // below.
  const auto H = static_cast<std::int64_t>(layer[0]);
  const auto W = static_cast<std::int64_t>(layer[1]);
  const auto IH = static_cast<std::int64_t>(image[0]);
  const auto IW = static_cast<std::int64_t>(image[1]);
  INFERIUM_CHECK(H >= 0 && W >= 0 && IH > 0 && IW > 0,
                 "explicit anchor boxes need a non-negative layer size and a ",
                 "positive image size, got layer ", H, "x", W, " and image ", IH, "x", IW);
  INFERIUM_CHECK(output_dims.size() == 2, "the explicit anchor-box output must be 2-D");
  const std::int64_t n1 = output_dims[1];
  // H * W * boxes * 4 without overflow: each factor is checked against what the output holds.
  const std::uint64_t limit = output_count / 2;
  const auto per_position = static_cast<std::uint64_t>(boxes) * 4;
  // A zero factor is accepted first, which keeps zero out of the divisors. With output_count 48
  // the limit is 24; one box gives per_position 4, so H = 2 must be at most 6 and W = 3 at most 6
  // / 2 = 3, and expected becomes 24.
  const bool fits = W == 0 || H == 0 || per_position == 0 ||
                    (static_cast<std::uint64_t>(H) <= limit / per_position &&
                     static_cast<std::uint64_t>(W) <= limit / per_position / static_cast<std::uint64_t>(H));
  const std::uint64_t expected =
      fits ? static_cast<std::uint64_t>(H) * static_cast<std::uint64_t>(W) * per_position : 0;
  INFERIUM_CHECK(
      fits && n1 >= 0 && static_cast<std::uint64_t>(n1) == expected && output_count >= 2 * expected,
      "the explicit anchor-box output [2, ", n1, "] does not hold ", H, "x", W, " positions of ", boxes,
      " boxes");

  float sx = a.step_x == 0.0f ? a.step : a.step_x;
  float sy = a.step_y == 0.0f ? a.step : a.step_y;
  // The image-to-layer ratio is used when both steps are still zero after falling back to `step`.
  // The test on H and W keeps an empty layer from dividing by zero.
  if (sx == 0.0f && sy == 0.0f && H > 0 && W > 0) {
    sx = static_cast<float>(IW) / static_cast<float>(W);
    sy = static_cast<float>(IH) / static_cast<float>(H);
  }
  const auto fw = static_cast<float>(IW);
  const auto fh = static_cast<float>(IH);
  auto clipped = [&](float v) { return a.clip ? std::min(std::max(v, 0.0f), 1.0f) : v; };
  for (std::int64_t h = 0; h < H; ++h) {
    for (std::int64_t w = 0; w < W; ++w) {
      // With IW = 300, sx = 100 and offset 0.5, column 1 is centred at 150; a width of 60 gives
      // the edges 120 and 180, stored as 0.4 and 0.6.
      const float cx = (static_cast<float>(w) + a.offset) * sx;
      const float cy = (static_cast<float>(h) + a.offset) * sy;
      for (std::size_t s = 0; s < boxes; ++s) {
        const float hw = a.box_widths[s] * 0.5f;
        const float hh = a.box_heights[s] * 0.5f;
        // Positions run row by row with the boxes innermost: for two boxes and W = 3, the second
        // box at h = 1, w = 0 starts at 8 * 3 + 4 = 28.
        const std::uint64_t b = per_position * static_cast<std::uint64_t>(h * W + w) + 4 * s;
        output[b + 0] = clipped((cx - hw) / fw);
        output[b + 1] = clipped((cy - hh) / fh);
        output[b + 2] = clipped((cx + hw) / fw);
        output[b + 3] = clipped((cy + hh) / fh);
        for (std::uint64_t c = 0; c < 4; ++c) {
          output[static_cast<std::uint64_t>(n1) + b + c] =
              variances.size() == 1 ? variances[0] : variances[c];
        }
      }
    }
  }
}

#define INFERIUM_EXPLICIT_ANCHOR_BOX(T)                                                             \
  template void explicit_anchor_box_kernel<T>(const T*, std::size_t, const T*, std::size_t, float*, \
                                              std::size_t, const std::vector<std::int64_t>&,        \
                                              const explicit_anchor_box_attributes&);
INFERIUM_EXPLICIT_ANCHOR_BOX(std::int8_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::int16_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::int32_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::int64_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::uint8_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::uint16_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::uint32_t)
INFERIUM_EXPLICIT_ANCHOR_BOX(std::uint64_t)
#undef INFERIUM_EXPLICIT_ANCHOR_BOX

}  // namespace inferium::ops
