/*
 * Overwrites or combines slices of a copied tensor with consecutive slices of an updates tensor,
 * each placed by a tuple of indices. The dispatch function picks the element types at run time and
 * checks shapes, counts and index components before the kernel writes to the output. The kernel
 * then copies the data across, turns each tuple into a flat offset through the row-major strides,
 * and applies either a plain copy or a combining function. Tuples are handled serially in index
 * order, so repeated tuples act on the result of the earlier ones.
 */
#include "inferium/ops/reference/tuple_scatter_kernels.hpp"

#include <cstring>
#include <type_traits>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

constexpr const char* indices_rank_message = "The scatter indices must have rank 1 or more";
constexpr const char* tuple_length_message = "The scatter index tuples are longer than the data's rank: ";
constexpr const char* updates_count_message =
    "The scatter updates hold fewer elements than the tuples' slices: ";
constexpr const char* component_message = "A scatter index component lies outside its axis: ";
constexpr const char* slice_end_message = "A scatter slice ends beyond the data: ";
constexpr const char* size_message = "The scatter tensors do not hold their shapes";

using reduction = tuple_scatter_reduction;

// The first argument is the current output value and the second the update, an order that matters
// for subtraction, minimum and maximum. A null pointer of this type means a plain copy.
template <typename T>
using combine_function = T (*)(T, T);

// Integer arithmetic wraps around: it runs in the unsigned type of the same width (the types here
// are 32 or 64 bits wide, so no promotion to int interferes).
template <typename T>
T element_add(T a, T b) {
  // The branch must be resolved at compile time, because std::make_unsigned_t cannot be
  // instantiated for a floating-point type.
  if constexpr (std::is_floating_point_v<T>)
    return a + b;
  else
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(a) + static_cast<std::make_unsigned_t<T>>(b));
}
template <typename T>
T element_subtract(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a - b;
  else
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(a) - static_cast<std::make_unsigned_t<T>>(b));
}
template <typename T>
T element_multiply(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a * b;
  else
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(a) * static_cast<std::make_unsigned_t<T>>(b));
}
// The update when it is smaller (larger), else the current value: a NaN update leaves the current
// value, a NaN current value stays.
template <typename T>
T element_minimum(T current, T update) {
  // Equal values keep the current one, so an update of -0.0 does not replace 0.0.
  return update < current ? update : current;
}
template <typename T>
T element_maximum(T current, T update) {
  return update > current ? update : current;
}

std::uint8_t boolean_or(std::uint8_t a, std::uint8_t b) { return (a != 0 || b != 0) ? 1 : 0; }
std::uint8_t boolean_and(std::uint8_t a, std::uint8_t b) { return (a != 0 && b != 0) ? 1 : 0; }
std::uint8_t boolean_xor(std::uint8_t a, std::uint8_t b) { return ((a != 0) != (b != 0)) ? 1 : 0; }

// The combining function of a reduction for a number type; none (plain copy) for `none` and for
// values outside the table.
template <typename T>
combine_function<T> tuple_scatter_reduction_function(reduction r) {
  switch (r) {
    case reduction::sum:
      return &element_add<T>;
    case reduction::subtract:
      return &element_subtract<T>;
    case reduction::product:
      return &element_multiply<T>;
    case reduction::minimum:
      return &element_minimum<T>;
    case reduction::maximum:
      return &element_maximum<T>;
    default:
      return nullptr;
  }
}

// Booleans get their own table on bytes: a sum saturates to "or", a product is "and", and minimum
// and maximum coincide with these two. The combined result is 0 or 1 even when an input byte holds
// another nonzero value, whereas the plain copy keeps the byte as it is.
combine_function<std::uint8_t> boolean_reduction_function(reduction r) {
  switch (r) {
    case reduction::sum:
    case reduction::maximum:
      return &boolean_or;
    case reduction::subtract:
      return &boolean_xor;
    case reduction::product:
    case reduction::minimum:
      return &boolean_and;
    default:
      return nullptr;
  }
}

template <core::element_code D, typename I>
void tuple_scatter_kernel(const void* data, const I* indices, const void* updates, void* output,
                          const core::static_shape& data_shape, const core::static_shape& indices_shape,
                          reduction r) {
  using T = core::element_type_t<D>;
  // The last indices axis is the tuple length k, which addresses the first k data axes; the
  // remaining axes form a slice of m contiguous elements. With k equal to the rank, m is 1 and
  // single elements are scattered; with k = 0 each tuple addresses the whole tensor.
  const std::uint64_t k = indices_shape.back();
  std::uint64_t m = 1;
  for (std::size_t j = k; j < data_shape.size(); ++j) m *= data_shape[j];
  const std::uint64_t data_count = shape_element_count(data_shape);
  // This has to precede the scatter loop: elements no tuple reaches keep their data value, and the
  // reductions read their current value from the output.
  if (data_count != 0) std::memcpy(output, data, data_count * sizeof(T));
  const std::vector<std::uint64_t> strides = shape_strides(data_shape);
  combine_function<T> f = nullptr;
  if constexpr (D == core::element_code::boolean)
    f = boolean_reduction_function(r);
  else
    f = tuple_scatter_reduction_function<T>(r);
  std::uint64_t n = 1;
  for (std::size_t j = 0; j + 1 < indices_shape.size(); ++j) n *= indices_shape[j];
  const auto* source = static_cast<const T*>(updates);
  auto* target = static_cast<T*>(output);
  std::uint64_t cursor = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // For data of shape {4, 3, 2} the strides are {6, 2, 1}. The tuple (-1, 1) becomes (3, 1), so
    // o = 3 * 6 + 1 * 2 = 20, and with m = 2 the slice covers elements 20 and 21 of 24.
    std::uint64_t o = 0;
    for (std::uint64_t j = 0; j < k; ++j) {
      std::int64_t v = static_cast<std::int64_t>(indices[i * k + j]);
      if (v < 0) v += static_cast<std::int64_t>(data_shape[j]);
      o += static_cast<std::uint64_t>(v) * strides[j];
    }
    INFERIUM_CHECK(o + m <= data_count, slice_end_message, o, " + ", m, " > ", data_count);
    if (f == nullptr) {
      // With a plain copy the last of several equal tuples wins, while the reductions below
      // accumulate over all of them.
      if (m != 0) std::memcpy(target + o, source + cursor, m * sizeof(T));
    } else {
      for (std::uint64_t e = 0; e < m; ++e) target[o + e] = f(target[o + e], source[cursor + e]);
    }
    cursor += m;
  }
}

// Every component of every tuple inside its axis.
template <typename I>
void check_tuple_components(const I* indices, std::uint64_t n, std::uint64_t k,
                            const core::static_shape& data_shape) {
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < k; ++j) {
      const auto v = static_cast<std::int64_t>(indices[i * k + j]);
      const auto d = static_cast<std::int64_t>(data_shape[j]);
      // Negative components count from the end of the axis, so length 4 admits -4 to 3. The length
      // is made signed first, since an unsigned comparison would turn a negative component into a
      // huge value. An axis of length 0 admits nothing.
      INFERIUM_CHECK(v >= -d && v < d, component_message, v, " on axis ", j, " of length ", d);
    }
  }
}

}  // namespace

std::vector<std::uint64_t> shape_strides(const core::static_shape& shape) {
  std::vector<std::uint64_t> strides(shape.size());
  std::uint64_t stride = 1;
  // Testing before decrementing lets the unsigned index stop after axis 0, and a rank of 0 skips
  // the loop. An axis of length 0 makes the strides of the axes before it 0.
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    stride *= shape[i];
  }
  return strides;
}

bool tuple_scatter_dispatch(core::element_type data_type, const core::tensor_handle& data,
                            const core::tensor_handle& indices, const core::tensor_handle& updates,
                            const core::tensor_handle& output, const core::static_shape& data_shape,
                            const core::static_shape& indices_shape, const core::static_shape& updates_shape,
                            tuple_scatter_reduction reduction) {
  // An unsupported data or index type is reported by returning false, with the output untouched;
  // bad shapes or indices go through the checks instead.
  if (!tuple_scatter_data_types::contains(data_type)) return false;
  const core::element_type index_type = core::tensor_handle_element_type(indices);
  if (!tuple_scatter_index_types::contains(index_type)) return false;
  void* out = core::tensor_handle_data(output, data_type);
  const void* upd = core::tensor_handle_data(updates, data_type);
  const void* in = core::tensor_handle_data(data, data_type);
  const void* idx = core::tensor_handle_data(indices, index_type);
  INFERIUM_CHECK(!indices_shape.empty(), indices_rank_message);
  const std::uint64_t k = indices_shape.back();
  // This must hold before the components are checked, as that loop reads one data axis length per
  // tuple component.
  INFERIUM_CHECK(k <= data_shape.size(), tuple_length_message, k, " > ", data_shape.size());
  std::uint64_t n = 1;
  for (std::size_t j = 0; j + 1 < indices_shape.size(); ++j) n *= indices_shape[j];
  std::uint64_t m = 1;
  for (std::size_t j = k; j < data_shape.size(); ++j) m *= data_shape[j];
  INFERIUM_CHECK(core::tensor_handle_element_count(data) == shape_element_count(data_shape) &&
                     core::tensor_handle_element_count(output) == shape_element_count(data_shape) &&
                     core::tensor_handle_element_count(indices) == shape_element_count(indices_shape) &&
                     core::tensor_handle_element_count(updates) == shape_element_count(updates_shape),
                 size_message);
  // n * m without wrapping: a product beyond 64 bits cannot be held by any updates tensor.
  const bool fits = m == 0 || n <= shape_element_count(updates_shape) / m;
  INFERIUM_CHECK(fits, updates_count_message, shape_element_count(updates_shape), " < ", n, " x ", m);
  bool handled = false;
  // The outer call fixes the data type and the inner one the index type, giving one kernel
  // instance per pair. The result comes from the inner call.
  core::dispatch_element_type<tuple_scatter_data_types>(data_type, [&]<core::element_code D>() {
    handled = core::dispatch_element_type<tuple_scatter_index_types>(index_type, [&]<core::element_code I>() {
      using index_t = core::element_type_t<I>;
      const auto* typed = static_cast<const index_t*>(idx);
      check_tuple_components(typed, n, k, data_shape);
      // The kernel works on its own copy of the indices.
      const std::vector<index_t> local(typed, typed + n * k);
      tuple_scatter_kernel<D>(in, local.data(), upd, out, data_shape, indices_shape, reduction);
    });
  });
  return handled;
}

}  // namespace inferium::ops
