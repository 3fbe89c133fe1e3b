#pragma once
// Quarter turns of normalised coordinates (0 to 1 on both axes): code 1 maps a point (x, y) to
// (y, 1 - x), code 2 to (1 - x, 1 - y) and code 3 to (1 - y, x). A box (x1, y1, x2, y2) turns as its
// two corners and is written again lower corner first.

#include <cstdint>
#include <vector>

namespace inferium::units {

inline bool quarter_turn_code_valid(std::int32_t code) { return code >= 1 && code <= 3; }

// Turn the points (x, y pairs) or boxes (four values each) in place. The caller checks the code
// and the array lengths (even, a multiple of four); a trailing incomplete group is left alone.
void quarter_turn_points(std::int32_t code, std::vector<double>& points);
void quarter_turn_boxes(std::int32_t code, std::vector<double>& boxes);

}  // namespace inferium::units
