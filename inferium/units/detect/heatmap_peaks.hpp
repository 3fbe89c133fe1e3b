#pragma once
// Local maxima of a score map: a cell whose value is at least each of its eight neighbours' and
// above a threshold. Cells on the border have no full neighbourhood and are never peaks. Values are
// compared with the type's own ordering: the decoders of half-precision maps pass the raw 16-bit
// codes, which order non-negative half values as the values do.

#include <cstddef>

namespace inferium::units {

// channel: one map of rows x columns values, row-major; 1 <= row <= rows - 2 and
// 1 <= column <= columns - 2.
template <class Value>
bool heatmap_cell_is_peak(const Value* channel, std::size_t columns, std::size_t row, std::size_t column,
                          Value threshold) {
  const Value centre = channel[row * columns + column];
  if (!(centre > threshold)) return false;
  for (std::size_t r = row - 1; r <= row + 1; ++r) {
    for (std::size_t c = column - 1; c <= column + 1; ++c) {
      if (r == row && c == column) continue;
      if (!(centre >= channel[r * columns + c])) return false;
    }
  }
  return true;
}

}  // namespace inferium::units
