#include "inferium/ops/reference/range_quantize_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

constexpr const char* levels_message = "Range quantization needs at least 2 levels, not ";
constexpr const char* bound_rank_message =
    "A range bound of higher rank than the data cannot broadcast into it: rank ";
constexpr const char* bound_length_message = "A range bound does not broadcast into the data: length ";

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// v truncated toward zero and wrapped into T's width (the low bits of the whole number, as the
// integer arithmetic before it wraps); NaN and infinities give 0.
template <typename T>
T wrap_from(double v) {
  using U = std::make_unsigned_t<T>;
  if (!std::isfinite(v)) return 0;
  // fmod is exact, so `low` is the whole number modulo 2^bits with the sign of v, below 2^bits in
  // magnitude and therefore convertible to U.
  const double modulus = std::ldexp(1.0, std::numeric_limits<U>::digits);
  const double low = std::fmod(std::trunc(v), modulus);
  const U bits = low >= 0 ? static_cast<U>(low) : static_cast<U>(U{0} - static_cast<U>(-low));
  return static_cast<T>(bits);
}

// Offset of output element `index` in a tensor with the given strides.
std::uint64_t offset_of(std::uint64_t index, const std::vector<std::uint64_t>& output_strides,
                        const std::vector<std::uint64_t>& strides) {
  std::uint64_t offset = 0;
  for (std::size_t k = 0; k < output_strides.size(); ++k) {
    const std::uint64_t q = index / output_strides[k];
    index %= output_strides[k];
    offset += q * strides[k];
  }
  return offset;
}

// L = levels - 1 in the type the formula scales with: f32 for f32 data (the count minus one as an
// unsigned 64-bit number, converted), the data's own type for integers, from the low bits of the
// level count for 32-bit types, wrapping.
template <typename T>
using level_scale = std::conditional_t<std::is_floating_point_v<T>, float, T>;

template <typename T>
level_scale<T> level_scale_of(std::int64_t levels) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<float>(static_cast<std::uint64_t>(levels) - 1);
  } else {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<std::uint64_t>(levels)) - U{1});
  }
}

template <typename T>
T quantize(T x, T il, T ih, T ol, T oh, level_scale<T> l) {
  const T lo = std::min(il, ih);
  const T hi = std::max(il, ih);
  if (x <= lo) return ol;
  if (x > hi) return oh;
  if constexpr (std::is_floating_point_v<T>) {
    return std::nearbyint((x - il) / (ih - il) * l) / l * (oh - ol) + ol;
  } else {
    // Integer data computes in its own width, wrapping: the ratio is a truncating division (0 for
    // every x strictly inside the range, 1 at the upper input bound), the level is that ratio
    // times L, and only the scaling of the level onto the output range runs in double.
    using U = std::make_unsigned_t<T>;
    auto minus = [](T a, T b) { return static_cast<T>(static_cast<U>(a) - static_cast<U>(b)); };
    const T numerator = minus(x, il), denominator = minus(ih, il);
    // x lies in (lo, hi], so il != ih and the denominator is not 0. The one quotient that does not
    // fit, the lowest value over -1, wraps to itself.
    T ratio;
    if constexpr (std::is_signed_v<T>) {
      ratio = denominator == T{-1} ? minus(T{0}, numerator) : static_cast<T>(numerator / denominator);
    } else {
      ratio = static_cast<T>(numerator / denominator);
    }
    const T level = static_cast<T>(static_cast<U>(ratio) * static_cast<U>(l));
    const double scaled = std::nearbyint(static_cast<double>(level)) / static_cast<double>(l) *
                              static_cast<double>(minus(oh, ol)) +
                          static_cast<double>(ol);
    return wrap_from<T>(scaled);
  }
}

}  // namespace

template <typename T>
T range_quantize_value(T x, T il, T ih, T ol, T oh, std::int64_t levels) {
  return quantize(x, il, ih, ol, oh, level_scale_of<T>(levels));
}

std::vector<std::uint64_t> broadcast_input_strides(const core::static_shape& input,
                                                   const core::static_shape& data) {
  INFERIUM_CHECK(input.size() <= data.size(), bound_rank_message, input.size(), " against ", data.size());
  std::vector<std::uint64_t> strides(data.size(), 0);
  std::uint64_t product = 1;
  const std::size_t shift = data.size() - input.size();
  for (std::size_t k = input.size(); k-- > 0;) {
    if (input[k] == data[k + shift]) {
      strides[k + shift] = product;
      product *= input[k];
    }
  }
  return strides;
}

broadcast_block broadcast_block_size(const core::static_shape& input, const core::static_shape& data,
                                     std::uint64_t cap) {
  INFERIUM_CHECK(input.size() <= data.size(), bound_rank_message, input.size(), " against ", data.size());
  if (input.empty()) return {std::min<std::uint64_t>(element_count(data), cap), 1};
  const std::uint64_t last = input.back();
  auto same_kind = [last](std::uint64_t d) { return last == 1 ? d <= 1 : (last == 0 ? true : d != 1); };
  std::size_t first = input.size();
  while (first > 0 && same_kind(input[first - 1])) --first;
  if (first == 0) {
    const std::uint64_t count = element_count(input);
    return {last == 1 ? cap : std::min(count, cap), count};
  }
  std::uint64_t run = 1, data_product = 1;
  const std::size_t shift = data.size() - input.size();
  for (std::size_t k = first; k < input.size(); ++k) {
    run *= input[k];
    data_product *= data[k + shift];
  }
  return {std::min(data_product, cap), run};
}

range_quantize_plan_result range_quantize_plan(const core::static_shape& data,
                                               const core::static_shape* const bounds[4]) {
  bool scalar = true;
  for (int i = 0; i < 4; ++i) scalar = scalar && element_count(*bounds[i]) == 1;
  if (scalar) return {range_quantize_loop::scalar_bounds, element_count(data)};
  std::uint64_t cap = element_count(data);
  std::uint64_t runs[4];
  for (int i = 0; i < 4; ++i) {
    const broadcast_block b = broadcast_block_size(*bounds[i], data, cap);
    cap = b.block;
    runs[i] = b.run;
  }
  auto above = [](std::uint64_t r) { return r > 1; };
  auto one = [](std::uint64_t r) { return r == 1; };
  range_quantize_loop loop = range_quantize_loop::per_element;
  if (above(runs[0]) && above(runs[1]) && above(runs[2]) && above(runs[3])) {
    loop = range_quantize_loop::all_advance;
  } else if (above(runs[0]) && above(runs[1]) && one(runs[2]) && one(runs[3])) {
    loop = range_quantize_loop::input_advance;
  } else if (one(runs[0]) && one(runs[1]) && above(runs[2]) && above(runs[3])) {
    loop = range_quantize_loop::output_advance;
  } else if (one(runs[0]) && one(runs[1]) && one(runs[2]) && one(runs[3])) {
    loop = range_quantize_loop::all_fixed;
  }
  return {loop, cap};
}

template <typename T>
void range_quantize_kernel(const T* data, const T* const bounds[4], T* out,
                           const core::static_shape& data_shape,
                           const core::static_shape* const bound_shapes[4], std::int64_t levels) {
  INFERIUM_CHECK(levels >= 2, levels_message, levels);
  // Every bound must broadcast into the data, or its offsets would leave its buffer.
  for (int i = 0; i < 4; ++i) {
    const core::static_shape& s = *bound_shapes[i];
    INFERIUM_CHECK(s.size() <= data_shape.size(), bound_rank_message, s.size(), " against ",
                   data_shape.size());
    const std::size_t shift = data_shape.size() - s.size();
    for (std::size_t k = 0; k < s.size(); ++k) {
      INFERIUM_CHECK(s[k] == 1 || s[k] == data_shape[k + shift], bound_length_message, s[k], " against ",
                     data_shape[k + shift], " on axis ", k + shift);
    }
  }
  const std::uint64_t n = element_count(data_shape);
  if (n == 0) return;
  const level_scale<T> l = level_scale_of<T>(levels);
  const range_quantize_plan_result plan = range_quantize_plan(data_shape, bound_shapes);
  if (plan.loop == range_quantize_loop::scalar_bounds) {
    const T il = bounds[0][0], ih = bounds[1][0], ol = bounds[2][0], oh = bounds[3][0];
    for (std::uint64_t i = 0; i < n; ++i) out[i] = quantize(data[i], il, ih, ol, oh, l);
    return;
  }
  const std::vector<std::uint64_t> output_strides = broadcast_input_strides(data_shape, data_shape);
  std::vector<std::uint64_t> strides[4];
  for (int i = 0; i < 4; ++i) strides[i] = broadcast_input_strides(*bound_shapes[i], data_shape);
  if (plan.loop == range_quantize_loop::per_element) {
    for (std::uint64_t i = 0; i < n; ++i) {
      out[i] = quantize(data[i], bounds[0][offset_of(i, output_strides, strides[0])],
                        bounds[1][offset_of(i, output_strides, strides[1])],
                        bounds[2][offset_of(i, output_strides, strides[2])],
                        bounds[3][offset_of(i, output_strides, strides[3])], l);
    }
    return;
  }
  const bool input_moves =
      plan.loop == range_quantize_loop::all_advance || plan.loop == range_quantize_loop::input_advance;
  const bool output_moves =
      plan.loop == range_quantize_loop::all_advance || plan.loop == range_quantize_loop::output_advance;
  const std::uint64_t b = plan.block;
  for (std::uint64_t start = 0; start < n; start += b) {
    const T* p[4];
    for (int i = 0; i < 4; ++i) p[i] = bounds[i] + offset_of(start, output_strides, strides[i]);
    const std::uint64_t end = std::min(n, start + b);
    if (input_moves && output_moves) {
      for (std::uint64_t i = start, j = 0; i < end; ++i, ++j)
        out[i] = quantize(data[i], p[0][j], p[1][j], p[2][j], p[3][j], l);
    } else if (input_moves) {
      const T ol = *p[2], oh = *p[3];
      for (std::uint64_t i = start, j = 0; i < end; ++i, ++j)
        out[i] = quantize(data[i], p[0][j], p[1][j], ol, oh, l);
    } else if (output_moves) {
      const T il = *p[0], ih = *p[1];
      for (std::uint64_t i = start, j = 0; i < end; ++i, ++j)
        out[i] = quantize(data[i], il, ih, p[2][j], p[3][j], l);
    } else {
      const T il = *p[0], ih = *p[1], ol = *p[2], oh = *p[3];
      for (std::uint64_t i = start; i < end; ++i) out[i] = quantize(data[i], il, ih, ol, oh, l);
    }
  }
}

#define INFERIUM_RANGE_QUANTIZE_TYPE(T)                                                              \
  template T range_quantize_value<T>(T, T, T, T, T, std::int64_t);                                   \
  template void range_quantize_kernel<T>(const T*, const T* const[4], T*, const core::static_shape&, \
                                         const core::static_shape* const[4], std::int64_t);
INFERIUM_RANGE_QUANTIZE_TYPE(float)
INFERIUM_RANGE_QUANTIZE_TYPE(std::int32_t)
INFERIUM_RANGE_QUANTIZE_TYPE(std::int64_t)
INFERIUM_RANGE_QUANTIZE_TYPE(std::uint32_t)
INFERIUM_RANGE_QUANTIZE_TYPE(std::uint64_t)
#undef INFERIUM_RANGE_QUANTIZE_TYPE

}  // namespace inferium::ops
