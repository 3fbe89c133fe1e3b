#pragma once
// Cutting boxes into square tiles: a box in pixels is clamped into the image, and its sub-image is
// resized into the tile with nearest-neighbour interpolation.

#include <opencv2/core.hpp>

namespace inferium::units {

// Added to both corners of a box after scaling it to pixels.
inline constexpr double box_offset_x = 0.0;
inline constexpr double box_offset_y = 0.0;
// A clamped box whose width or height does not exceed this is left out.
inline constexpr double empty_box_tolerance = 1e-3;

// Resizes the box {x, y, w, h} of the image into the tile (a fixed-size header over the output's
// memory). The box is clamped first: x to [0, columns], w to [0, columns - x], and likewise for
// y and h, so a box is shifted into the image rather than cut. False (the tile untouched) when the
// clamped box has no area.
bool crop_box_to_tile(const cv::Mat& image, cv::Mat& tile, double x, double y, double w, double h);

}  // namespace inferium::units
