#include "inferium/units/detect/quarter_turn.hpp"

namespace inferium::units {

void quarter_turn_points(std::int32_t code, std::vector<double>& points) {
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    const double x = points[i];
    const double y = points[i + 1];
    switch (code) {
      case 1:
        points[i] = y, points[i + 1] = 1.0 - x;
        break;
      case 2:
        points[i] = 1.0 - x, points[i + 1] = 1.0 - y;
        break;
      case 3:
        points[i] = 1.0 - y, points[i + 1] = x;
        break;
      default:
        return;
    }
  }
}

void quarter_turn_boxes(std::int32_t code, std::vector<double>& boxes) {
  for (std::size_t i = 0; i + 3 < boxes.size(); i += 4) {
    const double x1 = boxes[i];
    const double y1 = boxes[i + 1];
    const double x2 = boxes[i + 2];
    const double y2 = boxes[i + 3];
    switch (code) {
      case 1:
        boxes[i] = y1, boxes[i + 1] = 1.0 - x2, boxes[i + 2] = y2, boxes[i + 3] = 1.0 - x1;
        break;
      case 2:
        boxes[i] = 1.0 - x2, boxes[i + 1] = 1.0 - y2, boxes[i + 2] = 1.0 - x1, boxes[i + 3] = 1.0 - y1;
        break;
      case 3:
        boxes[i] = 1.0 - y2, boxes[i + 1] = x1, boxes[i + 2] = 1.0 - y1, boxes[i + 3] = x2;
        break;
      default:
        return;
    }
  }
}

}  // namespace inferium::units
