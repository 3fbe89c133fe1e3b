#pragma once
// Host evaluation of element-wise operations through the one broadcasting driver. Each entry
// reads the element type of the inputs, dispatches over the function's own type list and writes
// the output tensor, which already has the broadcast shape. The kernels are instantiated in one
// source file (element_wise_kernels.cpp) for the functions of element_wise_functions.hpp.

#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"

namespace inferium::ops {

// Two inputs of one element type; the output has that type, or boolean for a boolean-output
// function. False, with nothing written, when the type is not in Function::types.
template <typename Function>
bool evaluate_element_wise(const graph::tensor_list& inputs, const core::tensor_handle& output,
                           const core::broadcast_spec& spec, const Function& function = {});

// A boolean condition and two value inputs of one element type (the output's), the then input
// giving the output's shape under axis-aligned broadcasting.
bool evaluate_select(const graph::tensor_list& inputs, const core::tensor_handle& output,
                     const core::broadcast_spec& spec);

extern template bool evaluate_element_wise<add_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                         const core::broadcast_spec&, const add_function&);
extern template bool evaluate_element_wise<subtract_function>(const graph::tensor_list&,
                                                              const core::tensor_handle&,
                                                              const core::broadcast_spec&,
                                                              const subtract_function&);
extern template bool evaluate_element_wise<multiply_function>(const graph::tensor_list&,
                                                              const core::tensor_handle&,
                                                              const core::broadcast_spec&,
                                                              const multiply_function&);
extern template bool evaluate_element_wise<divide_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                            const core::broadcast_spec&, const divide_function&);
extern template bool evaluate_element_wise<less_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                          const core::broadcast_spec&, const less_function&);
extern template bool evaluate_element_wise<equal_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                           const core::broadcast_spec&, const equal_function&);
extern template bool evaluate_element_wise<logical_and_elements>(const graph::tensor_list&,
                                                                      const core::tensor_handle&,
                                                                      const core::broadcast_spec&,
                                                                      const logical_and_elements&);
extern template bool evaluate_element_wise<logical_or_elements>(const graph::tensor_list&,
                                                                     const core::tensor_handle&,
                                                                     const core::broadcast_spec&,
                                                                     const logical_or_elements&);

}  // namespace inferium::ops
