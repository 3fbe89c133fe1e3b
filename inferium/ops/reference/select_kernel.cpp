/*
 * Chooses element by element between two value arrays from a byte condition. The public overloads
 * deduce an element type from their pointers and hand over to one template, which branches on the
 * broadcast kind. Equal-layout inputs share a single flat index, right-aligned inputs each get
 * strides that are zero on stretched axes, and axis-aligned inputs are read through a coordinate
 * with the stretched axes removed. The output is written densely, so the caller must size it for
 * the shape being walked.
 */
#include "inferium/ops/reference/select_kernel.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "inferium/ops/reference/broadcast_walk.hpp"

namespace inferium::ops {

namespace {

// Any non-zero byte counts as true, so a condition of 2 or 255 selects the then value just as 1
// does.
template <typename T>
T choose(std::uint8_t condition, T then_value, T else_value) {
  return condition != 0 ? then_value : else_value;
}

// Row-major strides of a shape padded at the front to `rank`, with 0 on the axes where the
// padded length is 1, so that a coordinate of the broadcast shape dotted with them is the offset
// of the element it reads.
std::vector<std::uint64_t> broadcast_strides(const shape_lengths& shape, std::size_t rank) {
  // Starting from zero leaves the padded front axes at stride 0. For shape [3, 1] at rank 3 the
  // result is {0, 1, 0}: the last axis is skipped for its length 1, and the 3 gets the running
  // stride, which is still 1.
  std::vector<std::uint64_t> strides(rank, 0);
  const std::size_t pad = rank - shape.size();
  std::uint64_t stride = 1;
  for (std::size_t k = shape.size(); k-- > 0;) {
    if (shape[k] != 1) strides[k + pad] = stride;
    stride *= shape[k];
  }
  return strides;
}

// Builds the broadcast shape from the longest rank and the largest length per axis. It relies on
// the three shapes being compatible, since the maximum is taken without comparing them. Shapes [2,
// 1] and [3] give [2, 3].
template <typename T>
void select_numpy(const std::uint8_t* c, const T* t, const T* e, T* out, const select_shapes& shapes) {
  const std::array<const shape_lengths*, 3> inputs{&shapes.condition, &shapes.then_values,
                                                   &shapes.else_values};
  std::size_t rank = 0;
  for (const shape_lengths* s : inputs) rank = std::max(rank, s->size());
  shape_lengths out_shape(rank, 1);
  for (const shape_lengths* s : inputs) {
    const std::size_t pad = rank - s->size();
    for (std::size_t k = 0; k < s->size(); ++k) {
      const std::uint64_t length = (*s)[k];
      // A length 0 wins over every other length: the broadcast holds no element.
      if (length == 0 || out_shape[k + pad] == 0) {
        out_shape[k + pad] = 0;
      } else {
        out_shape[k + pad] = std::max(out_shape[k + pad], length);
      }
    }
  }
  const std::vector<std::uint64_t> stride_c = broadcast_strides(shapes.condition, rank);
  const std::vector<std::uint64_t> stride_t = broadcast_strides(shapes.then_values, rank);
  const std::vector<std::uint64_t> stride_e = broadcast_strides(shapes.else_values, rank);
  // The output has no strides of its own: p counts the visited coordinates, so results land one
  // after another.
  std::uint64_t p = 0;
  for (coordinate_iterator it(out_shape); !it.at_end(); it.increment(), ++p) {
    const coordinate& x = *it;
    out[p] = choose(c[coordinate_dot_strides(x, stride_c)], t[coordinate_dot_strides(x, stride_t)],
                    e[coordinate_dot_strides(x, stride_e)]);
  }
}

// Keeps the coordinates of the axes that are not broadcast and turns them into an offset under the
// reduced shape. With flags {true, false, true}, coordinate (1, 2, 3) shrinks to (2). The scratch
// is cleared first because it is reused for every element.
std::uint64_t reduced_offset(const coordinate& x, const axis_alignment& alignment, coordinate& scratch) {
  scratch.clear();
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (!alignment.broadcast_axes[k]) scratch.push_back(x[k]);
  }
  return broadcast_coordinate_offset(scratch, alignment.reduced_shape);
}

template <typename T>
void select_axis(const std::uint8_t* c, const T* t, const T* e, T* out, const select_shapes& shapes,
                 std::int64_t axis) {
  // An empty condition or else input has no element to read, so this returns with the output
  // untouched.
  if (shape_element_count(shapes.condition) == 0 || shape_element_count(shapes.else_values) == 0) return;
  const std::size_t rank = shapes.then_values.size();
  const axis_alignment align_c = align_to_axis(rank, shapes.condition, axis);
  const axis_alignment align_e = align_to_axis(rank, shapes.else_values, axis);
  coordinate scratch;
  for (coordinate_iterator it(shapes.then_values); !it.at_end(); it.increment()) {
    const coordinate& x = *it;
    const std::uint64_t p = broadcast_coordinate_offset(x, shapes.then_values);
    // Both calls may share one scratch because each returns its offset by value and function calls
    // never interleave. The then input has the output's shape, so p serves both.
    out[p] = choose(c[reduced_offset(x, align_c, scratch)], t[p], e[reduced_offset(x, align_e, scratch)]);
  }
}

template <typename T>
void select_any(const std::uint8_t* c, const T* t, const T* e, T* out, const select_shapes& shapes,
                const core::broadcast_spec& spec) {
  switch (spec.kind) {
    case core::broadcast_kind::none: {
      // One index reads all three inputs, so both value inputs need at least as many elements as
      // the condition.
      const std::uint64_t count = shape_element_count(shapes.condition);
      for (std::uint64_t i = 0; i < count; ++i) out[i] = choose(c[i], t[i], e[i]);
      break;
    }
    case core::broadcast_kind::right_aligned:
      select_numpy(c, t, e, out, shapes);
      break;
    case core::broadcast_kind::axis_aligned:
      select_axis(c, t, e, out, shapes, spec.axis);
      break;
  }
}

}  // namespace

void select_kernel(const std::uint8_t* condition, const std::uint8_t* then_values,
                   const std::uint8_t* else_values, std::uint8_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec) {
  select_any(condition, then_values, else_values, out, shapes, spec);
}

void select_kernel(const std::uint8_t* condition, const std::uint16_t* then_values,
                   const std::uint16_t* else_values, std::uint16_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec) {
  select_any(condition, then_values, else_values, out, shapes, spec);
}

void select_kernel(const std::uint8_t* condition, const std::uint32_t* then_values,
                   const std::uint32_t* else_values, std::uint32_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec) {
  select_any(condition, then_values, else_values, out, shapes, spec);
}

void select_kernel(const std::uint8_t* condition, const std::uint64_t* then_values,
                   const std::uint64_t* else_values, std::uint64_t* out, const select_shapes& shapes,
                   const core::broadcast_spec& spec) {
  select_any(condition, then_values, else_values, out, shapes, spec);
}

}  // namespace inferium::ops
