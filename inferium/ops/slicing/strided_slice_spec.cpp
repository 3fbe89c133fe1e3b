#include "inferium/ops/slicing/strided_slice_spec.hpp"

#include <algorithm>
#include <sstream>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/slice_reverse_copy.hpp"

namespace inferium::ops {

namespace {

bool contains(const position_set& set, std::int64_t i) { return set.count(i) != 0; }

template <typename T>
void write_list(std::ostream& out, const char* name, const T& values) {
  out << name << " {";
  bool first = true;
  for (const auto& v : values) {
    out << (first ? "" : ", ") << v;
    first = false;
  }
  out << "}";
}

}  // namespace

bool operator==(const strided_slice_spec& a, const strided_slice_spec& b) {
  return a.begins == b.begins && a.ends == b.ends && a.strides == b.strides &&
         a.region_shape == b.region_shape && a.output_shape == b.output_shape &&
         a.reversed_axes == b.reversed_axes;
}

std::ostream& operator<<(std::ostream& out, const strided_slice_spec& spec) {
  write_list(out, "begins", spec.begins);
  write_list(out, " ends", spec.ends);
  write_list(out, " strides", spec.strides);
  write_list(out, " region", spec.region_shape);
  write_list(out, " output", spec.output_shape);
  write_list(out, " reversed", spec.reversed_axes);
  return out;
}

strided_slice_spec compute_strided_slice_spec(const core::static_shape& input_shape,
                                              const std::vector<std::int64_t>& begins,
                                              const std::vector<std::int64_t>& ends,
                                              const std::vector<std::int64_t>& steps,
                                              const position_set& begin_ignore,
                                              const position_set& end_ignore, const position_set& new_axes,
                                              const position_set& shrink_axes, const position_set& ellipsis) {
  INFERIUM_CHECK(begins.size() == ends.size(), "a strided slice has ", begins.size(), " begin values but ",
                 ends.size(), " end values");
  INFERIUM_CHECK(ends.size() == steps.size(), "a strided slice has ", ends.size(), " end values but ",
                 steps.size(), " steps");
  const auto count = static_cast<std::int64_t>(begins.size());
  bool has_ellipsis = false;
  std::uint64_t new_axis_count = 0;
  std::uint64_t real_slices = 0;
  std::uint64_t shrinks = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    if (contains(ellipsis, i)) {
      INFERIUM_CHECK(!has_ellipsis, "a strided slice has more than one ellipsis position (second at ", i,
                     ")");
      // The ellipsis is counted here and expanded in the main pass only when it is neither a new
      // axis nor a shrink there; a position that is both would leave the cursors short of the
      // sizes counted here.
      INFERIUM_CHECK(!contains(new_axes, i) && !contains(shrink_axes, i), "the ellipsis position ", i,
                     " of a strided slice is also a new-axis or shrink position");
      has_ellipsis = true;
    } else if (contains(new_axes, i)) {
      ++new_axis_count;
    } else {
      ++real_slices;
      if (contains(shrink_axes, i)) ++shrinks;
    }
  }
  const std::uint64_t rank = input_shape.size();
  if (real_slices > rank) {
    std::ostringstream shape_text;
    core::shape_print(shape_text, input_shape);
    INFERIUM_CHECK(real_slices <= rank, "a strided slice of ", real_slices,
                   " slices does not fit the input shape ", shape_text.str());
  }
  const std::uint64_t covered = rank - real_slices;

  strided_slice_spec spec;
  spec.begins.assign(rank, 0);
  spec.ends.assign(rank, 0);
  spec.strides.assign(rank, 0);
  spec.region_shape.assign(rank, 0);
  spec.output_shape.assign(covered - shrinks + new_axis_count + real_slices, 0);
  std::size_t k = 0;
  std::size_t j = 0;
  auto expand_ellipsis = [&] {
    for (std::uint64_t e = 0; e < covered; ++e) {
      const std::uint64_t length = input_shape[k];
      spec.begins[k] = 0;
      spec.ends[k] = static_cast<std::int64_t>(length);
      spec.strides[k] = 1;
      spec.region_shape[k] = length;
      spec.output_shape[j] = length;
      ++k;
      ++j;
    }
  };
  for (std::int64_t i = 0; i < count; ++i) {
    if (contains(new_axes, i)) {
      spec.output_shape[j++] = 1;
      continue;
    }
    if (contains(shrink_axes, i)) {
      const auto length = static_cast<std::int64_t>(input_shape[k]);
      std::int64_t b = begins[i];
      INFERIUM_CHECK(b >= -length && b < length, "the shrink index ", b, " at position ", i,
                     " is outside a dimension of length ", length);
      if (b < 0) b += length;
      spec.begins[k] = b;
      spec.ends[k] = b + 1;
      spec.strides[k] = 1;
      spec.region_shape[k] = 1;
      ++k;
      continue;
    }
    if (contains(ellipsis, i)) {
      expand_ellipsis();
      continue;
    }
    const auto length = static_cast<std::int64_t>(input_shape[k]);
    const std::int64_t s = steps[i];
    const bool neg = s < 0;
    std::int64_t b = 0;
    if (contains(begin_ignore, i)) {
      b = neg ? length - 1 : 0;
    } else {
      b = begins[i];
      if (b < 0) b += length;
    }
    b = neg ? std::max<std::int64_t>(std::min<std::int64_t>(b, length - 1), 0)
            : std::max<std::int64_t>(std::min<std::int64_t>(b, length), 0);
    std::int64_t e = 0;
    if (contains(end_ignore, i)) {
      e = neg ? -1 : length;
    } else {
      e = ends[i];
      if (e < 0) e += length;
    }
    e = neg ? std::max<std::int64_t>(std::min<std::int64_t>(e, length), -1)
            : std::max<std::int64_t>(std::min<std::int64_t>(e, length), 0);
    INFERIUM_CHECK(s != 0, "the step at position ", i, " of a strided slice is 0");
    // |s| without overflow for the most negative step.
    const std::uint64_t a =
        neg ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
    if (neg) {
      if (length == 0) {
        // The begin clamp above cannot reach below 0 on an empty dimension; turned around it
        // would select one element of a dimension that has none.
        b = -1;
        e = -1;
      }
      const std::int64_t span = std::max<std::int64_t>(b - e - 1, 0);
      const auto r = static_cast<std::int64_t>(static_cast<std::uint64_t>(span) % a);
      const std::int64_t first = e + r + 1;
      e = b + 1;
      b = first;
      spec.reversed_axes.insert(j);
    }
    std::uint64_t taken = 0;
    if (e > b) taken = (static_cast<std::uint64_t>(e - b) - 1) / a + 1;
    spec.region_shape[k] = taken;
    spec.output_shape[j] = taken;
    std::int64_t step = 0;
    if (e > b && static_cast<std::uint64_t>(e - b) <= a) {
      e = b + 1;
      step = 1;
    } else {
      // A step of 2^63 takes at most one element and is handled above.
      step = static_cast<std::int64_t>(a);
    }
    spec.begins[k] = b;
    spec.ends[k] = e;
    spec.strides[k] = step;
    ++k;
    ++j;
  }
  if (!has_ellipsis) expand_ellipsis();
  return spec;
}

void strided_slice_copy_kernel(const void* source, void* destination, const core::static_shape& input_shape,
                               const strided_slice_spec& spec, std::uint64_t element_size) {
  const std::size_t rank = input_shape.size();
  INFERIUM_CHECK(spec.begins.size() == rank && spec.ends.size() == rank && spec.strides.size() == rank &&
                     spec.region_shape.size() == rank,
                 "a strided slice spec of ", spec.begins.size(), " dimensions does not fit data of rank ",
                 rank);
  slice_plan plan;
  plan.lower = spec.begins;
  plan.upper = spec.ends;
  plan.steps = spec.strides;
  plan.slice_shape = spec.region_shape;
  plan.final_shape = spec.output_shape;
  for (std::uint64_t axis : spec.reversed_axes) plan.reverse_axes.insert(static_cast<std::int64_t>(axis));
  // A region with no element leaves lower = upper where a turned-around empty slice may sit one
  // past the last element; the copy is skipped before the box check.
  strided_slice_copy(source, destination, input_shape, plan, element_size);
}

}  // namespace inferium::ops
