#pragma once
// Greedy non-maximum suppression of scored boxes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inferium::units {

// Walks the candidates from the highest score down (equal scores in index order, scores that are
// not numbers last) and keeps a candidate unless its overlap ratio with a box kept before it is
// above the threshold; a ratio equal to the threshold keeps it. The walk stops once the number kept
// reaches the maximum, tested after each candidate, so a maximum of 0 keeps the first candidate. A
// negative maximum sets no limit.
//
// boxes holds four values (x1, y1, x2, y2) for each of the scores; the caller checks that.
// Returns the kept indices in the order they were kept.
std::vector<std::size_t> greedy_box_nms(const std::vector<double>& scores, const double* boxes,
                                        std::int32_t maximum, double threshold);

}  // namespace inferium::units
