#include "inferium/compute/kernels/resize/threaded_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "inferium/compute/kernels/parallel_parts.hpp"
#include "inferium/ops/reference/resize_coordinate_mapper.hpp"
#include "inferium/ops/reference/resize_kernels.hpp"

namespace inferium::compute::norm {

std::vector<std::vector<std::uint64_t>> nearest_source_indices(const ops::resize_coordinate_mapper& mapper) {
  const std::vector<std::uint64_t>& in = mapper.input_shape;
  const std::vector<std::uint64_t>& out = mapper.output_shape;
  std::vector<std::vector<std::uint64_t>> index(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    const float scale = mapper.full_rank_scales.at(k);
    const auto last = static_cast<std::int64_t>(in[k]) - 1;
    index[k].resize(out[k]);
    for (std::uint64_t o = 0; o < out[k]; ++o) {
      const float x = ops::apply_coordinate_transform(mapper.transform, static_cast<float>(o), scale,
                                                      static_cast<float>(out[k]), static_cast<float>(in[k]));
      std::int64_t h = mapper.rounding(x, scale < 1.0f);
      h = std::min(h, last);
      if (h < 1) h = 0;
      index[k][o] = static_cast<std::uint64_t>(h);
    }
  }
  return index;
}

namespace {

// A window radius never needs to exceed this (the reference's bound): taps outside the input are
// left out anyway.
constexpr std::int64_t radius_limit = std::int64_t{1} << 40;

std::uint64_t element_count(const std::vector<std::uint64_t>& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t v : shape) n *= v;
  return n;
}

// The arguments the reference checks before it writes anything.
bool arguments_taken(const std::vector<std::uint64_t>& input_shape, const std::vector<float>& scales,
                     const std::vector<std::int64_t>& axes, const std::vector<std::uint64_t>& output_shape) {
  if (input_shape.size() != output_shape.size() || axes.size() != scales.size()) return false;
  const auto rank = static_cast<std::int64_t>(input_shape.size());
  std::vector<bool> listed(input_shape.size(), false);
  for (std::size_t j = 0; j < axes.size(); ++j) {
    if (axes[j] < 0 || axes[j] >= rank || !std::isfinite(scales[j]) || !(scales[j] > 0.0f)) return false;
    listed[static_cast<std::size_t>(axes[j])] = true;
  }
  for (std::size_t k = 0; k < input_shape.size(); ++k) {
    if (!listed[k] && input_shape[k] != output_shape[k]) return false;
    if (input_shape[k] == 0 && element_count(output_shape) != 0) return false;
  }
  return true;
}

// The taps of one resized axis: for output index o, `count` slots of source indices and weights
// at o * count, of which the first used[o] are taps; the slots after them are never read, so a NaN
// or an infinity in the data reaches only the outputs whose taps hold it.
struct axis_taps {
  std::size_t axis = 0;
  std::int64_t count = 0;
  std::vector<std::uint64_t> index;
  std::vector<float> weight;
  std::vector<std::uint32_t> used;

  // Whether the taps give each output index its own source value unchanged.
  bool identity(std::uint64_t input_length) const {
    const std::uint64_t out = index.size() / static_cast<std::uint64_t>(count);
    if (out != input_length) return false;
    for (std::uint64_t o = 0; o < out; ++o) {
      if (used[o] == 0) return false;
      for (std::uint32_t k = 0; k < used[o]; ++k) {
        const std::uint64_t at = o * count + k;
        if (weight[at] != (index[at] == o ? 1.0f : 0.0f)) return false;
      }
    }
    return true;
  }
};

// The corner blend of the reference: the source coordinate clamped into the data, its two
// neighbours weighted by the distance to the other one (half each when they coincide).
axis_taps corner_taps(const ops::resize_coordinate_mapper& mapper, std::size_t listed, std::size_t axis) {
  const std::uint64_t out = mapper.output_shape[axis];
  const std::uint64_t length = mapper.input_shape[axis];
  axis_taps t{axis, 2, std::vector<std::uint64_t>(out * 2), std::vector<float>(out * 2),
              std::vector<std::uint32_t>(out, 2)};
  for (std::uint64_t o = 0; o < out; ++o) {
    float x = ops::resize_source_coordinate(mapper, static_cast<float>(o), listed);
    x = std::min(x, static_cast<float>(length) - 1.0f);
    if (!(x > 0.0f)) x = 0.0f;
    const std::uint64_t last = length - 1;
    const std::uint64_t lo = std::min(static_cast<std::uint64_t>(ops::resize_truncate_to_int64(x)), last);
    const std::uint64_t hi = std::min(lo + 1, last);
    float d_lo = std::fabs(x - static_cast<float>(lo));
    float d_hi = std::fabs(x - static_cast<float>(hi));
    if (lo == hi) d_lo = d_hi = 0.5f;
    t.index[o * 2] = lo;
    t.weight[o * 2] = d_hi;
    t.index[o * 2 + 1] = hi;
    t.weight[o * 2 + 1] = d_lo;
  }
  return t;
}

// Four taps around the floor of the source coordinate, clamped into the data, with the cubic
// convolution weights of the fraction.
axis_taps cubic_taps(const ops::resize_coordinate_mapper& mapper, std::size_t listed, std::size_t axis,
                     float coefficient) {
  const std::uint64_t out = mapper.output_shape[axis];
  const auto last = static_cast<std::int64_t>(mapper.input_shape[axis]) - 1;
  axis_taps t{axis, 4, std::vector<std::uint64_t>(out * 4), std::vector<float>(out * 4),
              std::vector<std::uint32_t>(out, 4)};
  for (std::uint64_t o = 0; o < out; ++o) {
    const float x = ops::resize_source_coordinate(mapper, static_cast<float>(o), listed);
    const float f = std::floor(x);
    const std::int64_t base =
        std::clamp<std::int64_t>(ops::resize_truncate_to_int64(f), -radius_limit, radius_limit);
    const std::vector<float> w = ops::cubic_weights(x - f, coefficient);
    for (std::int64_t k = 0; k < 4; ++k) {
      t.index[o * 4 + k] = static_cast<std::uint64_t>(std::clamp<std::int64_t>(base + k - 1, 0, last));
      t.weight[o * 4 + k] = w[static_cast<std::size_t>(k)];
    }
  }
  return t;
}

// The triangle window of the reference (widened by the downscale with antialias) over the taps
// inside the data, its weights divided by their sum: the reference divides by the sum over the
// whole window, which is the product of the axes' sums. Positions of the window where the triangle
// is 0 are no taps, as the reference leaves them out; an output whose taps all weigh 0 has none and
// is 0, as the reference gives it.
axis_taps window_taps(const ops::resize_coordinate_mapper& mapper,
                      const ops::linear_window_setup_result& setup, std::size_t listed, std::size_t axis) {
  const std::uint64_t out = mapper.output_shape[axis];
  const auto length = static_cast<std::int64_t>(mapper.input_shape[axis]);
  const std::int64_t radius = setup.radii[listed];
  const float factor = setup.factors[listed];
  const std::int64_t count = std::max<std::int64_t>(1, std::min<std::int64_t>(2 * radius + 1, length));
  axis_taps t{axis, count, std::vector<std::uint64_t>(out * count, 0), std::vector<float>(out * count, 0.0f),
              std::vector<std::uint32_t>(out, 0)};
  for (std::uint64_t o = 0; o < out; ++o) {
    const float f = ops::resize_source_coordinate(mapper, static_cast<float>(o), listed);
    const std::int64_t rounded =
        std::clamp<std::int64_t>(ops::resize_truncate_to_int64(std::round(f)), -radius_limit, radius_limit);
    const std::int64_t first = std::max<std::int64_t>(0, rounded - radius);
    const std::int64_t last = std::min<std::int64_t>(length - 1, rounded + radius);
    float sum = 0.0f;
    std::int64_t k = 0;
    for (std::int64_t s = first; s <= last && k < count; ++s) {
      const float g = 1.0f - std::fabs(factor * (f - static_cast<float>(s)));
      if (!(g > 0.0f)) continue;
      t.index[o * count + k] = static_cast<std::uint64_t>(s);
      t.weight[o * count + k] = g;
      sum += g;
      ++k;
    }
    if (sum == 0.0f) k = 0;
    t.used[o] = static_cast<std::uint32_t>(k);
    for (std::int64_t j = 0; j < k; ++j) t.weight[o * count + j] /= sum;
  }
  return t;
}

// Resamples `source` of `shape` along the taps' axis into `destination`; `shape` becomes the result's.
template <typename S>
void resample_axis(const S* source, std::vector<std::uint64_t>& shape, const axis_taps& taps,
                   float* destination) {
  const std::size_t axis = taps.axis;
  std::uint64_t outer = 1, inner = 1;
  for (std::size_t k = 0; k < axis; ++k) outer *= shape[k];
  for (std::size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
  const std::uint64_t length = shape[axis];
  const std::uint64_t out = taps.index.size() / static_cast<std::uint64_t>(taps.count);
  const auto count = static_cast<std::uint64_t>(taps.count);
  const auto least =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, 8192 / std::max<std::uint64_t>(1, inner * count)));
  parallel_parts(static_cast<std::int64_t>(outer * out), least, [&](std::int64_t begin, std::int64_t end) {
    for (auto item = static_cast<std::uint64_t>(begin); item < static_cast<std::uint64_t>(end); ++item) {
      const std::uint64_t p = item / out, o = item % out;
      const S* plane = source + p * length * inner;
      float* __restrict dst = destination + item * inner;
      const std::uint64_t* index = taps.index.data() + o * count;
      const float* weight = taps.weight.data() + o * count;
      // Every tap is multiplied, those of weight 0 too, as the reference multiplies them.
      const std::uint32_t used = taps.used[o];
      if (inner == 1) {
        float sum = 0.0f;
        for (std::uint32_t k = 0; k < used; ++k) sum += weight[k] * static_cast<float>(plane[index[k]]);
        *dst = sum;
        continue;
      }
      if (used == 0) {
        std::fill(dst, dst + inner, 0.0f);
        continue;
      }
      {
        const S* __restrict src = plane + index[0] * inner;
        const float w = weight[0];
        for (std::uint64_t i = 0; i < inner; ++i) dst[i] = w * static_cast<float>(src[i]);
      }
      for (std::uint32_t k = 1; k < used; ++k) {
        const float w = weight[k];
        const S* __restrict src = plane + index[k] * inner;
        for (std::uint64_t i = 0; i < inner; ++i) dst[i] += w * static_cast<float>(src[i]);
      }
    }
  });
  shape[axis] = out;
}

// The nearest mode: one source index per output index of every axis, as the reference rounds it;
// each output row gathers its source row (a copy when the last axis keeps its length, and a copy
// of the previous output row when both come from the same source row).
template <typename T>
void nearest_resize(const ops::resize_coordinate_mapper& mapper, const T* source, T* destination) {
  const std::vector<std::uint64_t>& in = mapper.input_shape;
  const std::vector<std::uint64_t>& out = mapper.output_shape;
  const std::size_t rank = in.size();
  const std::vector<std::vector<std::uint64_t>> index = nearest_source_indices(mapper);
  const std::uint64_t width = rank == 0 ? 1 : out[rank - 1];
  const std::uint64_t in_width = rank == 0 ? 1 : in[rank - 1];
  const std::uint64_t rows = width == 0 ? 0 : element_count(out) / width;
  std::vector<std::uint64_t> in_strides(rank, 1);
  for (std::size_t k = rank; k-- > 1;) in_strides[k - 1] = in_strides[k] * in[k];
  bool same_columns = rank == 0 || width == in_width;
  for (std::uint64_t o = 0; same_columns && o < width; ++o) same_columns = index[rank - 1][o] == o;
  const std::uint64_t* columns = rank == 0 ? nullptr : index[rank - 1].data();
  const auto least =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, 4096 / std::max<std::uint64_t>(1, width)));
  parallel_parts(static_cast<std::int64_t>(rows), least, [&](std::int64_t begin, std::int64_t end) {
    std::uint64_t previous = ~std::uint64_t{0};
    for (auto row = static_cast<std::uint64_t>(begin); row < static_cast<std::uint64_t>(end); ++row) {
      // The source row of the output row's coordinates (all axes but the last).
      std::uint64_t rest = row, from = 0;
      for (std::size_t k = rank - 1; k-- > 0;) {
        from += index[k][rest % out[k]] * in_strides[k];
        rest /= out[k];
      }
      T* __restrict dst = destination + row * width;
      if (from == previous && row > static_cast<std::uint64_t>(begin)) {
        std::memcpy(dst, dst - width, width * sizeof(T));
        continue;
      }
      previous = from;
      const T* __restrict src = source + from;
      if (same_columns) {
        std::memcpy(dst, src, width * sizeof(T));
      } else {
        for (std::uint64_t o = 0; o < width; ++o) dst[o] = src[columns[o]];
      }
    }
  });
}

// The axes the reference's corner blend resizes (every axis at rank 2 or 3; at rank 4 or more the
// axes from 2 on, which the list must give either alone or with the first two), or none when it
// refuses the list.
std::vector<std::size_t> corner_axes(const std::vector<std::int64_t>& axes, std::size_t rank) {
  auto axes_are = [&](std::size_t from) {
    if (axes.size() != rank - from) return false;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      if (axes[i] != static_cast<std::int64_t>(from + i)) return false;
    }
    return true;
  };
  std::vector<std::size_t> out;
  if ((rank == 2 || rank == 3) && axes_are(0)) {
    for (std::size_t k = 0; k < rank; ++k) out.push_back(k);
  } else if (rank >= 4 && (axes_are(0) || axes_are(2))) {
    for (std::size_t k = 2; k < rank; ++k) out.push_back(k);
  }
  return out;
}

}  // namespace

template <typename T>
bool threaded_resize(const T* source, const std::vector<std::uint64_t>& input_shape,
                     const std::vector<float>& scales, const std::vector<std::int64_t>& axes, T* destination,
                     const std::vector<std::uint64_t>& output_shape,
                     const ops::resize_attributes& attributes) {
  if (input_shape.empty() || !arguments_taken(input_shape, scales, axes, output_shape)) return false;
  const std::size_t rank = input_shape.size();
  const ops::resize_coordinate_mapper mapper =
      ops::resize_coordinate_mapper_build(attributes, input_shape, axes, output_shape, scales);
  std::vector<axis_taps> passes;
  switch (attributes.mode) {
    case ops::resize_mode::nearest:
      if (element_count(output_shape) == 0) return true;
      nearest_resize(mapper, source, destination);
      return true;
    case ops::resize_mode::linear_corner: {
      const std::vector<std::size_t> resized = corner_axes(axes, rank);
      if (resized.empty()) return false;
      // The first two axes, listed with the others, are carried through.
      if (axes.size() == rank && rank >= 4 &&
          (input_shape[0] != output_shape[0] || input_shape[1] != output_shape[1]))
        return false;
      for (std::size_t a : resized) {
        const std::size_t listed = static_cast<std::size_t>(
            std::find(axes.begin(), axes.end(), static_cast<std::int64_t>(a)) - axes.begin());
        passes.push_back(corner_taps(mapper, listed, a));
      }
      break;
    }
    case ops::resize_mode::cubic:
      for (std::size_t i = 0; i < axes.size(); ++i) {
        passes.push_back(cubic_taps(mapper, i, static_cast<std::size_t>(axes[i]),
                                    static_cast<float>(attributes.cubic_coefficient)));
      }
      break;
    case ops::resize_mode::linear_window: {
      const ops::linear_window_setup_result setup = ops::linear_window_setup(mapper);
      for (std::size_t i = 0; i < axes.size(); ++i) {
        passes.push_back(window_taps(mapper, setup, i, static_cast<std::size_t>(axes[i])));
      }
      break;
    }
    default:
      return false;
  }
  if (element_count(output_shape) == 0) return true;
  // Axes whose taps copy their source change nothing; the others run innermost first.
  std::vector<axis_taps> taken;
  for (axis_taps& t : passes) {
    if (!t.identity(input_shape[t.axis])) taken.push_back(std::move(t));
  }
  std::sort(taken.begin(), taken.end(),
            [](const axis_taps& a, const axis_taps& b) { return a.axis > b.axis; });
  std::vector<std::uint64_t> shape = input_shape;
  if (taken.empty()) {
    const std::uint64_t n = element_count(shape);
    parallel_parts(static_cast<std::int64_t>(n), 16384, [&](std::int64_t begin, std::int64_t end) {
      std::memcpy(destination + begin, source + begin, static_cast<std::size_t>(end - begin) * sizeof(T));
    });
    return true;
  }
  // 8-bit data: the first pass reads it, the last writes floats, stored as the reference stores
  // each mode's sums (rounded in the window form, truncated in the others).
  constexpr bool floats = std::is_same_v<T, float>;
  std::vector<float> buffers[2];
  const float* from = nullptr;
  for (std::size_t p = 0; p < taken.size(); ++p) {
    std::vector<std::uint64_t> next = shape;
    next[taken[p].axis] = taken[p].index.size() / static_cast<std::uint64_t>(taken[p].count);
    float* to = nullptr;
    if constexpr (floats) to = destination;
    if (!floats || p + 1 < taken.size()) {
      buffers[p % 2].resize(element_count(next));
      to = buffers[p % 2].data();
    }
    if (p == 0) {
      resample_axis(source, shape, taken[p], to);
    } else {
      resample_axis(from, shape, taken[p], to);
    }
    from = to;
  }
  if constexpr (!floats) {
    const bool rounded = attributes.mode == ops::resize_mode::linear_window;
    const auto n = static_cast<std::int64_t>(element_count(output_shape));
    parallel_parts(n, 16384, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i)
        destination[i] = static_cast<T>(rounded ? ops::resize_low_byte_rounded(from[i])
                                                : ops::resize_low_byte_truncated(from[i]));
    });
  }
  return true;
}

template bool threaded_resize<float>(const float*, const std::vector<std::uint64_t>&,
                                     const std::vector<float>&, const std::vector<std::int64_t>&, float*,
                                     const std::vector<std::uint64_t>&, const ops::resize_attributes&);
template bool threaded_resize<std::uint8_t>(const std::uint8_t*, const std::vector<std::uint64_t>&,
                                            const std::vector<float>&, const std::vector<std::int64_t>&,
                                            std::uint8_t*, const std::vector<std::uint64_t>&,
                                            const ops::resize_attributes&);
template bool threaded_resize<std::int8_t>(const std::int8_t*, const std::vector<std::uint64_t>&,
                                           const std::vector<float>&, const std::vector<std::int64_t>&,
                                           std::int8_t*, const std::vector<std::uint64_t>&,
                                           const ops::resize_attributes&);

}  // namespace inferium::compute::norm
