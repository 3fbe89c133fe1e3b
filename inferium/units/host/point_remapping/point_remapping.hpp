#pragma once
// Mapping of point records from the space of a network input into the space of a source image (or
// of a region of it): undoes a resize that kept the aspect ratio and padded at the far end, adds the
// region's offset, optionally mirrors the points horizontally and exchanges paired points.

#include <cstdint>
#include <vector>

#include "inferium/units/framework/unit_status.hpp"

namespace inferium::units {

// The aspect ratio (width over height) assumed when no source size is given.
inline constexpr double point_remapping_default_aspect = 16.0 / 9.0;

struct point_remapping_inputs {
  std::uint32_t stride = 0;                           // K: values per point record, x first, y second
  const std::vector<double>* points = nullptr;        // N
  const std::vector<double>* network_size = nullptr;  // [height, width]
  bool input_normalised = false;
  bool mirror = false;
  std::int32_t group_size = 0;           // G: records per mirrored group
  std::vector<std::int32_t> swap_pairs;  // record indices inside a group, two by two
  bool output_normalised = false;
  const std::vector<double>* region = nullptr;       // empty or [x, y, width, height]
  const std::vector<double>* source_size = nullptr;  // [height, width]
};

// The scales and offsets of one run: x' = sx x x + ox, y' = sy x y + oy.
struct point_remapping_transform {
  double sx = 1, sy = 1, ox = 0, oy = 0;
};

// Writes the mapped records into `result` (resized to the number of point values first) and
// returns 0, or -9 with a message for inconsistent inputs. The points themselves are mirrored in
// place when mirroring is asked for.
unit_run_status remap_points(const point_remapping_inputs& in, std::vector<double>& points,
                             std::vector<double>& result, point_remapping_transform* transform = nullptr);

}  // namespace inferium::units
