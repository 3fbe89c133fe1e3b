#pragma once
// Host evaluation of element-wise operations through the one broadcasting driver. Each entry
// reads the element type of the inputs, dispatches over the function's own type list and writes
// the output tensor, which already has the broadcast shape. The kernels are instantiated in one
// source file (element_wise_kernels.cpp) for the functions of element_wise_functions.hpp.

#include "inferium/core/export.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/reference/element_wise_functions.hpp"

namespace inferium::ops {

// Two inputs of one element type; the output has that type, or boolean for a boolean-output
// function. False, with nothing written, when the type is not in Function::types.
template <typename Function>
INFERIUM_API bool evaluate_element_wise(const graph::tensor_list& inputs, const core::tensor_handle& output,
                                        const core::broadcast_spec& spec, const Function& function = {});

// One input; the output has its element type and shape. False, with nothing written, when the
// type is not in Function::types.
template <typename Function>
INFERIUM_API bool evaluate_element_wise_unary(const core::tensor_handle& input,
                                              const core::tensor_handle& output,
                                              const Function& function = {});

// The parametric rectifier over data and slope. A one-dimensional slope whose length is the
// data's channel length (axis 1, or axis 0 for one-dimensional data) applies per channel;
// otherwise the slope broadcasts numpy-style, and the broadcast must keep the data's shape (a
// check failure otherwise). The output has the data's shape. False for types outside the list.
INFERIUM_API bool evaluate_prelu(const core::tensor_handle& data, const core::tensor_handle& slope,
                                 const core::tensor_handle& output);

// The slope shape that the rectifier broadcasts against the data (see evaluate_prelu).
INFERIUM_API core::static_shape prelu_effective_slope_shape(const core::static_shape& data,
                                                            const core::static_shape& slope);

// A boolean condition and two value inputs of one element type (the output's), the then input
// giving the output's shape under axis-aligned broadcasting.
INFERIUM_API bool evaluate_select(const graph::tensor_list& inputs, const core::tensor_handle& output,
                                  const core::broadcast_spec& spec);

extern template bool evaluate_element_wise<add_function>(const graph::tensor_list&,
                                                         const core::tensor_handle&,
                                                         const core::broadcast_spec&, const add_function&);
extern template bool evaluate_element_wise<subtract_function>(const graph::tensor_list&,
                                                              const core::tensor_handle&,
                                                              const core::broadcast_spec&,
                                                              const subtract_function&);
extern template bool evaluate_element_wise<multiply_function>(const graph::tensor_list&,
                                                              const core::tensor_handle&,
                                                              const core::broadcast_spec&,
                                                              const multiply_function&);
extern template bool evaluate_element_wise<divide_function>(const graph::tensor_list&,
                                                            const core::tensor_handle&,
                                                            const core::broadcast_spec&,
                                                            const divide_function&);
extern template bool evaluate_element_wise<less_function>(const graph::tensor_list&,
                                                          const core::tensor_handle&,
                                                          const core::broadcast_spec&, const less_function&);
extern template bool evaluate_element_wise<equal_function>(const graph::tensor_list&,
                                                           const core::tensor_handle&,
                                                           const core::broadcast_spec&,
                                                           const equal_function&);
extern template bool evaluate_element_wise<logical_and_elements>(const graph::tensor_list&,
                                                                 const core::tensor_handle&,
                                                                 const core::broadcast_spec&,
                                                                 const logical_and_elements&);
extern template bool evaluate_element_wise<logical_or_elements>(const graph::tensor_list&,
                                                                const core::tensor_handle&,
                                                                const core::broadcast_spec&,
                                                                const logical_or_elements&);

extern template bool evaluate_element_wise<greater_function>(const graph::tensor_list&,
                                                             const core::tensor_handle&,
                                                             const core::broadcast_spec&,
                                                             const greater_function&);
extern template bool evaluate_element_wise<greater_equal_function>(const graph::tensor_list&,
                                                                   const core::tensor_handle&,
                                                                   const core::broadcast_spec&,
                                                                   const greater_equal_function&);
extern template bool evaluate_element_wise<less_equal_function>(const graph::tensor_list&,
                                                                const core::tensor_handle&,
                                                                const core::broadcast_spec&,
                                                                const less_equal_function&);
extern template bool evaluate_element_wise<not_equal_function>(const graph::tensor_list&,
                                                               const core::tensor_handle&,
                                                               const core::broadcast_spec&,
                                                               const not_equal_function&);
extern template bool evaluate_element_wise<logical_xor_elements>(const graph::tensor_list&,
                                                                 const core::tensor_handle&,
                                                                 const core::broadcast_spec&,
                                                                 const logical_xor_elements&);
extern template bool evaluate_element_wise<maximum_function>(const graph::tensor_list&,
                                                             const core::tensor_handle&,
                                                             const core::broadcast_spec&,
                                                             const maximum_function&);
extern template bool evaluate_element_wise<minimum_function>(const graph::tensor_list&,
                                                             const core::tensor_handle&,
                                                             const core::broadcast_spec&,
                                                             const minimum_function&);
extern template bool evaluate_element_wise<remainder_function>(const graph::tensor_list&,
                                                               const core::tensor_handle&,
                                                               const core::broadcast_spec&,
                                                               const remainder_function&);
extern template bool evaluate_element_wise<power_function>(const graph::tensor_list&,
                                                           const core::tensor_handle&,
                                                           const core::broadcast_spec&,
                                                           const power_function&);
extern template bool evaluate_element_wise<floor_modulo_function>(const graph::tensor_list&,
                                                                  const core::tensor_handle&,
                                                                  const core::broadcast_spec&,
                                                                  const floor_modulo_function&);
extern template bool evaluate_element_wise<shift_left_element>(const graph::tensor_list&,
                                                               const core::tensor_handle&,
                                                               const core::broadcast_spec&,
                                                               const shift_left_element&);
extern template bool evaluate_element_wise<arithmetic_shift_right_element>(
    const graph::tensor_list&, const core::tensor_handle&, const core::broadcast_spec&,
    const arithmetic_shift_right_element&);

extern template bool evaluate_element_wise_unary<logical_not_function>(const core::tensor_handle&,
                                                                       const core::tensor_handle&,
                                                                       const logical_not_function&);
extern template bool evaluate_element_wise_unary<natural_log_function>(const core::tensor_handle&,
                                                                       const core::tensor_handle&,
                                                                       const natural_log_function&);
extern template bool evaluate_element_wise_unary<inverse_cosine_function>(const core::tensor_handle&,
                                                                          const core::tensor_handle&,
                                                                          const inverse_cosine_function&);
extern template bool evaluate_element_wise_unary<inverse_sine_function>(const core::tensor_handle&,
                                                                        const core::tensor_handle&,
                                                                        const inverse_sine_function&);
extern template bool evaluate_element_wise_unary<inverse_tangent_function>(const core::tensor_handle&,
                                                                           const core::tensor_handle&,
                                                                           const inverse_tangent_function&);
extern template bool evaluate_element_wise_unary<inverse_hyperbolic_cosine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_cosine_function&);
extern template bool evaluate_element_wise_unary<inverse_hyperbolic_sine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_sine_function&);
extern template bool evaluate_element_wise_unary<inverse_hyperbolic_tangent_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_tangent_function&);
extern template bool evaluate_element_wise_unary<cosine_function>(const core::tensor_handle&,
                                                                  const core::tensor_handle&,
                                                                  const cosine_function&);
extern template bool evaluate_element_wise_unary<hyperbolic_cosine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const hyperbolic_cosine_function&);
extern template bool evaluate_element_wise_unary<error_function>(const core::tensor_handle&,
                                                                 const core::tensor_handle&,
                                                                 const error_function&);
extern template bool evaluate_element_wise_unary<exponential_function>(const core::tensor_handle&,
                                                                       const core::tensor_handle&,
                                                                       const exponential_function&);
extern template bool evaluate_element_wise_unary<ceiling_function>(const core::tensor_handle&,
                                                                   const core::tensor_handle&,
                                                                   const ceiling_function&);
extern template bool evaluate_element_wise_unary<floor_function>(const core::tensor_handle&,
                                                                 const core::tensor_handle&,
                                                                 const floor_function&);
extern template bool evaluate_element_wise_unary<absolute_value_function>(const core::tensor_handle&,
                                                                          const core::tensor_handle&,
                                                                          const absolute_value_function&);
extern template bool evaluate_element_wise_unary<sign_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const sign_function&);
extern template bool evaluate_element_wise_unary<sine_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const sine_function&);
extern template bool evaluate_element_wise_unary<rounded_hyperbolic_sine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const rounded_hyperbolic_sine_function&);
extern template bool evaluate_element_wise_unary<mish_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const mish_function&);
extern template bool evaluate_element_wise_unary<clamped_ramp_function>(const core::tensor_handle&,
                                                                        const core::tensor_handle&,
                                                                        const clamped_ramp_function&);
extern template bool evaluate_element_wise_unary<gated_clamped_ramp_function>(
    const core::tensor_handle&, const core::tensor_handle&, const gated_clamped_ramp_function&);
extern template bool evaluate_element_wise_unary<negative_function>(const core::tensor_handle&,
                                                                    const core::tensor_handle&,
                                                                    const negative_function&);
extern template bool evaluate_element_wise<squared_difference_function>(const graph::tensor_list&,
                                                                        const core::tensor_handle&,
                                                                        const core::broadcast_spec&,
                                                                        const squared_difference_function&);

}  // namespace inferium::ops
