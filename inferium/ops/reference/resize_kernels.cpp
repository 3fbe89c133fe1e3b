#include "inferium/ops/reference/resize_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/separable_resample.hpp"

namespace inferium::ops {

namespace {

constexpr const char* unknown_mode_message = "The resize kernel does not know the interpolation mode ";
constexpr const char* corner_axes_message =
    "The corner-blend resize kernel resizes either every axis or every axis from the third one on";
// A window radius never needs to exceed this: taps outside the input are skipped anyway.
constexpr std::int64_t radius_limit = std::int64_t{1} << 40;

std::uint64_t element_count(const std::vector<std::uint64_t>& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t v : shape) n *= v;
  return n;
}

template <typename T>
struct element_store;
template <>
struct element_store<float> {
  static float truncated(float x) { return x; }
  static float rounded(float x) { return x; }
};
template <>
struct element_store<std::int8_t> {
  static std::int8_t truncated(float x) { return static_cast<std::int8_t>(resize_low_byte_truncated(x)); }
  static std::int8_t rounded(float x) { return static_cast<std::int8_t>(resize_low_byte_rounded(x)); }
};
template <>
struct element_store<std::uint8_t> {
  static std::uint8_t truncated(float x) { return resize_low_byte_truncated(x); }
  static std::uint8_t rounded(float x) { return resize_low_byte_rounded(x); }
};

std::uint8_t low_byte_of(double whole) {
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  const auto v = static_cast<std::int32_t>(std::clamp(whole, lo, hi));
  return static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFu);
}

void check_kernel_arguments(const std::vector<std::uint64_t>& input_shape, const std::vector<float>& scales,
                            const std::vector<std::int64_t>& axes,
                            const std::vector<std::uint64_t>& output_shape) {
  INFERIUM_CHECK(input_shape.size() == output_shape.size(), "The resize input has rank ", input_shape.size(),
                 " and the output rank ", output_shape.size());
  INFERIUM_CHECK(axes.size() == scales.size(), "The resize kernel got ", axes.size(), " axes and ",
                 scales.size(), " scales");
  const auto rank = static_cast<std::int64_t>(input_shape.size());
  std::vector<bool> listed(input_shape.size(), false);
  for (std::size_t j = 0; j < axes.size(); ++j) {
    INFERIUM_CHECK(axes[j] >= 0 && axes[j] < rank, "The resize axis ", axes[j], " is outside the rank ",
                   rank);
    listed[static_cast<std::size_t>(axes[j])] = true;
    INFERIUM_CHECK(std::isfinite(scales[j]) && scales[j] > 0.0f, "The resize scale ", scales[j], " of axis ",
                   axes[j], " must be positive and finite");
  }
  for (std::size_t k = 0; k < input_shape.size(); ++k) {
    INFERIUM_CHECK(listed[k] || input_shape[k] == output_shape[k], "The axis ", k,
                   " is not resized but its input length ", input_shape[k],
                   " differs from its output length ", output_shape[k]);
  }
  if (element_count(output_shape) != 0) {
    for (std::size_t k = 0; k < input_shape.size(); ++k) {
      INFERIUM_CHECK(input_shape[k] != 0, "The resize input axis ", k, " is empty but the output is not");
    }
  }
}

template <typename T>
void nearest_copy(const resize_kernel_context& context, const T* source, T* destination) {
  const coordinate_range range(context.output_shape);
  for (auto it = range.begin(); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    const std::vector<std::uint64_t> s = nearest_source_coordinate(context.mapper, c);
    destination[broadcast_coordinate_offset(c, context.output_shape)] =
        source[broadcast_coordinate_offset(s, context.input_shape)];
  }
}

}  // namespace

std::uint8_t resize_low_byte_truncated(float x) {
  if (std::isnan(x)) return 0;
  return low_byte_of(std::trunc(static_cast<double>(x)));
}

std::uint8_t resize_low_byte_rounded(float x) {
  if (std::isnan(x)) return 0;
  return low_byte_of(std::round(static_cast<double>(x)));
}

float apply_coordinate_transform(const resize_transform_function& transform, float x, float scale,
                                 float output_length, float input_length) {
  if (scale == 1.0f || output_length == input_length) return x;
  return transform(x, scale, output_length, input_length);
}

float resize_source_coordinate(const resize_coordinate_mapper& mapper, float x, std::size_t i) {
  const auto a = static_cast<std::size_t>(mapper.axes.at(i));
  return apply_coordinate_transform(mapper.transform, x, mapper.scales.at(i),
                                    static_cast<float>(mapper.output_shape.at(a)),
                                    static_cast<float>(mapper.input_shape.at(a)));
}

std::vector<std::uint64_t> nearest_source_coordinate(const resize_coordinate_mapper& mapper,
                                                     const coordinate& c) {
  std::vector<std::uint64_t> s(mapper.input_shape.size(), 0);
  for (std::size_t k = 0; k < mapper.input_shape.size(); ++k) {
    const float scale = mapper.full_rank_scales.at(k);
    const float x = apply_coordinate_transform(mapper.transform, static_cast<float>(c.at(k)), scale,
                                               static_cast<float>(mapper.output_shape.at(k)),
                                               static_cast<float>(mapper.input_shape.at(k)));
    std::int64_t h = mapper.rounding(x, scale < 1.0f);
    const auto last = static_cast<std::int64_t>(mapper.input_shape[k]) - 1;
    h = std::min(h, last);
    if (h < 1) h = 0;
    s[k] = static_cast<std::uint64_t>(h);
  }
  return s;
}

std::vector<float> cubic_weights(float t, float a) {
  t = std::fabs(t);
  const float u = t + 1.0f;
  const float v = 1.0f - t;
  const float z = 2.0f - t;
  return {((a * u - 5.0f * a) * u + 8.0f * a) * u - 4.0f * a, ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f,
          ((a + 2.0f) * v - (a + 3.0f)) * v * v + 1.0f, ((a * z - 5.0f * a) * z + 8.0f * a) * z - 4.0f * a};
}

linear_window_setup_result linear_window_setup(const resize_coordinate_mapper& mapper) {
  linear_window_setup_result setup;
  bool downsampling = false;
  for (float s : mapper.scales) downsampling = downsampling || s < 1.0f;
  setup.antialias = downsampling && mapper.antialias;
  for (float scale : mapper.scales) {
    const float factor = setup.antialias ? scale : 1.0f;
    std::int64_t radius = 2;
    if (!(scale > 1.0f)) radius = resize_truncate_to_int64(std::ceil(2.0 / static_cast<double>(factor)));
    radius = std::clamp<std::int64_t>(radius, 0, radius_limit);
    setup.factors.push_back(factor);
    setup.radii.push_back(radius);
    setup.window_shape.push_back(static_cast<std::uint64_t>(2 * radius + 1));
    setup.factor_product *= factor;
  }
  return setup;
}

linear_window_origin_result linear_window_origin(const resize_coordinate_mapper& mapper,
                                                 const coordinate& c) {
  linear_window_origin_result origin;
  for (std::uint64_t v : c) {
    origin.coordinates.push_back(static_cast<float>(v));
    origin.rounded.push_back(static_cast<std::int64_t>(v));
  }
  for (std::size_t i = 0; i < mapper.axes.size(); ++i) {
    const auto a = static_cast<std::size_t>(mapper.axes[i]);
    const float f = resize_source_coordinate(mapper, static_cast<float>(c.at(a)), i);
    origin.coordinates[a] = f;
    origin.rounded[a] =
        std::clamp<std::int64_t>(resize_truncate_to_int64(std::round(f)), -radius_limit, radius_limit);
  }
  return origin;
}

linear_window_tap_result linear_window_tap(const resize_coordinate_mapper& mapper, const coordinate& c,
                                           const linear_window_origin_result& origin,
                                           const linear_window_setup_result& setup,
                                           const coordinate& position) {
  linear_window_tap_result tap;
  tap.source.assign(c.begin(), c.end());
  for (std::size_t i = 0; i < mapper.axes.size(); ++i) {
    const auto a = static_cast<std::size_t>(mapper.axes[i]);
    tap.source[a] = static_cast<std::int64_t>(position.at(i)) + origin.rounded[a] - setup.radii[i];
  }
  tap.inside = true;
  for (std::int64_t axis : mapper.axes) {
    const auto a = static_cast<std::size_t>(axis);
    tap.inside = tap.inside && static_cast<std::uint64_t>(tap.source[a]) < mapper.input_shape.at(a);
  }
  if (!tap.inside) return tap;
  float weight = setup.factor_product;
  for (std::size_t i = 0; i < mapper.axes.size(); ++i) {
    const auto a = static_cast<std::size_t>(mapper.axes[i]);
    const float g =
        1.0f - std::fabs(setup.factors[i] * (origin.coordinates[a] - static_cast<float>(tap.source[a])));
    weight *= g > 0.0f ? g : 0.0f;
  }
  tap.weight = weight;
  return tap;
}

per_channel_linear_layout_result per_channel_linear_layout(const resize_coordinate_mapper& mapper) {
  std::vector<std::uint64_t> in = mapper.input_shape;
  std::vector<std::uint64_t> out = mapper.output_shape;
  if (in.size() == 2 || in.size() == 3) {
    in.insert(in.begin(), 2, 1);
    out.insert(out.begin(), 2, 1);
  }
  per_channel_linear_layout_result layout;
  layout.batch = in.at(0);
  layout.channels = in.at(1);
  layout.spatial_rank = in.size() - 2;
  layout.input_lengths.assign(in.begin() + 2, in.end());
  layout.output_lengths.assign(out.begin() + 2, out.end());
  layout.input_strides = row_major_element_strides(layout.input_lengths);
  layout.output_strides = row_major_element_strides(layout.output_lengths);
  layout.input_count = shape_element_count(layout.input_lengths);
  layout.output_count = shape_element_count(layout.output_lengths);
  return layout;
}

template <typename T>
void resize_cubic_kernel(const resize_kernel_context& context, const T* source, T* destination) {
  const resize_coordinate_mapper& mapper = context.mapper;
  const std::size_t n = mapper.axes.size();
  const shape_lengths tap_shape(n, 4);
  const std::size_t rank = context.input_shape.size();
  std::vector<std::int64_t> base(rank, 0);
  std::vector<std::vector<float>> weights(rank);
  const auto a_coefficient = static_cast<float>(context.cube_coefficient);
  const coordinate_range outputs(context.output_shape);
  for (auto it = outputs.begin(); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    for (std::size_t i = 0; i < n; ++i) {
      const auto a = static_cast<std::size_t>(mapper.axes[i]);
      const float x = resize_source_coordinate(mapper, static_cast<float>(c[a]), i);
      const float f = std::floor(x);
      base[a] = std::clamp<std::int64_t>(resize_truncate_to_int64(f), -radius_limit, radius_limit);
      weights[a] = cubic_weights(x - f, a_coefficient);
    }
    float sum = 0.0f;
    coordinate s(c);
    const coordinate_range taps(tap_shape);
    for (auto p = taps.begin(); !p.at_end(); p.increment()) {
      s = c;
      float weight = 1.0f;
      for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<std::size_t>(mapper.axes[i]);
        const auto last = static_cast<std::int64_t>(context.input_shape[a]) - 1;
        const std::int64_t v =
            std::clamp<std::int64_t>(base[a] + static_cast<std::int64_t>((*p)[i]) - 1, 0, last);
        s[a] = static_cast<std::uint64_t>(v);
        weight *= weights[a][(*p)[i]];
      }
      sum += static_cast<float>(source[broadcast_coordinate_offset(s, context.input_shape)]) * weight;
    }
    destination[broadcast_coordinate_offset(c, context.output_shape)] = element_store<T>::truncated(sum);
  }
}

template <typename T>
void resize_linear_window_kernel(const resize_kernel_context& context, const T* source, T* destination) {
  const resize_coordinate_mapper& mapper = context.mapper;
  const linear_window_setup_result setup = linear_window_setup(mapper);
  const std::size_t n = mapper.axes.size();
  const coordinate_range outputs(context.output_shape);
  std::vector<std::uint64_t> first(n), last(n);
  coordinate position(n);
  for (auto it = outputs.begin(); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    const linear_window_origin_result origin = linear_window_origin(mapper, c);
    // Window positions whose tap falls outside the input add nothing; walking only the positions
    // that can be inside keeps the row-major order of the sum and bounds the work by the input.
    bool empty = false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto a = static_cast<std::size_t>(mapper.axes[i]);
      const std::int64_t offset = origin.rounded[a] - setup.radii[i];  // source of position 0
      const auto length = static_cast<std::int64_t>(mapper.input_shape[a]);
      const std::int64_t lo = std::max<std::int64_t>(0, -offset);
      const std::int64_t hi = std::min<std::int64_t>(2 * setup.radii[i], length - 1 - offset);
      if (lo > hi) {
        empty = true;
        break;
      }
      first[i] = static_cast<std::uint64_t>(lo);
      last[i] = static_cast<std::uint64_t>(hi);
    }
    float sum = 0.0f;
    float total = 0.0f;
    if (!empty) {
      position = first;
      bool more = true;
      while (more) {
        const linear_window_tap_result tap = linear_window_tap(mapper, c, origin, setup, position);
        // A position where the triangle is 0 adds nothing: leaving it out keeps a NaN or an
        // infinity there from reaching an output whose taps do not hold it.
        if (tap.inside && tap.weight != 0.0f) {
          coordinate s(tap.source.begin(), tap.source.end());
          sum += static_cast<float>(source[broadcast_coordinate_offset(s, context.input_shape)]) * tap.weight;
          total += tap.weight;
        }
        more = false;
        for (std::size_t i = n; i-- > 0;) {
          if (position[i] < last[i]) {
            ++position[i];
            more = true;
            break;
          }
          position[i] = first[i];
        }
      }
    }
    const float r = total != 0.0f ? sum / total : 0.0f;
    destination[broadcast_coordinate_offset(c, context.output_shape)] = element_store<T>::rounded(r);
  }
}

template <typename T>
void resize_linear_corner_kernel(const resize_kernel_context& context, const T* source, T* destination) {
  const resize_coordinate_mapper& mapper = context.mapper;
  const std::size_t rank = context.input_shape.size();
  const std::vector<std::int64_t>& axes = mapper.axes;
  auto axes_are = [&](std::size_t from) {
    if (axes.size() != rank - from) return false;
    for (std::size_t i = 0; i < axes.size(); ++i) {
      if (axes[i] != static_cast<std::int64_t>(from + i)) return false;
    }
    return true;
  };
  bool accepted = false;
  if (rank == 2 || rank == 3) accepted = axes_are(0);
  if (rank >= 4) accepted = axes_are(0) || axes_are(2);
  if (!accepted) INFERIUM_THROW(corner_axes_message);
  const per_channel_linear_layout_result layout = per_channel_linear_layout(mapper);
  std::vector<std::uint64_t> out_extended = context.output_shape;
  if (rank < 4) out_extended.insert(out_extended.begin(), 2, 1);
  // Batch and channel are carried through: the output must have them too.
  INFERIUM_CHECK(out_extended[0] == layout.batch && out_extended[1] == layout.channels,
                 "The corner-blend resize kernel keeps batch and channel lengths, but the output has ",
                 out_extended[0], " and ", out_extended[1]);
  const std::size_t offset = (rank >= 4 && axes.size() == rank) ? 2 : 0;
  const std::size_t m = layout.spatial_rank;
  const std::uint64_t corners = std::uint64_t{1} << m;
  std::vector<std::uint64_t> lo(m), hi(m);
  std::vector<float> d_lo(m), d_hi(m);
  std::vector<float> corner_values(corners);
  for (std::uint64_t b = 0; b < layout.batch; ++b) {
    for (std::uint64_t ch = 0; ch < layout.channels; ++ch) {
      const T* in_block = source + (b * layout.channels + ch) * layout.input_count;
      T* out_block = destination + (b * layout.channels + ch) * layout.output_count;
      for (std::uint64_t t = 0; t < layout.output_count; ++t) {
        std::uint64_t rest = t;
        for (std::size_t j = 0; j < m; ++j) {
          const std::uint64_t coord = rest / layout.output_strides[j];
          rest %= layout.output_strides[j];
          const auto length = static_cast<float>(layout.input_lengths[j]);
          float x = resize_source_coordinate(mapper, static_cast<float>(coord), j + offset);
          x = std::min(x, length - 1.0f);
          if (!(x > 0.0f)) x = 0.0f;
          const std::uint64_t last = layout.input_lengths[j] - 1;
          lo[j] = std::min(static_cast<std::uint64_t>(resize_truncate_to_int64(x)), last);
          hi[j] = std::min(lo[j] + 1, last);
          d_lo[j] = std::fabs(x - static_cast<float>(lo[j]));
          d_hi[j] = std::fabs(x - static_cast<float>(hi[j]));
          if (lo[j] == hi[j]) d_lo[j] = d_hi[j] = 0.5f;
        }
        for (std::uint64_t g = 0; g < corners; ++g) {
          std::uint64_t at = 0;
          for (std::size_t j = 0; j < m; ++j) {
            const bool takes_hi = ((g >> (m - 1 - j)) & 1u) != 0;
            at += (takes_hi ? hi[j] : lo[j]) * layout.input_strides[j];
          }
          corner_values[g] = static_cast<float>(in_block[at]);
        }
        float sum = 0.0f;
        for (std::uint64_t g = 0; g < corners; ++g) {
          float weight = 1.0f;
          for (std::size_t j = 0; j < m; ++j) {
            const bool takes_hi = ((g >> (m - 1 - j)) & 1u) != 0;
            weight *= takes_hi ? d_lo[j] : d_hi[j];
          }
          sum += weight * corner_values[g];
        }
        out_block[t] = element_store<T>::truncated(sum);
      }
    }
  }
}

template <typename T>
void resize_reference_kernel(resize_kernel_context& context, const T* source,
                             const std::vector<std::uint64_t>& input_shape, const std::vector<float>& scales,
                             const std::vector<std::int64_t>& axes, T* destination,
                             const std::vector<std::uint64_t>& output_shape) {
  check_kernel_arguments(input_shape, scales, axes, output_shape);
  context.input_shape = input_shape;
  context.axes = axes;
  context.output_shape = output_shape;
  const std::uint64_t count = element_count(output_shape);
  if (count != 0) std::memset(destination, 0, count * sizeof(T));
  context.scales = scales;
  context.mapper =
      resize_coordinate_mapper_build(context.attributes, input_shape, axes, output_shape, scales);
  switch (static_cast<resize_mode>(context.kernel_mode)) {
    case resize_mode::nearest:
      nearest_copy(context, source, destination);
      return;
    case resize_mode::linear_window:
      resize_linear_window_kernel(context, source, destination);
      return;
    case resize_mode::linear_corner:
      resize_linear_corner_kernel(context, source, destination);
      return;
    case resize_mode::cubic:
      resize_cubic_kernel(context, source, destination);
      return;
    case resize_mode::separable_triangle:
      resize_separable_filter_kernel(context, source, destination,
                                     resize_filter{&triangle_filter, 1.0, context.cube_coefficient});
      return;
    case resize_mode::separable_cubic:
      resize_separable_filter_kernel(context, source, destination,
                                     resize_filter{&cubic_convolution_filter, 2.0, context.cube_coefficient});
      return;
    default:
      INFERIUM_THROW(unknown_mode_message, context.kernel_mode);
  }
}

template <typename T>
void run_resize_reference(const T* source, const std::vector<std::uint64_t>& input_shape,
                          const std::vector<float>& scales, const std::vector<std::int64_t>& axes,
                          T* destination, const std::vector<std::uint64_t>& output_shape,
                          const resize_attributes& attributes) {
  resize_kernel_context context;
  context.attributes = attributes;
  context.kernel_mode = static_cast<std::int32_t>(attributes.mode);
  context.cube_coefficient = attributes.cubic_coefficient;
  resize_reference_kernel(context, source, input_shape, scales, axes, destination, output_shape);
}

#define INFERIUM_RESIZE_KERNEL_INSTANCE(T)                                                               \
  template void run_resize_reference<T>(const T*, const std::vector<std::uint64_t>&,                     \
                                        const std::vector<float>&, const std::vector<std::int64_t>&, T*, \
                                        const std::vector<std::uint64_t>&, const resize_attributes&);    \
  template void resize_reference_kernel<T>(                                                              \
      resize_kernel_context&, const T*, const std::vector<std::uint64_t>&, const std::vector<float>&,    \
      const std::vector<std::int64_t>&, T*, const std::vector<std::uint64_t>&);                          \
  template void resize_cubic_kernel<T>(const resize_kernel_context&, const T*, T*);                      \
  template void resize_linear_window_kernel<T>(const resize_kernel_context&, const T*, T*);              \
  template void resize_linear_corner_kernel<T>(const resize_kernel_context&, const T*, T*);

INFERIUM_RESIZE_KERNEL_INSTANCE(std::int8_t)
INFERIUM_RESIZE_KERNEL_INSTANCE(std::uint8_t)
INFERIUM_RESIZE_KERNEL_INSTANCE(float)

}  // namespace inferium::ops
