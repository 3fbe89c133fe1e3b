#pragma once
// Greedy non-maximum suppression of axis-aligned boxes (corner or center layout) at speed: the
// rows of ops::box_suppression_select, in the same order, with the same scores.
//
// Each batch and class is one group; the groups run over the run's threads. In a group:
// - the candidates (scores above the score threshold) are sorted once, by descending score and
//   then by box index (the host evaluation's stable sort of the candidates in box order);
// - the candidates of positive area are laid out in columns of doubles sorted by their left end,
//   in blocks of 16 with the reach of each block and of each run of 16 blocks, so that a kept box
//   meets only the blocks that may overlap it; the overlap ratios of a block are computed four at a
//   time (AVX2), with the operations, operands and order of the host evaluation's ratio, so that
//   every comparison with a threshold comes out the same;
// - hard suppression marks each candidate that a kept box overlaps above the threshold; a
//   candidate is kept when no earlier kept box has marked it (the host evaluation tests each
//   candidate against the kept boxes: the same pairs, the same test);
// - soft suppression keeps the best remaining candidate (the first in box order on a tie, found
//   in a tournament tree over the candidates in box order) and decays only the candidates that
//   overlap it, since a ratio of 0 leaves a score as it is.
// Boxes without a positive area overlap nothing; candidates are never more than 2^31 - 1.
//
// Rotated boxes are not taken (the caller uses the host evaluation's selection for them).

#include <vector>

#include "inferium/ops/reference/box_suppression_kernel.hpp"

namespace inferium::compute::detect {

// The selection of ops::box_suppression_select for the corner and center layouts; other layouts,
// and more boxes than 32-bit positions hold, go to box_suppression_select itself.
std::vector<ops::box_suppression_selection> select_suppressed_boxes(
    const float* boxes, const float* scores, const ops::box_suppression_extents& extents,
    const ops::box_suppression_settings& settings);

// The same with the ratios computed one at a time, as on a processor without AVX2.
std::vector<ops::box_suppression_selection> select_suppressed_boxes_in_baseline_code(
    const float* boxes, const float* scores, const ops::box_suppression_extents& extents,
    const ops::box_suppression_settings& settings);

}  // namespace inferium::compute::detect
