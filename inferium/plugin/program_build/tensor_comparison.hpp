#pragma once
// Relative root-mean-square comparison of two tensors of one shape, in 32-bit float.

#include "inferium/core/tensor.hpp"

namespace inferium::plugin {

// Sums at or below this count as equal; ranges below this floor use the floor as denominator.
inline constexpr double nearly_equal_sum_threshold = 1e-20;
inline constexpr float nearly_equal_range_floor = 1.0f;

// true when rms(a - b) / max(floor, range(a), range(b)) <= tolerance; ranges include 0.
bool tensors_nearly_equal(double tolerance, const core::tensor_handle& first,
                          const core::tensor_handle& second);

class output_comparator {
 public:
  explicit output_comparator(double tolerance) : tolerance_(tolerance) {}
  bool operator()(const core::tensor_handle& a, const core::tensor_handle& b) const {
    return tensors_nearly_equal(tolerance_, a, b);
  }

 private:
  double tolerance_;
};

}  // namespace inferium::plugin
