#include "inferium/units/detect/box_geometry.hpp"

#include "inferium/units/framework/unit_messages.hpp"

namespace inferium::units {

double box_intersection_area(const detection_box& a, const detection_box& b) {
  const double first[4] = {a[0], a[1], a[2], a[3]};
  const double second[4] = {b[0], b[1], b[2], b[3]};
  return box_overlap(first, second);
}

double box_overlap_ratio(const detection_box& a, const detection_box& b) {
  const double shared = box_intersection_area(a, b);
  if (shared <= 0.0) return 0.0;
  return shared / (box_area(a) + box_area(b) - shared);
}

}  // namespace inferium::units
