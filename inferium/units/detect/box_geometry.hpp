#pragma once
// Geometry of detection boxes: four doubles x1, y1, x2, y2, the lower corner first. Box arrays hold
// four values per box; the routines here read one box from a pointer to its first value.

#include <array>
#include <cstddef>
#include <cstdint>

#include "inferium/core/hashing.hpp"

namespace inferium::units {

using detection_box = std::array<double, 4>;

inline detection_box box_at(const double* boxes, std::size_t index) {
  const double* b = boxes + 4 * index;
  return {b[0], b[1], b[2], b[3]};
}

// (x2 - x1) x (y2 - y1); negative for a box whose corners are swapped on one axis.
inline double box_area(const detection_box& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

// The area the two boxes share: 0 when they do not overlap on both axes.
double box_intersection_area(const detection_box& a, const detection_box& b);

// Intersection over union; 0 when the boxes share no area.
double box_overlap_ratio(const detection_box& a, const detection_box& b);

// Hashes the four bytes of a track identifier with 64-bit FNV-1a.
struct track_id_hash {
  std::size_t operator()(std::uint32_t id) const {
    return static_cast<std::size_t>(core::fnv1a_64(&id, sizeof id));
  }
};

}  // namespace inferium::units
