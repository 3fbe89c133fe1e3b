#pragma once
// The walk of a reduction over a dense row-major tensor: the data shape is folded into runs of
// adjacent axes that are all reduced or all kept (axes of length 1 dropped), and the data is read
// in row-major order one innermost run at a time. An innermost run that is kept pairs a
// contiguous stretch of data with a contiguous stretch of the output; an innermost run that is
// reduced folds a contiguous stretch of data into one output element. Every output element thus
// combines its data elements in increasing data offset, as an element-at-a-time walk would, and
// no table of output offsets is built: the walk keeps one coordinate per folded axis.

#include <cstdint>
#include <set>
#include <vector>

#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

struct reduction_walk {
  std::vector<std::uint64_t> lengths;      // folded axes, outermost first
  std::vector<std::uint64_t> out_strides;  // output stride of each folded axis (0 when reduced)
  bool inner_reduced = false;              // whether the innermost folded axis is reduced
  std::uint64_t inner = 1;                 // length of the innermost folded axis
  std::uint64_t total = 0;                 // data elements
  std::uint64_t out_count = 1;             // output elements

  reduction_walk(const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
    total = 1;
    for (std::uint64_t n : shape) total *= n;
    std::vector<bool> reduced;
    for (std::size_t a = 0; a < shape.size(); ++a) {
      const bool r = axes.count(a) != 0;
      if (!r) out_count *= shape[a];
      if (shape[a] == 1) continue;
      if (!lengths.empty() && reduced.back() == r) {
        lengths.back() *= shape[a];
      } else {
        lengths.push_back(shape[a]);
        reduced.push_back(r);
      }
    }
    if (lengths.empty()) {
      lengths.push_back(1);
      reduced.push_back(false);
    }
    out_strides.assign(lengths.size(), 0);
    std::uint64_t stride = 1;
    for (std::size_t a = lengths.size(); a-- > 0;) {
      if (reduced[a]) continue;
      out_strides[a] = stride;
      stride *= lengths[a];
    }
    inner = lengths.back();
    inner_reduced = reduced.back();
  }

  // Calls visit(out_offset, data_offset) for every coordinate of the `depth` outermost folded axes,
  // in row-major order; the offsets are those of the coordinate's first element.
  template <typename Visit>
  void for_each_outer(std::size_t depth, Visit&& visit) const {
    if (total == 0) return;
    std::uint64_t step = 1;
    for (std::size_t a = depth; a < lengths.size(); ++a) step *= lengths[a];
    std::vector<std::uint64_t> coord(depth, 0);
    std::uint64_t o = 0;
    for (std::uint64_t i = 0; i < total; i += step) {
      visit(o, i);
      for (std::size_t a = depth; a-- > 0;) {
        o += out_strides[a];
        if (++coord[a] < lengths[a]) break;
        o -= out_strides[a] * coord[a];
        coord[a] = 0;
      }
    }
  }

  // Calls kept_run(out_offset, data_offset, inner) or reduced_run(out_offset, data_offset, inner)
  // for every innermost run, in row-major data order.
  template <typename KeptRun, typename ReducedRun>
  void for_each_run(KeptRun&& kept_run, ReducedRun&& reduced_run) const {
    for_each_outer(lengths.size() - 1, [&](std::uint64_t o, std::uint64_t i) {
      if (inner_reduced) {
        reduced_run(o, i, inner);
      } else {
        kept_run(o, i, inner);
      }
    });
  }
};

}  // namespace inferium::ops
