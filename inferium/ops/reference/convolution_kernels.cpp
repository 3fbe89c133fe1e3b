/*
 * Computes grouped convolutions and their transposed form over any number of spatial axes,
 * directly from the definition. Both kernels validate the geometry first, because the rank
 * subtraction, the group divisions and the pointer arithmetic depend on it. Both then visit the
 * output in row-major order and gather every contribution to one element before storing it, so no
 * output element is read or needs clearing beforehand. They differ in how an output and a filter
 * coordinate lead to an input position, and in the filter's channel layout.
 */
#include "inferium/ops/reference/convolution_kernels.hpp"

#include <type_traits>

#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

constexpr const char* rank_text = "Convolution shapes must have equal ranks of at least 3; data ";
constexpr const char* filter_text = ", filter ";
constexpr const char* output_text = ", output ";
constexpr const char* lists_text =
    "Convolution steps, dilations and begin paddings need one entry per spatial axis";
constexpr const char* zero_text = "Convolution steps and dilations must be positive";
constexpr const char* groups_text = "Convolution channels do not split into the groups: data ";
constexpr const char* batch_text = "Convolution data and output batch sizes differ: data ";

// Sums of integers are kept modulo 2^64, where they cannot overflow, and wrapped on the store.
template <typename T>
using accumulator_t = std::conditional_t<std::is_floating_point_v<T>, T, std::uint64_t>;

// Signed values are extended to 64 bits before the unsigned multiplication, so the low bits stay
// right: -2 * 3 becomes 2^64 - 6, which narrows back to -6. Floating-point types multiply and
// accumulate in T itself.
template <typename T>
accumulator_t<T> product(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a * b;
  } else {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(a)) *
           static_cast<std::uint64_t>(static_cast<std::int64_t>(b));
  }
}

// The product of the lengths from axis `from` on. One zero length makes it 0, and no remaining
// axes give 1.
std::uint64_t product_of(const core::static_shape& s, std::size_t from) {
  std::uint64_t p = 1;
  for (std::size_t i = from; i < s.size(); ++i) p *= s[i];
  return p;
}

// Steps one coordinate of `lengths` in row-major order; false after the last one.
bool advance(std::vector<std::uint64_t>& c, const core::static_shape& lengths, std::size_t from) {
  // The last axis moves fastest and carries to the left: with spatial lengths {2, 3}, {0, 2} is
  // followed by {1, 0}. After the last coordinate all entries are back at 0. The kernels ignore
  // the result and end their loops by a linear count that moves in step with the coordinate.
  for (std::size_t i = c.size(); i-- > 0;) {
    if (++c[i] < lengths[from + i]) return true;
    c[i] = 0;
  }
  return false;
}

// The number of spatial axes and the elements per channel of output, data and filter; the sizes
// serve as channel strides in the pointer arithmetic.
struct spatial_walk {
  std::size_t rank;
  std::uint64_t out_size;
  std::uint64_t in_size;
  std::uint64_t window_size;
};

// Needs a checked geometry: with a rank below 2 the unsigned subtraction would wrap.
spatial_walk walk_of(const convolution_geometry& g) {
  return {g.data_shape.size() - 2, product_of(g.output_shape, 2), product_of(g.data_shape, 2),
          product_of(g.filter_shape, 2)};
}

}  // namespace

// Spatial output lengths are not compared with steps and paddings; the kernels compute whatever
// output extent is given and skip positions outside the data.
void convolution_geometry_check(const convolution_geometry& g, bool transposed) {
  const std::size_t r = g.data_shape.size();
  INFERIUM_CHECK(r >= 3 && g.filter_shape.size() == r && g.output_shape.size() == r, rank_text,
                 core::partial_shape_from_static_shape(g.data_shape), filter_text,
                 core::partial_shape_from_static_shape(g.filter_shape), output_text,
                 core::partial_shape_from_static_shape(g.output_shape));
  const std::size_t n = r - 2;
  INFERIUM_CHECK(g.strides.size() == n && g.dilations.size() == n && g.padding_begin.size() == n, lists_text);
  // The transposed kernel divides by the steps, so a zero must not get past this point.
  for (std::size_t i = 0; i < n; ++i) INFERIUM_CHECK(g.strides[i] != 0 && g.dilations[i] != 0, zero_text);
  INFERIUM_CHECK(g.data_shape[0] == g.output_shape[0], batch_text,
                 core::partial_shape_from_static_shape(g.data_shape), output_text,
                 core::partial_shape_from_static_shape(g.output_shape));
  const std::uint64_t G = g.groups;
  const std::uint64_t c_in = g.data_shape[1];
  const std::uint64_t c_out = g.output_shape[1];
  // The zero test must stay first, as it shields the remainders from a division by zero.
  bool ok = G != 0 && c_in % G == 0 && c_out % G == 0;
  // The filter's leading axes swap roles between the two forms. With 4 data channels, 6 output
  // channels and 2 groups, the forward filter starts with {6, 2} and the transposed one with {4,
  // 3}.
  if (ok && !transposed) ok = g.filter_shape[0] == c_out && g.filter_shape[1] == c_in / G;
  if (ok && transposed) ok = g.filter_shape[0] == c_in && g.filter_shape[1] == c_out / G;
  INFERIUM_CHECK(ok, groups_text, core::partial_shape_from_static_shape(g.data_shape), filter_text,
                 core::partial_shape_from_static_shape(g.filter_shape), output_text,
                 core::partial_shape_from_static_shape(g.output_shape));
}

template <typename T>
void convolution_forward(const T* data, const T* filter, T* output, const convolution_geometry& g) {
  convolution_geometry_check(g, false);
  const spatial_walk w = walk_of(g);
  const std::uint64_t batch = g.data_shape[0];
  const std::uint64_t c_out = g.output_shape[1];
  const std::uint64_t c_group_in = g.data_shape[1] / g.groups;
  const std::uint64_t c_group_out = c_out / g.groups;
  // Beyond this point there is at least one output channel, and since the groups divide the
  // channel count, c_group_out is at least 1 and can be divided by.
  if (product_of(g.output_shape, 0) == 0) return;
  std::vector<std::uint64_t> o(w.rank, 0), k(w.rank, 0);
  std::vector<__int128> origin(w.rank);
  for (std::uint64_t n = 0; n < batch; ++n) {
    for (std::uint64_t co = 0; co < c_out; ++co) {
      // Output channels of a group are contiguous: with 4 channels in 2 groups, channel 3 belongs
      // to group 1 and reads only that group's input channels.
      const std::uint64_t group = co / c_group_out;
      std::fill(o.begin(), o.end(), 0);
      for (std::uint64_t op = 0; op < w.out_size; ++op, advance(o, g.output_shape, 2)) {
        // The input position of the window's first element, which may lie in the padding. Signed
        // 128-bit arithmetic keeps it negative there instead of wrapping: o = 0 with padding 1
        // gives -1.
        for (std::size_t a = 0; a < w.rank; ++a)
          origin[a] = static_cast<__int128>(o[a]) * g.strides[a] - g.padding_begin[a];
        accumulator_t<T> sum{};
        for (std::uint64_t ci = 0; ci < c_group_in; ++ci) {
          const T* x = data + (n * g.data_shape[1] + group * c_group_in + ci) * w.in_size;
          const T* f = filter + (co * c_group_in + ci) * w.window_size;
          std::fill(k.begin(), k.end(), 0);
          for (std::uint64_t kp = 0; kp < w.window_size; ++kp, advance(k, g.filter_shape, 2)) {
            std::uint64_t offset = 0;
            bool inside = true;
            for (std::size_t a = 0; a < w.rank && inside; ++a) {
              // With origin -1 and dilation 2, k = 0 lands on -1 and is skipped, k = 1 lands on 1
              // and is read. Skipped positions add nothing, so padding acts as zeros.
              const __int128 at = origin[a] + static_cast<__int128>(k[a]) * g.dilations[a];
              inside = at >= 0 && at < static_cast<__int128>(g.data_shape[2 + a]);
              // Builds the row-major offset axis by axis. The loop stops at the first axis outside
              // the data, and the partial offset is then not used.
              offset = offset * g.data_shape[2 + a] + static_cast<std::uint64_t>(inside ? at : 0);
            }
            if (inside) sum += product(x[offset], f[kp]);
          }
        }
        // Integer sums keep the low bits of T: an int8 total of 200 is stored as -56.
        output[(n * c_out + co) * w.out_size + op] = static_cast<T>(sum);
      }
    }
  }
}

template <typename T>
void convolution_transposed(const T* data, const T* filter, T* output, const convolution_geometry& g) {
  convolution_geometry_check(g, true);
  const spatial_walk w = walk_of(g);
  const std::uint64_t batch = g.data_shape[0];
  const std::uint64_t c_out = g.output_shape[1];
  const std::uint64_t c_group_in = g.data_shape[1] / g.groups;
  const std::uint64_t c_group_out = c_out / g.groups;
  if (product_of(g.output_shape, 0) == 0) return;
  std::vector<std::uint64_t> o(w.rank, 0), k(w.rank, 0);
  std::vector<__int128> shifted(w.rank);
  for (std::uint64_t n = 0; n < batch; ++n) {
    for (std::uint64_t co = 0; co < c_out; ++co) {
      const std::uint64_t group = co / c_group_out;
      // The filter's second axis counts output channels within the group, so the group's start has
      // to be taken off.
      const std::uint64_t co_in_group = co % c_group_out;
      std::fill(o.begin(), o.end(), 0);
      for (std::uint64_t op = 0; op < w.out_size; ++op, advance(o, g.output_shape, 2)) {
        for (std::size_t a = 0; a < w.rank; ++a)
          shifted[a] = static_cast<__int128>(o[a]) + g.padding_begin[a];
        accumulator_t<T> sum{};
        for (std::uint64_t ci = 0; ci < c_group_in; ++ci) {
          const std::uint64_t channel = group * c_group_in + ci;
          const T* x = data + (n * g.data_shape[1] + channel) * w.in_size;
          // The filter is indexed by the absolute input channel first, the reverse of the forward
          // layout.
          const T* f = filter + (channel * c_group_out + co_in_group) * w.window_size;
          std::fill(k.begin(), k.end(), 0);
          for (std::uint64_t kp = 0; kp < w.window_size; ++kp, advance(k, g.filter_shape, 2)) {
            // Input position i with i * stride = o + pad - k * dilation.
            std::uint64_t offset = 0;
            bool inside = true;
            for (std::size_t a = 0; a < w.rank && inside; ++a) {
              // With step 2, padding 1, dilation 1 and o = 2 the shifted position is 3: k = 1
              // leaves 2 and reads input 1, k = 3 leaves 0 and reads input 0, while k = 0 and k =
              // 2 leave odd values that no input reaches.
              const __int128 scaled = shifted[a] - static_cast<__int128>(k[a]) * g.dilations[a];
              const __int128 s = g.strides[a];
              // The sign test cannot be dropped, since -2 % 2 is also 0 and the quotient -1 would
              // pass the upper bound.
              inside =
                  scaled >= 0 && scaled % s == 0 && scaled / s < static_cast<__int128>(g.data_shape[2 + a]);
              offset = offset * g.data_shape[2 + a] + static_cast<std::uint64_t>(inside ? scaled / s : 0);
            }
            if (inside) sum += product(x[offset], f[kp]);
          }
        }
        output[(n * c_out + co) * w.out_size + op] = static_cast<T>(sum);
      }
    }
  }
}

// The template bodies live in this source file, so other sources can link only against the element
// types listed here; a further type needs its own line.
#define INFERIUM_CONVOLUTION_INSTANCES(T)                                            \
  template void convolution_forward<T>(const T* data, const T* filter, T* output,    \
                                       const convolution_geometry& g);               \
  template void convolution_transposed<T>(const T* data, const T* filter, T* output, \
                                          const convolution_geometry& g);
INFERIUM_CONVOLUTION_INSTANCES(float)
INFERIUM_CONVOLUTION_INSTANCES(double)
INFERIUM_CONVOLUTION_INSTANCES(std::int8_t)
INFERIUM_CONVOLUTION_INSTANCES(std::int32_t)
INFERIUM_CONVOLUTION_INSTANCES(std::int64_t)
INFERIUM_CONVOLUTION_INSTANCES(std::uint8_t)
#undef INFERIUM_CONVOLUTION_INSTANCES

}  // namespace inferium::ops
