/*
 * Derives value bounds and symbols for the absolute value of a tensor from those known for its
 * input. Both bound methods share one helper, which needs the lower and upper input tensors
 * together and works element by element. Symbols are carried over only for elements that a check
 * on the lower bound lets through.
 */
#include "inferium/ops/math/absolute_value_op.hpp"

#include <algorithm>
#include <limits>

#include "inferium/ops/framework/filled_host_tensor.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/temporary_op_evaluation.hpp"

namespace inferium::ops {

namespace {

constexpr const char* bound_output_count_message = "Exactly one output bound tensor is expected";

// Writes the lower (or upper) bound of |x| into outputs[0]; see the class comment.
bool absolute_value_bound(const absolute_value_op& node, graph::tensor_list& outputs, bool take_minimum) {
  INFERIUM_CHECK(outputs.size() == 1, bound_output_count_message);
  const graph::tensor_descriptor& input = node.input_descriptor(0);
  const core::tensor_handle& lower = input.lower_value();
  const core::tensor_handle& upper = input.upper_value();
  // Both ends are needed for either result, since the smallest absolute value may come from the
  // upper end and the largest from the lower.
  if (!core::handle_is_set(lower) || !core::handle_is_set(upper) || !node.has_evaluate()) return false;
  const core::element_type type = core::tensor_handle_element_type(lower);
  if (core::tensor_handle_element_type(upper) != type ||
      core::tensor_handle_shape(lower) != core::tensor_handle_shape(upper)) {
    return false;
  }
  const core::static_shape shape = core::tensor_handle_shape(lower);
  const std::uint64_t n = core::tensor_handle_element_count(lower);
  core::tensor_handle result = core::tensor_handle_allocate(type, shape, core::make_default_allocator());
  const absolute_value_function abs;
  const bool done =
      core::dispatch_element_type<absolute_value_function::types>(type, [&]<core::element_code C>() {
        using T = core::element_type_t<C>;
        const T* lo = static_cast<const T*>(core::tensor_handle_data(lower, type));
        const T* hi = static_cast<const T*>(core::tensor_handle_data(upper, type));
        // An empty tensor's result pointer is not requested; the loop below then does nothing.
        T* out = n == 0 ? nullptr : static_cast<T*>(core::tensor_handle_data(result, type));
        for (std::uint64_t i = 0; i < n; ++i) {
          const T a = abs(lo[i]);
          const T b = abs(hi[i]);
          if constexpr (std::is_signed_v<T> && std::is_integral_v<T>) {
            // Taking the larger end would be wrong here: for i8 and [-128, 5], abs(-128) stays
            // -128 and the maximum would be 5, although -127 gives 127. The bounds written are
            // -128 and 127.
            if (lo[i] == std::numeric_limits<T>::lowest()) {
              // The smallest value is its own absolute value and the one above it gives the largest.
              out[i] = take_minimum ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
              continue;
            }
          }
          if (take_minimum) {
            // An interval that contains 0 reaches 0: [-3, 5] gives 0 and 5, while [-7, -2] gives 2
            // and 7.
            out[i] = (lo[i] <= T(0) && T(0) <= hi[i]) ? T(0) : std::min(a, b);
          } else {
            out[i] = std::max(a, b);
          }
        }
      });
  if (!done) return false;
  // The caller's tensor is replaced only on success; a false return leaves it as it was.
  outputs[0] = result;
  return true;
}

}  // namespace

bool absolute_value_op::compute_lower_values(graph::tensor_list& outputs) const {
  return absolute_value_bound(*this, outputs, true);
}

bool absolute_value_op::compute_upper_values(graph::tensor_list& outputs) const {
  return absolute_value_bound(*this, outputs, false);
}

bool absolute_value_op::compute_value_symbols(graph::symbol_lists& symbols) const {
  const graph::tensor_descriptor& input = input_descriptor(0);
  const core::tensor_handle& lower = input.lower_value();
  if (!core::handle_is_set(lower)) return false;
  const core::tensor_handle zero = make_filled_host_tensor(core::tensor_handle_element_type(lower), 0, {});
  const core::tensor_handle keep = evaluate_temporary_binary_op(lower, zero);
  const std::vector<core::symbol_ref> held = input.value_symbols();
  // Flags and symbols are paired by position below, so their counts must match.
  if (!core::handle_is_set(keep) || core::tensor_handle_element_count(keep) != held.size()) return false;
  symbols.resize(1);
  std::vector<core::symbol_ref>& out = symbols[0];
  // Symbols start as null, and an element whose flag byte is 0 keeps null.
  out.assign(held.size(), nullptr);
  const auto* flags =
      held.empty() ? nullptr : static_cast<const std::uint8_t*>(core::tensor_handle_data(keep));
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (flags[i] != 0) out[i] = held[i];
  }
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(absolute_value_op, inferium::ops::absolute_value_op)
