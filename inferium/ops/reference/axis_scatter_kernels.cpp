/*
 * Writes updates into a copy of the data at positions whose coordinate on one axis is replaced by
 * an index value. The dispatcher checks types, shapes and element counts and selects a typed
 * instance, which copies the data to the output, widens the indices to 64 bits and checks their
 * range. It then runs either the byte-wise replacement or the typed reduction. Both share one walk
 * that turns each index position into a source and a target offset and checks nothing itself, so
 * the range check has to come first.
 */
#include "inferium/ops/reference/axis_scatter_kernels.hpp"

#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

constexpr const char* rank_message = "Scatter along an axis needs data of rank 1 or more";
constexpr const char* axis_message = "The scatter axis lies outside the data's rank: ";
constexpr const char* indices_rank_message = "The scatter indices must have the data's rank: ";
constexpr const char* updates_shape_message = "The scatter updates must have the indices' shape: ";
constexpr const char* indices_extent_message = "The scatter indices are longer than the data on axis ";
constexpr const char* index_range_message = "A scatter index lies outside the axis: ";
constexpr const char* data_size_message = "The scatter data tensor does not hold the data shape";
constexpr const char* no_initial_message =
    "The scatter reduction has no initial value for this element type: ";
constexpr const char* no_function_message =
    "The scatter reduction has no combining function for this element type: ";

using reduction = axis_scatter_reduction;

// Arithmetic that wraps around for integers: computed in an unsigned type at least as wide as int,
// so that neither signed overflow nor the promotion of narrow types to int can occur.
template <typename T>
using wide_unsigned_t = std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <typename T>
T wrap_add(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a + b;
  } else {
    using U = wide_unsigned_t<T>;
    // Unsigned addition is defined modulo 2^N, and the cast back keeps the low bits: for 8-bit
    // values 127 + 1 is 128, which returns as -128.
    return static_cast<T>(static_cast<U>(static_cast<std::make_unsigned_t<T>>(a)) +
                          static_cast<U>(static_cast<std::make_unsigned_t<T>>(b)));
  }
}

template <typename T>
T wrap_multiply(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a * b;
  } else {
    using U = wide_unsigned_t<T>;
    // Narrow types are where the widening matters: two 16-bit values of 65535 multiplied as int
    // would exceed its range, while as unsigned they give 4294836225, whose low 16 bits are 1.
    return static_cast<T>(static_cast<U>(static_cast<std::make_unsigned_t<T>>(a)) *
                          static_cast<U>(static_cast<std::make_unsigned_t<T>>(b)));
  }
}

// Exact floor division by a positive divisor; the same result as rounding the real quotient
// toward negative infinity, without switching the floating-point rounding mode.
template <typename T>
T floor_divide(T value, std::uint64_t divisor) {
  if constexpr (std::is_floating_point_v<T>) {
    return value / static_cast<T>(divisor);
  } else if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(value / divisor);
  } else {
    const std::int64_t v = value;
    const auto d = static_cast<std::int64_t>(divisor);
    std::int64_t q = v / d;
    // Division truncates toward zero, so a negative value with a remainder needs one step down: -7
    // / 2 gives -3 and becomes -4, while -6 / 2 stays at -3.
    if (v % d != 0 && v < 0) --q;
    return static_cast<T>(q);
  }
}

// The row-major walk over the indices shared by both kernels: calls f(s, o) with the source offset
// s (in the indices and the updates) and the target offset o in the output.
template <typename F>
void for_each_scatter_pair(const std::int64_t* index_list, std::uint64_t axis,
                           const core::static_shape& data_shape, const core::static_shape& indices_shape,
                           F&& f) {
  // Two sets of strides are needed because the indices may be shorter than the data on the other
  // axes, so the same coordinate has different flat offsets in each.
  const std::vector<std::uint64_t> data_strides = row_major_element_strides(data_shape);
  const std::vector<std::uint64_t> indices_strides = row_major_element_strides(indices_shape);
  const auto length = static_cast<std::int64_t>(data_shape[axis]);
  coordinate target;
  for (coordinate_iterator it(indices_shape); !it.at_end(); it.increment()) {
    const std::uint64_t s = coordinate_dot_strides(*it, indices_strides);
    std::int64_t v = index_list[s];
    // A negative index counts from the end: -1 on an axis of length 4 becomes 3. Values must
    // already lie in [-length, length), or the target offset could leave the output.
    if (v < 0) v += length;
    target = *it;
    target[axis] = static_cast<std::uint64_t>(v);
    f(s, coordinate_dot_strides(target, data_strides));
  }
}

// Initial value of a reduction for data type T (booleans are signed 8-bit values here).
template <typename T, bool Boolean>
T initial_value(reduction r) {
  // Each value is neutral for its reduction, so the first update combined with it comes through: 0
  // for sums, 1 for products, the type's largest value for a minimum. Floating-point extremes are
  // the largest finite values, not infinities.
  switch (r) {
    case reduction::sum:
    case reduction::mean:
      return T(0);
    case reduction::product:
      return T(1);
    case reduction::minimum:
      if constexpr (Boolean)
        return static_cast<T>(127);
      else if constexpr (std::is_floating_point_v<T>)
        return std::numeric_limits<T>::max();
      else
        return std::numeric_limits<T>::max();
    case reduction::maximum:
      if constexpr (Boolean)
        return static_cast<T>(static_cast<std::int8_t>(-128));
      else if constexpr (std::is_floating_point_v<T>)
        return -std::numeric_limits<T>::max();
      else
        return std::numeric_limits<T>::lowest();
    default:
      break;
  }
  INFERIUM_THROW(no_initial_message, static_cast<std::int32_t>(r));
}

template <typename T, bool Boolean>
T combine(reduction r, T current, T update) {
  // Booleans are combined as signed bytes: sum acts as a logical or and product as a logical and,
  // both giving 0 or 1, while minimum and maximum compare the stored bytes and keep one of them.
  // Mean has no case here and ends in the throw below.
  if constexpr (Boolean) {
    const auto a = static_cast<std::int8_t>(current);
    const auto b = static_cast<std::int8_t>(update);
    switch (r) {
      case reduction::sum:
        return (a != 0 || b != 0) ? 1 : 0;
      case reduction::product:
        return (a != 0 && b != 0) ? 1 : 0;
      case reduction::minimum:
        return static_cast<T>(a < b ? a : b);
      case reduction::maximum:
        return static_cast<T>(a > b ? a : b);
      default:
        break;
    }
  } else {
    switch (r) {
      case reduction::sum:
      case reduction::mean:
        return wrap_add(current, update);
      case reduction::product:
        return wrap_multiply(current, update);
      case reduction::minimum:
        // For floating-point types a comparison with NaN is false, so here and in the maximum the
        // update is taken whenever either side is NaN.
        return current < update ? current : update;
      case reduction::maximum:
        return current > update ? current : update;
      default:
        break;
    }
  }
  INFERIUM_THROW(no_function_message, static_cast<std::int32_t>(r));
}

// Gathers all offset pairs first because the reduction may need several passes over them. With 10
// in the output and updates 2 and 5 aimed at it, a sum gives 17 with the initial value included
// and 7 without; an integer mean gives 17 / 3 = 5 or 7 / 2 = 3.
template <typename T, bool Boolean>
void axis_scatter_reduce_kernel(const std::int64_t* index_list, const T* updates, std::uint64_t axis,
                                T* output, const core::static_shape& data_shape,
                                const core::static_shape& indices_shape, reduction r,
                                bool include_initial_values) {
  // Refuse a reduction the type cannot do before anything changes.
  if (Boolean && r == reduction::mean) INFERIUM_THROW(no_function_message, static_cast<std::int32_t>(r));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
  writes.reserve(shape_element_count(indices_shape));
  for_each_scatter_pair(index_list, axis, data_shape, indices_shape,
                        [&](std::uint64_t s, std::uint64_t o) { writes.emplace_back(s, o); });
  if (!include_initial_values) {
    const T initial = initial_value<T, Boolean>(r);
    // This pass must finish before any update is combined. Resetting and combining in one pass
    // would discard earlier updates whenever several share a target.
    for (const auto& [s, o] : writes) output[o] = initial;
  }
  if (r != reduction::mean) {
    for (const auto& [s, o] : writes) output[o] = combine<T, Boolean>(r, output[o], updates[s]);
    return;
  }
  // Counts the updates per target, since a mean divides by how many values reached that element
  // and duplicates make this differ between elements.
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  for (const auto& [s, o] : writes) {
    output[o] = combine<T, Boolean>(r, output[o], updates[s]);
    ++counts[o];
  }
  // The element's original value counts as one more term of the mean when it is included.
  const std::uint64_t extra = include_initial_values ? 1 : 0;
  for (const auto& [o, count] : counts) {
    // The division waits until all sums are complete, and the map holds each target once, so no
    // element is divided twice. Elements that received no update are absent and keep their data
    // value.
    if constexpr (!Boolean) output[o] = floor_divide(output[o], static_cast<std::uint64_t>(count) + extra);
  }
}

// The checks that keep every access inside the tensors.
void check_scatter_shapes(const core::static_shape& data_shape, const core::static_shape& indices_shape,
                          const core::static_shape& updates_shape, std::int64_t axis) {
  INFERIUM_CHECK(!data_shape.empty(), rank_message);
  INFERIUM_CHECK(axis >= 0 && static_cast<std::uint64_t>(axis) < data_shape.size(), axis_message, axis);
  INFERIUM_CHECK(indices_shape.size() == data_shape.size(), indices_rank_message,
                 core::partial_shape_from_static_shape(indices_shape), " and ",
                 core::partial_shape_from_static_shape(data_shape));
  INFERIUM_CHECK(updates_shape == indices_shape, updates_shape_message,
                 core::partial_shape_from_static_shape(updates_shape), " and ",
                 core::partial_shape_from_static_shape(indices_shape));
  // With no indices nothing will be scattered, so the extents on the other axes do not matter.
  if (shape_element_count(indices_shape) == 0) return;
  for (std::size_t i = 0; i < data_shape.size(); ++i) {
    // The scatter axis is exempt because its target coordinate comes from the index value; the
    // indices may be longer than the data there, with several aimed at one element. On other axes
    // the coordinate is used directly and has to fit.
    if (i == static_cast<std::size_t>(axis)) continue;
    INFERIUM_CHECK(indices_shape[i] <= data_shape[i], indices_extent_message, i, ": ",
                   core::partial_shape_from_static_shape(indices_shape), " and ",
                   core::partial_shape_from_static_shape(data_shape));
  }
}

// The accepted range is half open: an axis of length 4 takes -4 to 3. On an axis of length 0 every
// index fails.
void check_scatter_indices(const std::int64_t* values, std::uint64_t count, std::uint64_t length) {
  const auto d = static_cast<std::int64_t>(length);
  for (std::uint64_t i = 0; i < count; ++i) {
    INFERIUM_CHECK(values[i] >= -d && values[i] < d, index_range_message, values[i], " on an axis of length ",
                   length);
  }
}

template <core::element_code D, core::element_code I>
void axis_scatter_typed(const void* data, const void* indices, const void* updates, std::uint64_t axis,
                        void* output, const core::static_shape& data_shape,
                        const core::static_shape& indices_shape, reduction r, bool include_initial_values) {
  using T = core::element_type_t<D>;
  using index_t = core::element_type_t<I>;
  constexpr bool boolean = D == core::element_code::boolean;
  const std::uint64_t data_count = shape_element_count(data_shape);
  // The output starts as a full copy of the data, so elements that no index reaches keep their
  // value and reductions find the original there.
  if (data_count != 0) std::memcpy(output, data, data_count * sizeof(T));
  const std::uint64_t count = shape_element_count(indices_shape);
  std::vector<std::int64_t> widened;
  const std::int64_t* index_list = nullptr;
  // 64-bit indices are read in place; other types are widened into a buffer that has to outlive
  // the kernel calls below.
  if constexpr (I == core::element_code::i64) {
    index_list = static_cast<const std::int64_t*>(indices);
  } else {
    widened.resize(count);
    const auto* typed = static_cast<const index_t*>(indices);
    for (std::uint64_t i = 0; i < count; ++i) widened[i] = static_cast<std::int64_t>(typed[i]);
    index_list = widened.data();
  }
  // Leaving only after the copy makes an empty scatter return the data unchanged.
  if (count == 0) return;
  check_scatter_indices(index_list, count, data_shape[axis]);
  // Plain replacement needs no arithmetic, so it works on raw bytes and ignores
  // include_initial_values.
  if (r == reduction::none) {
    axis_scatter_replace_kernel(sizeof(T), index_list, updates, axis, output, data_shape, indices_shape);
  } else {
    axis_scatter_reduce_kernel<T, boolean>(index_list, static_cast<const T*>(updates), axis,
                                           static_cast<T*>(output), data_shape, indices_shape, r,
                                           include_initial_values);
  }
}

}  // namespace

// Moves whole elements as bytes, so one routine serves every element type of the given size. Where
// several indices reach the same target, the last one in row-major order wins. The indices must
// have been range-checked by the caller.
void axis_scatter_replace_kernel(std::uint64_t element_size, const std::int64_t* index_list,
                                 const void* updates, std::uint64_t axis, void* output,
                                 const core::static_shape& data_shape,
                                 const core::static_shape& indices_shape) {
  const auto* source = static_cast<const std::uint8_t*>(updates);
  auto* target = static_cast<std::uint8_t*>(output);
  for_each_scatter_pair(index_list, axis, data_shape, indices_shape, [&](std::uint64_t s, std::uint64_t o) {
    std::memcpy(target + o * element_size, source + s * element_size, element_size);
  });
}

// Returns false for an unsupported data or index type before any tensor data is requested, so the
// caller can tell that case from a failed check. Shapes and element counts are verified before the
// typed kernel runs, because it computes its offsets from the shapes passed in.
bool axis_scatter_dispatch(core::element_type data_type, const core::tensor_handle& data,
                           const core::tensor_handle& indices, const core::tensor_handle& updates,
                           const core::tensor_handle& output, const core::static_shape& data_shape,
                           const core::static_shape& indices_shape, std::int64_t axis,
                           axis_scatter_reduction reduction, bool include_initial_values) {
  if (!axis_scatter_data_types::contains(data_type)) return false;
  const core::element_type index_type = core::tensor_handle_element_type(indices);
  if (!axis_scatter_index_types::contains(index_type)) return false;
  // Typed access checks each tensor's own element type.
  void* out = core::tensor_handle_data(output, data_type);
  const void* in = core::tensor_handle_data(data, data_type);
  const void* upd = core::tensor_handle_data(updates, data_type);
  const void* idx = core::tensor_handle_data(indices, index_type);
  // The updates' shape is read from the tensor itself and must equal the indices' shape, which is
  // why the element counts below leave the updates out.
  check_scatter_shapes(data_shape, indices_shape, core::tensor_handle_shape(updates), axis);
  INFERIUM_CHECK(core::tensor_handle_element_count(data) == shape_element_count(data_shape) &&
                     core::tensor_handle_element_count(output) == shape_element_count(data_shape) &&
                     core::tensor_handle_element_count(indices) == shape_element_count(indices_shape),
                 data_size_message);
  bool handled = false;
  // Two nested dispatches turn the runtime data and index types into template arguments, giving
  // one kernel instance per pair. The inner result becomes the return value.
  core::dispatch_element_type<axis_scatter_data_types>(data_type, [&]<core::element_code D>() {
    handled = core::dispatch_element_type<axis_scatter_index_types>(index_type, [&]<core::element_code I>() {
      axis_scatter_typed<D, I>(in, idx, upd, static_cast<std::uint64_t>(axis), out, data_shape, indices_shape,
                               reduction, include_initial_values);
    });
  });
  return handled;
}

}  // namespace inferium::ops
