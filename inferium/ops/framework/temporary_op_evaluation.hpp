#pragma once
// Evaluations on host tensors outside any graph, through operation objects that live only for the
// call: an element-wise greater-or-equal comparison and an all-axes logical AND. Together they
// answer questions such as "is every element of this bound at least zero".

#include "inferium/core/tensor.hpp"

namespace inferium::ops {

// Element i of the result is a_i >= b_i after right-aligned broadcasting, as a boolean tensor.
// An empty handle when either input is empty or the comparison does not cover the inputs' type.
core::tensor_handle evaluate_temporary_binary_op(const core::tensor_handle& a, const core::tensor_handle& b);

// True exactly when every element of the boolean tensor t is true; false for an empty handle or a
// tensor that is not boolean.
bool all_elements_true(const core::tensor_handle& t);

// A flag kept beside a tensor in shared storage.
struct flagged_tensor {
  bool flag = true;
  core::tensor_handle tensor;

  flagged_tensor() = default;
  explicit flagged_tensor(const core::tensor_handle& t) : flag(true), tensor(t) {}
  void set_flag(bool value) { flag = value; }
};

}  // namespace inferium::ops
