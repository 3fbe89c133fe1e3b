#include "inferium/ops/reference/reduction_kernels.hpp"

#include <limits>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
using max_min_types = core::element_code_list<C::f32, C::i8, C::i32, C::i64, C::u8, C::u32, C::u64>;

template <typename T, typename Combine>
void reduce(const T* data, T* out, const core::static_shape& shape, const std::set<std::uint64_t>& axes, T initial,
            Combine combine) {
  for (std::uint64_t a : axes) INFERIUM_CHECK(a < shape.size(), "reduction axis ", a, " is outside rank ", shape.size());
  const core::static_shape kept = reduced_shape_without_axes(shape, axes);
  std::uint64_t out_count = 1;
  for (std::uint64_t n : kept) out_count *= n;
  for (std::uint64_t i = 0; i < out_count; ++i) out[i] = initial;
  std::uint64_t total = 1;
  for (std::uint64_t n : shape) total *= n;
  if (total == 0) return;
  // Output stride of every data axis: 0 on reduced axes, the row-major stride of the kept shape
  // elsewhere.
  const std::size_t rank = shape.size();
  std::vector<std::uint64_t> out_stride(rank, 0);
  std::uint64_t stride = 1;
  for (std::size_t a = rank; a-- > 0;) {
    if (axes.count(a) != 0) continue;
    out_stride[a] = stride;
    stride *= shape[a];
  }
  std::vector<std::uint64_t> coord(rank, 0);
  std::uint64_t o = 0;
  for (std::uint64_t i = 0; i < total; ++i) {
    out[o] = combine(out[o], data[i]);
    for (std::size_t a = rank; a-- > 0;) {
      o += out_stride[a];
      if (++coord[a] < shape[a]) break;
      o -= out_stride[a] * coord[a];
      coord[a] = 0;
    }
  }
}

}  // namespace

core::static_shape reduced_shape_without_axes(const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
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

bool reduce_max_kernel(core::element_type type, const void* data, void* output, const core::static_shape& shape,
                       const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<max_min_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    const T initial = std::numeric_limits<T>::lowest();
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, initial,
              [](T out, T x) { return x > out ? x : out; });
  });
}

bool reduce_min_kernel(core::element_type type, const void* data, void* output, const core::static_shape& shape,
                       const std::set<std::uint64_t>& axes) {
  return core::dispatch_element_type<max_min_types>(type, [&]<C Code>() {
    using T = core::element_type_t<Code>;
    const T initial = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                           : std::numeric_limits<T>::max();
    reduce<T>(static_cast<const T*>(data), static_cast<T*>(output), shape, axes, initial,
              [](T out, T x) { return out > x ? x : out; });
  });
}

void reduce_logical_or_kernel(const std::uint8_t* data, std::uint8_t* output, const core::static_shape& shape,
                              const std::set<std::uint64_t>& axes) {
  reduce<std::uint8_t>(data, output, shape, axes, 0,
                       [](std::uint8_t out, std::uint8_t x) -> std::uint8_t { return (out != 0 || x != 0) ? 1 : 0; });
}

}  // namespace inferium::ops
