/*
 * Decides whether two dense tensors of one shape agree within a tolerance, by the root mean square
 * of their difference relative to the larger value range. Both are first brought to f32, then one
 * pass sums the squared differences. Unusable input throws, so a returned false means that the
 * comparison was made and failed.
 */
#include "inferium/plugin/program_build/tensor_comparison.hpp"

#include <algorithm>
#include <cmath>

#include "inferium/core/errors.hpp"
#include "inferium/plugin/program_build/tensor_utilities.hpp"
#include "inferium/plugin/verbose_trace.hpp"

namespace inferium::plugin {

namespace {

core::tensor_handle as_f32(const core::tensor_handle& t) {
  if (core::tensor_handle_element_type(t) == core::element_type_f32) return t;
  core::tensor_handle out = core::tensor_handle_allocate(core::element_type_f32, core::tensor_handle_shape(t),
                                                         core::make_default_allocator());
  convert_tensor_by_source_type(t, out);
  return out;
}

// Zero is counted in, so values from 2 to 5 give a range of 5, not 3, and values from -3 to -1
// give 3.
float value_range(const float* v, std::uint64_t n) {
  if (n == 0) return 0.0f;
  const auto [lo, hi] = std::minmax_element(v, v + n);
  return std::max(*hi, 0.0f) - std::min(*lo, 0.0f);
}

}  // namespace

bool tensors_nearly_equal(double tolerance, const core::tensor_handle& first,
                          const core::tensor_handle& second) {
  if (core::handle_is_null(first) || core::handle_is_null(second))
    INFERIUM_THROW("cannot compare an empty tensor");
  if (!core::tensor_handle_is_dense(first)) INFERIUM_THROW("the first compared tensor is not dense");
  if (!core::tensor_handle_is_dense(second)) INFERIUM_THROW("the second compared tensor is not dense");
  if (core::tensor_handle_shape(first) != core::tensor_handle_shape(second))
    INFERIUM_THROW("the compared tensors differ in shape");
  if (core::tensor_handle_byte_size(first) != core::tensor_handle_byte_size(second)) {
    INFERIUM_THROW("the compared tensors differ in byte size");
  }
  const core::tensor_handle a = as_f32(first);
  const core::tensor_handle b = as_f32(second);
  const std::uint64_t n = core::tensor_handle_element_count(a);
  const float* x =
      n ? static_cast<const float*>(core::tensor_handle_data(a, core::element_type_f32)) : nullptr;
  const float* y =
      n ? static_cast<const float*>(core::tensor_handle_data(b, core::element_type_f32)) : nullptr;
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const float d = x[i] - y[i];
    sum += static_cast<double>(d) * static_cast<double>(d);
  }
  // Tensors with no elements leave here too, since their sum is 0; that keeps n nonzero for the
  // division below.
  if (sum <= nearly_equal_sum_threshold) {
    INFERIUM_TRACE(3, "comparison with tolerance ", tolerance);
    INFERIUM_TRACE(3, "passed");
    return true;
  }
  const double rms = std::sqrt(sum / static_cast<double>(n));
  // A NaN in either input makes the sum NaN, which fails the threshold test above and is caught
  // here, before minmax_element has to order the values.
  if (!(rms >= 0)) INFERIUM_THROW("the root mean square of the difference is not a number");
  const float d = std::max({nearly_equal_range_floor, value_range(y, n), value_range(x, n)});
  // For x = {0, 4} and y = {0, 3} the sum is 1, rms is about 0.707 and d is 4, so the relative
  // error is about 0.177: tolerance 0.2 passes and 0.1 fails.
  const double rel = rms / static_cast<double>(d);
  INFERIUM_TRACE(3, "relative error ", rel, " against tolerance ", tolerance, ".");
  const bool ok = tolerance >= rel;
  INFERIUM_TRACE(3, ok ? "passed" : "failed");
  return ok;
}

}  // namespace inferium::plugin
