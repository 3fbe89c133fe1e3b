/*
 * Reduces a dense tensor over a set of axes to sums, means, products, extremes and logical
 * results. The typed kernels turn the run-time element type into a template argument, then give an
 * initial value and a combining lambda to one shared routine, which fills the output and lets
 * reduction_walk feed it contiguous runs. Float sums take a compensated loop over the same walk
 * instead, while the mean and root-sum-square kernels rewrite in place the sums they first leave
 * in the output. The output must not overlap the data, since the loops use __restrict pointers.
 */
#include "inferium/ops/reference/reduction_kernels.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/reduction_walk.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
using max_min_types = core::element_code_list<C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>;

// Checks the axes first, because reduction_walk only asks whether each existing axis is listed and
// would pass over a larger number in silence. The combine step receives the running value first
// and the new element second.
template <typename T, typename Combine>
void reduce(const T* data, T* out, const core::static_shape& shape, const std::set<std::uint64_t>& axes,
            T initial, Combine combine) {
  for (std::uint64_t a : axes)
    INFERIUM_CHECK(a < shape.size(), "reduction axis ", a, " is outside rank ", shape.size());
  const reduction_walk walk(shape, axes);
  for (std::uint64_t i = 0; i < walk.out_count; ++i) out[i] = initial;
  walk.for_each_run(
      [&](std::uint64_t o, std::uint64_t i, std::uint64_t n) {
        // With the innermost axis kept, a run lines up with neighbouring output elements: shape
        // [2, 3] over axis 0 gives the runs (0, 0, 3) and (0, 3, 3), so both data rows combine
        // into out[0..2].
        T* __restrict dst = out + o;
        const T* __restrict src = data + i;
        for (std::uint64_t j = 0; j < n; ++j) dst[j] = combine(dst[j], src[j]);
      },
      [&](std::uint64_t o, std::uint64_t i, std::uint64_t n) {
        const T* src = data + i;
        // Starts from the stored value, not the initial one, because several runs can reach one
        // output element: shape [2, 3, 4] over axes 0 and 2 visits out[0] at data offsets 0 and
        // 12.
        T acc = out[o];
        for (std::uint64_t j = 0; j < n; ++j) acc = combine(acc, src[j]);
        out[o] = acc;
      });
}

using sum_types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
using abs_sum_types = core::element_code_list<C::f32, C::i32, C::i64>;

// Integer arithmetic that wraps on overflow instead of being undefined for signed types.
template <typename T>
T wrapping_add(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}
template <typename T>
T wrapping_multiply(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
  } else {
    return a * b;
  }
}
template <typename T>
T absolute(T x) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(x);
  } else {
    using U = std::make_unsigned_t<T>;
    // Negates in the unsigned type, where -2147483648 becomes 2147483648 and casts back to
    // -2147483648; a signed negation would overflow there.
    return x < 0 ? static_cast<T>(static_cast<U>(U{0} - static_cast<U>(x))) : x;
  }
}

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// One step of compensated summation: infinite or NaN terms, and sums already infinite or NaN, add
// plainly and leave the compensation as it is.
inline void compensated_add(float& s, float& c, float x) {
  // Written without branches, so that a loop over independent sums vectorises.
  constexpr float largest = std::numeric_limits<float>::max();
  // Negated comparisons make NaN, which fails every ordered comparison, count as plain along with
  // the infinities. With an infinite term, (t - s) - y would be infinity minus infinity, and the
  // NaN would reach later steps through c.
  const bool plain = !(std::fabs(x) <= largest) || !(std::fabs(s) <= largest);
  const float y = x - c;
  const float t = s + y;
  // Recovers what rounding lost in t, with its sign flipped. From s = 16777216 and c = 0, adding 1
  // leaves t at 16777216 and next_c at -1; the next 1 then gives y = 2 and t = 16777218, the exact
  // sum.
  const float next_c = (t - s) - y;
  s = plain ? s + x : t;
  c = plain ? c : next_c;
}

// Compensated summation of 32-bit floats, each output element accumulating its data elements in
// increasing data offset; the compensation terms take one float per output element.
void compensated_sum(const float* data, float* out, const core::static_shape& shape,
                     const std::set<std::uint64_t>& axes) {
  const reduction_walk walk(shape, axes);
  // Lives for the whole walk, since a later run may resume an output element; the reduced branch
  // therefore loads both s and c and writes both back.
  std::vector<float> compensation(walk.out_count, 0.0f);
  for (std::uint64_t o = 0; o < walk.out_count; ++o) out[o] = 0.0f;
  walk.for_each_run(
      [&](std::uint64_t o, std::uint64_t i, std::uint64_t n) {
        float* __restrict dst = out + o;
        float* __restrict comp = compensation.data() + o;
        const float* __restrict src = data + i;
        for (std::uint64_t j = 0; j < n; ++j) compensated_add(dst[j], comp[j], src[j]);
      },
      [&](std::uint64_t o, std::uint64_t i, std::uint64_t n) {
        const float* src = data + i;
        float s = out[o];
        float c = compensation[o];
        for (std::uint64_t j = 0; j < n; ++j) compensated_add(s, c, src[j]);
        out[o] = s;
        compensation[o] = c;
      });
}

// Repeats the check made in reduce for the float sum, which does not pass through it.
void checked_axes(const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  for (std::uint64_t a : axes)
    INFERIUM_CHECK(a < shape.size(), "reduction axis ", a, " is outside rank ", shape.size());
}

}  // namespace

bool reduce_sum_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<sum_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    if constexpr (std::is_same_v<T, float>) {
      checked_axes(shape, axes);
      compensated_sum(static_cast<const float*>(data), static_cast<float*>(output), shape, axes);
    } else {
      reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, T{0},
                [](T out, T x) { return wrapping_add(out, x); });
    }
  });
}

// Lets reduce_sum_kernel write the sums, then divides them in place. Its result needs no test, as
// both kernels dispatch over sum_types and this body runs only for a listed type.
bool reduce_mean_kernel(core::element_type type, const void* data, void* output,
                        const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<sum_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    reduce_sum_kernel(type, data, output, shape, axes);
    const std::uint64_t out_count = element_count(reduced_shape_without_axes(shape, axes));
    // A kept axis of length 0 leaves nothing to divide, and out_count is the divisor on the next
    // line.
    if (out_count == 0) return;
    // The group size is the same for every output element: shape [2, 3, 4] over axis 2 gives 24 /
    // 6 = 4.
    const std::uint64_t q = element_count(shape) / out_count;
    T* out = static_cast<T*>(output);
    if constexpr (std::is_floating_point_v<T>) {
      // A reduced axis of length 0 gives q = 0, so the float branch divides 0 by 0 and stores NaN.
      const T divisor = static_cast<T>(q);
      for (std::uint64_t o = 0; o < out_count; ++o) out[o] = out[o] / divisor;
    } else if constexpr (std::is_signed_v<T>) {
      // Divided in 64 bits, so that a group size beyond the type's range gives the right quotient
      // (0 for every sum the type can hold) instead of a truncated divisor.
      if (q == 0) return;
      if (q > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        for (std::uint64_t o = 0; o < out_count; ++o) out[o] = 0;
        return;
      }
      const auto divisor = static_cast<std::int64_t>(q);
      for (std::uint64_t o = 0; o < out_count; ++o) {
        out[o] = static_cast<T>(static_cast<std::int64_t>(out[o]) / divisor);
      }
    } else {
      if (q == 0) return;
      for (std::uint64_t o = 0; o < out_count; ++o)
        out[o] = static_cast<T>(static_cast<std::uint64_t>(out[o]) / q);
    }
  });
}

bool reduce_product_kernel(core::element_type type, const void* data, void* output,
                           const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<sum_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, T{1},
              [](T out, T x) { return wrapping_multiply(out, x); });
  });
}

bool reduce_abs_sum_kernel(core::element_type type, const void* data, void* output,
                           const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<abs_sum_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, T{0},
              [](T out, T x) { return wrapping_add(out, absolute(x)); });
  });
}

// Other types are turned away before the output is touched. The roots wait until the walk has
// ended, because a later run may still add squares to the same element.
bool reduce_root_sum_square_kernel(core::element_type type, const void* data, void* output,
                                   const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  if (type != core::element_type_f32) return false;
  float* out = static_cast<float*>(output);
  reduce<float>(static_cast<const float*>(data), out, shape, axes, 0.0f,
                [](float s, float x) { return s + x * x; });
  const std::uint64_t out_count = element_count(reduced_shape_without_axes(shape, axes));
  for (std::uint64_t o = 0; o < out_count; ++o) out[o] = std::sqrt(out[o]);
  return true;
}

// The starting 1 makes an empty group true. Each step returns 0 or 1, so bytes 7 and 2 give 1,
// where a bitwise and would give 2.
void reduce_logical_and_kernel(const std::uint8_t* data, std::uint8_t* output,
                               const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  reduce<std::uint8_t>(data, output, shape, axes, 1, [](std::uint8_t out, std::uint8_t x) -> std::uint8_t {
    return (out != 0 && x != 0) ? 1 : 0;
  });
}

// Axes at or beyond the rank match nothing here and have no effect. With every axis listed the
// result is the empty shape, which element_count counts as one element.
core::static_shape reduced_shape_without_axes(const core::static_shape& shape,
                                              const std::set<std::uint64_t>& axes) {
  core::static_shape out;
  for (std::size_t a = 0; a < shape.size(); ++a) {
    if (axes.count(a) == 0) out.push_back(shape[a]);
  }
  return out;
}

core::static_shape reduced_output_shape(const core::static_shape& shape, const std::set<std::uint64_t>& axes,
                                        bool keep) {
  if (!keep) return reduced_shape_without_axes(shape, axes);
  core::static_shape out = shape;
  for (std::uint64_t a : axes) {
    if (a < out.size()) out[a] = 1;
  }
  return out;
}

bool reduce_max_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<max_min_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    const T initial = std::numeric_limits<T>::lowest();
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, initial,
              [](T out, T x) { return x > out ? x : out; });
  });
}

bool reduce_min_kernel(core::element_type type, const void* data, void* output,
                       const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<max_min_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    // For integer types numeric_limits<T>::infinity() returns 0, which would hold the minimum of
    // positive values at 0, so those types start from max().
    const T initial = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                           : std::numeric_limits<T>::max();
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, initial,
              [](T out, T x) { return out > x ? x : out; });
  });
}

void reduce_logical_or_kernel(const std::uint8_t* data, std::uint8_t* output, const core::static_shape& shape,
                              const std::set<std::uint64_t>& axes) {
  reduce<std::uint8_t>(data, output, shape, axes, 0, [](std::uint8_t out, std::uint8_t x) -> std::uint8_t {
    return (out != 0 || x != 0) ? 1 : 0;
  });
}

}  // namespace inferium::ops
