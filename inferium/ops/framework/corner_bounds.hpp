#pragma once
// Bounds of two-input element-wise operations that are not monotonic in their inputs (a product of
// bounds, for instance): the operation is evaluated on every combination of its inputs' lower and
// upper bounds, and the element-wise minimum and maximum over the results are the bounds. The
// largest value of an element type stands for an unbounded value; where an input bound is
// unbounded, the result is the interval from 0 to the largest value of the output's type. All
// host work runs through temporary operation objects, so that the operations' own kernels serve.

#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"

namespace inferium::ops {

// Computes both bounds of the node's single output into `lower` and `upper` (one tensor per
// output, like the node's outputs) and, when the combinations differ, stores them in the output's
// descriptor. Lists of different lengths and a node without exactly two inputs are check failures;
// a missing input bound, a failed evaluation or an input type without a largest value give false.
bool evaluate_bounds_by_corners(const graph::node_base& node, graph::tensor_list& lower,
                                graph::tensor_list& upper);

// Shorter lists first; lists of one length by the data addresses of their tensors.
bool tensor_list_less(const graph::tensor_list& a, const graph::tensor_list& b);

// a == b element by element with numpy-style broadcasting, as a boolean tensor; an empty handle when
// the comparison cannot be evaluated.
core::tensor_handle host_equal_mask(const core::tensor_handle& a, const core::tensor_handle& b);
// a < b and the and of two boolean tensors, likewise.
core::tensor_handle host_less_mask(const core::tensor_handle& a, const core::tensor_handle& b);
core::tensor_handle host_logical_and(const core::tensor_handle& a, const core::tensor_handle& b);
// The element-wise least (or, with `maximum`, greatest) of two tensors of one type with
// numpy-style broadcasting; empty when not evaluable.
core::tensor_handle host_extreme(const core::tensor_handle& a, const core::tensor_handle& b, bool maximum);
// Element i of x where the condition holds, of y elsewhere, with numpy-style broadcasting; empty
// when not evaluable.
core::tensor_handle host_select(const core::tensor_handle& condition, const core::tensor_handle& x,
                                const core::tensor_handle& y);

// A scalar tensor of the type's largest value; an empty handle for a type without one (so that no
// caller reads an unwritten value).
core::tensor_handle element_type_max_value_scalar(core::element_type type);
// A scalar tensor holding 0 in the type; empty for a type without numbers.
core::tensor_handle element_type_zero_scalar(core::element_type type);

// Whether some element equals the largest value of the tensor's type / zero. A tensor that the
// equality cannot fold is a check failure.
bool tensor_has_max_value(const core::tensor_handle& tensor);
bool tensor_has_zero_value(const core::tensor_handle& tensor);

}  // namespace inferium::ops
