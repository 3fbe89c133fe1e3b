/*
 * Finds the k preferred values on every line of a tensor along one axis, together with their
 * positions. The dispatcher validates the types and shapes and instantiates the typed kernel for
 * the matching data and index types. The kernel copies one line at a time into a work buffer of
 * value and position records, partitions it so that the selected records come first, optionally
 * sorts those, and writes them through the output strides. Carrying the position in the record
 * makes the order total, so ties have a definite winner.
 */
#include "inferium/ops/reference/k_selection_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/errors.hpp"

namespace inferium::ops {

namespace {

template <typename T>
struct selection_record {
  std::int64_t position;
  T value;
};

template <typename T>
bool is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(v);
  } else {
    (void)v;
    return false;
  }
}

// a before b under the selection: the preferred value first, NaN after every number, equal values
// (and two NaNs) by ascending position.
template <typename T>
struct selection_order {
  bool largest;
  bool operator()(const selection_record<T>& a, const selection_record<T>& b) const {
    const bool an = is_nan(a.value);
    const bool bn = is_nan(b.value);
    // When exactly one value is NaN, a comes first just if b is the NaN. For the line [NaN, 1,
    // NaN] the order of positions is therefore 1, 0, 2, whichever direction is selected.
    if (an || bn) return an == bn ? a.position < b.position : bn;
    if (a.value != b.value) return largest ? a.value > b.value : a.value < b.value;
    return a.position < b.position;
  }
};

template <typename T>
struct position_order {
  bool operator()(const selection_record<T>& a, const selection_record<T>& b) const {
    return a.position < b.position;
  }
};

template <typename T, typename I>
void k_selection_kernel(const T* data, I* indices, T* values, const shape_lengths& data_shape,
                        const shape_lengths& output_shape, std::uint64_t axis, bool largest,
                        k_selection_kernel_order order) {
  const std::uint64_t n = data_shape[axis];
  const std::uint64_t k = output_shape[axis];
  std::vector<std::uint64_t> in_strides(data_shape.size(), 1);
  std::vector<std::uint64_t> out_strides(data_shape.size(), 1);
  // Row-major strides, built from the last axis back. The two sets differ once the axis length
  // changes: data [2, 3, 4] gives 12, 4, 1, and an output [2, 2, 4] gives 8, 4, 1.
  for (std::size_t i = data_shape.size(); i-- > 1;) {
    in_strides[i - 1] = in_strides[i] * data_shape[i];
    out_strides[i - 1] = out_strides[i] * output_shape[i];
  }
  std::uint64_t lines = 1;
  for (std::size_t i = 0; i < data_shape.size(); ++i) {
    if (i != axis) lines *= data_shape[i];
  }
  // k = 0 must leave here, since the partition below addresses the record at k - 1.
  if (lines == 0 || k == 0) return;
  const selection_order<T> select{largest};
  // The buffer is reused for all lines; each pass refills its n records, so the order left by the
  // previous line does not matter.
  std::vector<selection_record<T>> work(n);
  std::vector<std::uint64_t> c(data_shape.size(), 0);
  for (std::uint64_t line = 0; line < lines; ++line) {
    std::uint64_t base_in = 0;
    std::uint64_t base_out = 0;
    // The coordinate on the axis stays 0, so the bases point at the first element of the line. For
    // data [2, 3, 4] along axis 1, coordinates (1, 0, 2) give base 14 and the line is read at 14,
    // 18 and 22.
    for (std::size_t i = 0; i < c.size(); ++i) {
      base_in += c[i] * in_strides[i];
      base_out += c[i] * out_strides[i];
    }
    for (std::uint64_t i = 0; i < n; ++i) {
      work[i] = {static_cast<std::int64_t>(i), data[base_in + i * in_strides[axis]]};
    }
    const auto first = work.begin();
    const auto kth = first + static_cast<std::ptrdiff_t>(k);
    // After this the first k records are the selected ones, in no particular order. With k = n the
    // whole line is selected already. For [3, 1, 3, 2], k = 2 and largest, the records at
    // positions 0 and 2 end up in front.
    if (k != n) std::nth_element(first, kth - 1, work.end(), select);
    if (order == k_selection_kernel_order::by_value) {
      std::sort(first, kth, select);
    } else if (order == k_selection_kernel_order::by_index) {
      // Only the selected records are sorted, so the position order changes their sequence but not
      // the choice.
      std::sort(first, kth, position_order<T>{});
    }
    for (std::uint64_t j = 0; j < k; ++j) {
      values[base_out + j * out_strides[axis]] = work[j].value;
      indices[base_out + j * out_strides[axis]] = static_cast<I>(work[j].position);
    }
    // Next line: the coordinate odometer skips the axis.
    for (std::size_t i = c.size(); i-- > 0;) {
      if (i == axis) continue;
      // Stopping at the first coordinate that does not overflow advances to the next line; one
      // that reaches its length returns to 0 and carries into the axis before it.
      if (++c[i] < data_shape[i]) break;
      c[i] = 0;
    }
  }
}

}  // namespace

bool k_selection_dispatch_by_type(core::element_type data_type, core::element_type index_type,
                                  const void* data, void* values, void* indices,
                                  const shape_lengths& data_shape, const shape_lengths& output_shape,
                                  std::uint64_t axis, bool largest, k_selection_kernel_order order) {
  using C = core::element_code;
  if (index_type.id() != C::i32 && index_type.id() != C::i64) return false;
  // This check comes first because the checks that follow index both shapes by position and by
  // axis.
  INFERIUM_CHECK(axis < data_shape.size() && output_shape.size() == data_shape.size(),
                 "A k-selection along axis ", axis, " needs data and output of one rank above it");
  for (std::size_t i = 0; i < data_shape.size(); ++i) {
    INFERIUM_CHECK(i == axis || data_shape[i] == output_shape[i],
                   "The k-selection output differs from the data on axis ", i);
  }
  // A larger k would put the end of the selected range past the work buffer.
  INFERIUM_CHECK(output_shape[axis] <= data_shape[axis], "A k-selection of ", output_shape[axis],
                 " elements from lines of ", data_shape[axis]);
  using types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;
  return core::dispatch_element_type<types>(data_type, [&]<core::element_code Code>() {
    using T = core::element_type_t<Code>;
    if (index_type.id() == C::i32) {
      k_selection_kernel(static_cast<const T*>(data), static_cast<std::int32_t*>(indices),
                         static_cast<T*>(values), data_shape, output_shape, axis, largest, order);
    } else {
      k_selection_kernel(static_cast<const T*>(data), static_cast<std::int64_t*>(indices),
                         static_cast<T*>(values), data_shape, output_shape, axis, largest, order);
    }
  });
}

}  // namespace inferium::ops
