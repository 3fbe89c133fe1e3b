// The non-zero index kernels: one counting pass shapes the output to its final size, then each
// index is written once at its final place (axis a, j-th non-zero element: a * count + j).

#include <cstdint>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"

namespace inferium::ops {

namespace {

using C = core::element_code;
using non_zero_types = core::element_code_list<C::boolean, C::f32, C::f64, C::i8, C::i16, C::i32, C::i64,
                                               C::u8, C::u16, C::u32, C::u64>;

// `count` must be the number of non-zero elements in the same data, since it is the row length of
// the output. For shape {2, 3} holding 0 5 0 7 0 9, count is 3 and the output is 0 1 1 followed by
// 1 0 2.
template <typename T, typename I>
void write_indices(const T* data, const core::static_shape& shape, std::uint64_t count, I* out) {
  if (count == 0) return;
  // A scalar has no axis to loop over, so its single index is written here.
  if (shape.empty()) {
    out[0] = 0;
    return;
  }
  std::uint64_t j = 0;
  std::uint64_t offset = 0;
  for (coordinate_iterator it(shape); !it.at_end(); it.increment(), ++offset) {
    // Skipping still runs the loop's step, which keeps offset and coordinate on the same element.
    if (data[offset] == T(0)) continue;
    const coordinate& c = *it;
    for (std::size_t a = 0; a < c.size(); ++a) out[a * count + j] = static_cast<I>(c[a]);
    ++j;
  }
}

}  // namespace

bool non_zero_indices(const core::tensor_handle& input, const core::tensor_handle& output) {
  const core::element_type type = core::tensor_handle_element_type(input);
  const core::element_type index = core::tensor_handle_element_type(output);
  if (index != core::element_type_i32 && index != core::element_type_i64) return false;
  return core::dispatch_element_type<non_zero_types>(type, [&]<core::element_code Code>() {
    using T = core::element_type_t<Code>;
    const core::static_shape shape = core::tensor_handle_shape(input);
    const std::uint64_t total = core::tensor_handle_element_count(input);
    const T* data = static_cast<const T*>(core::tensor_handle_data(input, type));
    std::uint64_t count = 0;
    // This test must stay the same as the one in write_indices, or the rows would be sized
    // wrongly. NaN counts as non-zero, negative zero does not.
    for (std::uint64_t i = 0; i < total; ++i) count += data[i] != T(0) ? 1 : 0;
    // A scalar is reported as if it had one axis: shape {1, 1} when non-zero, {0, 0} when zero.
    // Other inputs keep their rank even when count is 0.
    const std::uint64_t first = !shape.empty() ? shape.size() : (count > 0 ? 1 : 0);
    core::tensor_handle_set_shape(output, {first, count});
    if (index == core::element_type_i32) {
      write_indices(data, shape, count, static_cast<std::int32_t*>(core::tensor_handle_data(output, index)));
    } else {
      write_indices(data, shape, count, static_cast<std::int64_t*>(core::tensor_handle_data(output, index)));
    }
  });
}

}  // namespace inferium::ops
