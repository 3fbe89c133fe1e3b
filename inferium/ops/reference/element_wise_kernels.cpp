// Every element-wise kernel of the library: the typed entries of the operations and the per-width
// kernel members with function pointers, all over the one broadcasting driver.

#include "inferium/ops/reference/element_wise_kernels.hpp"

#include <array>
#include <cstring>

#include "inferium/core/errors.hpp"
#include "inferium/ops/reference/broadcast_binary_kernels.hpp"
#include "inferium/ops/reference/broadcast_boolean_kernels.hpp"
#include "inferium/ops/reference/broadcast_driver.hpp"
#include "inferium/ops/reference/select_kernel.hpp"

namespace inferium::ops {

// The message is fixed here, so throwing code supplies no text. Handlers can catch the error by
// this type or as a std::domain_error.
integer_division_by_zero::integer_division_by_zero() : std::domain_error("Integer division by zero") {}

namespace {

// Plans the broadcast from the two shapes and runs f over it in one step; the binary entries and
// members here all end in this helper. O is deduced from the out pointer separately from T, which
// lets a comparison over float write std::uint8_t. Both inputs must share the element type T.
template <typename O, typename T, typename F>
void run_two(const T* a, const T* b, O* out, const shape_lengths& shape_a, const shape_lengths& shape_b,
             const core::broadcast_spec& spec, const F& f) {
  // The array holds pointers, not shapes, so the caller's shapes must stay alive during the call.
  // Their order must match the order of a and b passed to broadcast_run below, or each buffer
  // would be walked with the other's shape.
  const std::array<const shape_lengths*, 2> shapes{&shape_a, &shape_b};
  // The output extent comes from the plan and not from the caller, and nothing here compares it
  // with the size of out. The caller must provide room for the broadcast shape: right-aligned
  // shapes {2,3} and {3} produce 6 elements.
  broadcast_run(plan_broadcast(shapes, spec), out, f, a, b);
}

// Same path as run_two, with the rule switched to axis alignment. The axis is forwarded as given,
// without normalising or range checking at this level, so plan_broadcast receives even a negative
// value unchanged.
template <typename O, typename T, typename F>
void run_two_axis(const T* a, const T* b, O* out, const shape_lengths& shape_a, const shape_lengths& shape_b,
                  std::int64_t axis, const F& f) {
  run_two(a, b, out, shape_a, shape_b, core::broadcast_spec{core::broadcast_kind::axis_aligned, axis}, f);
}

// Shared by PReLU and the numpy_ kernel members. Right alignment pairs dimensions from the last
// one backwards; the 0 fills the same slot in which run_two_axis places its axis.
const core::broadcast_spec right_aligned{core::broadcast_kind::right_aligned, 0};

// Unsigned integers of a width, through which values are copied by their bits.
template <std::size_t Bytes>
using bits_t =
    std::conditional_t<Bytes == 1, std::uint8_t,
                       std::conditional_t<Bytes == 2, std::uint16_t,
                                          std::conditional_t<Bytes == 4, std::uint32_t, std::uint64_t>>>;

}  // namespace

// Turns the runtime element type of the first input into a compile-time T and then runs the
// broadcast. That type also governs how the second input is read, so both inputs must agree. The
// bool result comes from dispatch_element_type and not from the kernel, since the lambda returns
// nothing.
template <typename Function>
bool evaluate_element_wise(const graph::tensor_list& inputs, const core::tensor_handle& output,
                           const core::broadcast_spec& spec, const Function& function) {
  const core::element_type type = core::tensor_handle_element_type(inputs.at(0));
  // Function::types limits which element types get a kernel instantiated. A functor therefore has
  // to compile for each type in its own list, and supporting another type starts with that list.
  return core::dispatch_element_type<typename Function::types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    using O = std::conditional_t<Function::boolean_output, std::uint8_t, T>;
    // Must stay in step with O above: a boolean output is fetched as the boolean element type and
    // written through std::uint8_t, while the others reuse the input type. Changing one without
    // the other would make the pointer type disagree with the stored type.
    const core::element_type out_type = Function::boolean_output ? core::element_type_boolean : type;
    // An output with no elements, such as shape {0,3}, ends here before any data pointer is
    // fetched or plan built. Only the lambda returns early, so the function still reports the
    // dispatcher's result.
    if (core::tensor_handle_element_count(output) == 0) return;
    run_two(static_cast<const T*>(core::tensor_handle_data(inputs[0], type)),
            static_cast<const T*>(core::tensor_handle_data(inputs.at(1), type)),
            static_cast<O*>(core::tensor_handle_data(output, out_type)), core::tensor_handle_shape(inputs[0]),
            core::tensor_handle_shape(inputs[1]), spec, function);
  });
}

// The template body lives in this source file, so other translation units can link only to the
// instantiations named here. A new binary functor needs its own entry, otherwise its callers
// compile but fail at link time.
template bool evaluate_element_wise<add_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                  const core::broadcast_spec&, const add_function&);
template bool evaluate_element_wise<subtract_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                       const core::broadcast_spec&, const subtract_function&);
template bool evaluate_element_wise<multiply_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                       const core::broadcast_spec&, const multiply_function&);
template bool evaluate_element_wise<divide_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                     const core::broadcast_spec&, const divide_function&);
template bool evaluate_element_wise<less_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                   const core::broadcast_spec&, const less_function&);
template bool evaluate_element_wise<equal_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                    const core::broadcast_spec&, const equal_function&);
// Nothing in this list tells which functors yield booleans or which element types they take. Both
// facts come from the functor's boolean_output and types members, so an entry has the same form
// for arithmetic, comparison and logical functors.
template bool evaluate_element_wise<logical_and_elements>(const graph::tensor_list&,
                                                          const core::tensor_handle&,
                                                          const core::broadcast_spec&,
                                                          const logical_and_elements&);
template bool evaluate_element_wise<logical_or_elements>(const graph::tensor_list&,
                                                         const core::tensor_handle&,
                                                         const core::broadcast_spec&,
                                                         const logical_or_elements&);
template bool evaluate_element_wise<squared_difference_function>(const graph::tensor_list&,
                                                                 const core::tensor_handle&,
                                                                 const core::broadcast_spec&,
                                                                 const squared_difference_function&);

template bool evaluate_element_wise<greater_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                      const core::broadcast_spec&, const greater_function&);
template bool evaluate_element_wise<greater_equal_function>(const graph::tensor_list&,
                                                            const core::tensor_handle&,
                                                            const core::broadcast_spec&,
                                                            const greater_equal_function&);
template bool evaluate_element_wise<less_equal_function>(const graph::tensor_list&,
                                                         const core::tensor_handle&,
                                                         const core::broadcast_spec&,
                                                         const less_equal_function&);
template bool evaluate_element_wise<not_equal_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                        const core::broadcast_spec&,
                                                        const not_equal_function&);
template bool evaluate_element_wise<logical_xor_elements>(const graph::tensor_list&,
                                                          const core::tensor_handle&,
                                                          const core::broadcast_spec&,
                                                          const logical_xor_elements&);
template bool evaluate_element_wise<maximum_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                      const core::broadcast_spec&, const maximum_function&);
template bool evaluate_element_wise<minimum_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                      const core::broadcast_spec&, const minimum_function&);
template bool evaluate_element_wise<remainder_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                        const core::broadcast_spec&,
                                                        const remainder_function&);
template bool evaluate_element_wise<power_function>(const graph::tensor_list&, const core::tensor_handle&,
                                                    const core::broadcast_spec&, const power_function&);
template bool evaluate_element_wise<floor_modulo_function>(const graph::tensor_list&,
                                                           const core::tensor_handle&,
                                                           const core::broadcast_spec&,
                                                           const floor_modulo_function&);
template bool evaluate_element_wise<shift_left_element>(const graph::tensor_list&, const core::tensor_handle&,
                                                        const core::broadcast_spec&,
                                                        const shift_left_element&);
template bool evaluate_element_wise<arithmetic_shift_right_element>(const graph::tensor_list&,
                                                                    const core::tensor_handle&,
                                                                    const core::broadcast_spec&,
                                                                    const arithmetic_shift_right_element&);

// Applies a functor to each element with no broadcasting and no plan. The input alone supplies
// both the element type and the count, so the output must have that same type and room for at
// least as many elements.
template <typename Function>
bool evaluate_element_wise_unary(const core::tensor_handle& input, const core::tensor_handle& output,
                                 const Function& function) {
  const core::element_type type = core::tensor_handle_element_type(input);
  return core::dispatch_element_type<typename Function::types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    // An empty input needs no special case as in the binary version: n is 0 and the loop body does
    // not run, though both data pointers are still requested.
    const std::uint64_t n = core::tensor_handle_element_count(input);
    // The __restrict qualifiers promise the compiler that the two buffers do not overlap, which
    // helps it vectorise the loop. Input and output must therefore be separate storage; running
    // this in place would break that promise.
    const T* __restrict in = static_cast<const T*>(core::tensor_handle_data(input, type));
    T* __restrict out = static_cast<T*>(core::tensor_handle_data(output, type));
    // The cast brings the functor's result back to the element type. With an 8-bit T, arithmetic
    // inside a functor is promoted to int, so a result of that type has to be narrowed before it
    // is stored.
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<T>(function(in[i]));
  });
}

// These instantiations serve the same linking purpose as the binary ones above. A functor missing
// from this list has no definition available outside this source file.
template bool evaluate_element_wise_unary<logical_not_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const logical_not_function&);
template bool evaluate_element_wise_unary<natural_log_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const natural_log_function&);
template bool evaluate_element_wise_unary<inverse_cosine_function>(const core::tensor_handle&,
                                                                   const core::tensor_handle&,
                                                                   const inverse_cosine_function&);
template bool evaluate_element_wise_unary<inverse_sine_function>(const core::tensor_handle&,
                                                                 const core::tensor_handle&,
                                                                 const inverse_sine_function&);
template bool evaluate_element_wise_unary<inverse_tangent_function>(const core::tensor_handle&,
                                                                    const core::tensor_handle&,
                                                                    const inverse_tangent_function&);
template bool evaluate_element_wise_unary<inverse_hyperbolic_cosine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_cosine_function&);
template bool evaluate_element_wise_unary<inverse_hyperbolic_sine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_sine_function&);
template bool evaluate_element_wise_unary<inverse_hyperbolic_tangent_function>(
    const core::tensor_handle&, const core::tensor_handle&, const inverse_hyperbolic_tangent_function&);
template bool evaluate_element_wise_unary<cosine_function>(const core::tensor_handle&,
                                                           const core::tensor_handle&,
                                                           const cosine_function&);
template bool evaluate_element_wise_unary<hyperbolic_cosine_function>(const core::tensor_handle&,
                                                                      const core::tensor_handle&,
                                                                      const hyperbolic_cosine_function&);
template bool evaluate_element_wise_unary<error_function>(const core::tensor_handle&,
                                                          const core::tensor_handle&, const error_function&);
template bool evaluate_element_wise_unary<exponential_function>(const core::tensor_handle&,
                                                                const core::tensor_handle&,
                                                                const exponential_function&);
template bool evaluate_element_wise_unary<ceiling_function>(const core::tensor_handle&,
                                                            const core::tensor_handle&,
                                                            const ceiling_function&);
template bool evaluate_element_wise_unary<floor_function>(const core::tensor_handle&,
                                                          const core::tensor_handle&, const floor_function&);
template bool evaluate_element_wise_unary<absolute_value_function>(const core::tensor_handle&,
                                                                   const core::tensor_handle&,
                                                                   const absolute_value_function&);
template bool evaluate_element_wise_unary<sign_function>(const core::tensor_handle&,
                                                         const core::tensor_handle&, const sign_function&);
template bool evaluate_element_wise_unary<sine_function>(const core::tensor_handle&,
                                                         const core::tensor_handle&, const sine_function&);
template bool evaluate_element_wise_unary<rounded_hyperbolic_sine_function>(
    const core::tensor_handle&, const core::tensor_handle&, const rounded_hyperbolic_sine_function&);
template bool evaluate_element_wise_unary<mish_function>(const core::tensor_handle&,
                                                         const core::tensor_handle&, const mish_function&);
template bool evaluate_element_wise_unary<clamped_ramp_function>(const core::tensor_handle&,
                                                                 const core::tensor_handle&,
                                                                 const clamped_ramp_function&);
template bool evaluate_element_wise_unary<gated_clamped_ramp_function>(const core::tensor_handle&,
                                                                       const core::tensor_handle&,
                                                                       const gated_clamped_ramp_function&);
template bool evaluate_element_wise_unary<negative_function>(const core::tensor_handle&,
                                                             const core::tensor_handle&,
                                                             const negative_function&);

// Gives a one-dimensional slope the shape that lines it up with the channel dimension, which plain
// right alignment would not do. For data {2,3,4,5} and slope {3} the result is {1,3,1,1}, one
// slope per channel. A slope that does not fit this pattern keeps its own shape and follows the
// ordinary broadcasting rule.
core::static_shape prelu_effective_slope_shape(const core::static_shape& data,
                                               const core::static_shape& slope) {
  // The size() of a shape is its rank, so this passes through slopes that are not one-dimensional
  // as well as scalar data. The second test also protects data[channel] below, which needs at
  // least one dimension.
  if (slope.size() != 1 || data.empty()) return slope;
  // The channel is dimension 1 when the data has two or more dimensions, and dimension 0
  // otherwise. Data {4} with slope {4} thus yields {4}.
  const std::size_t channel = data.size() > 1 ? 1 : 0;
  // A length that differs from the channel count is left alone: slope {1} still broadcasts
  // everywhere, and slope {5} against data {2,3,5} pairs with the last dimension. When both
  // readings fit, as with data {2,3,3} and slope {3}, the channel wins and the result is {1,3,1}.
  if (data[channel] != slope[0]) return slope;
  // Starts with a 1 for each data dimension and then sets only the channel. The product of the
  // lengths stays slope[0], so the slope buffer can be read under the new shape without moving any
  // values.
  core::static_shape effective(data.size(), 1);
  effective[channel] = slope[0];
  return effective;
}

// Runs PReLU as a two-input broadcast in which only the slope may stretch. The data's element type
// selects the kernel and is also used to read the slope and to write the output.
bool evaluate_prelu(const core::tensor_handle& data, const core::tensor_handle& slope,
                    const core::tensor_handle& output) {
  const core::element_type type = core::tensor_handle_element_type(data);
  return core::dispatch_element_type<prelu_function::types>(type, [&]<core::element_code C>() {
    using T = core::element_type_t<C>;
    const core::static_shape& shape = core::tensor_handle_shape(data);
    // The adjusted shape is a local value and the slope tensor keeps its own shape. It must remain
    // a named variable, because the array below stores its address for plan_broadcast.
    const core::static_shape effective = prelu_effective_slope_shape(shape, core::tensor_handle_shape(slope));
    const std::array<const shape_lengths*, 2> shapes{&shape, &effective};
    const broadcast_plan plan = plan_broadcast(shapes, right_aligned);
    // Ordinary broadcasting would also let the slope enlarge the data: data {1,3} with slope {2,3}
    // plans an output of {2,3}. The result has to keep the data's shape, so this comparison comes
    // before broadcast_run writes anything.
    INFERIUM_CHECK(plan.output_shape == shape, "The slope does not broadcast to the data's shape");
    // Data precedes slope here, just as in the shapes array, and the functor receives its
    // arguments in that order. PReLU is not symmetric, so swapping one pair would change the
    // results.
    broadcast_run(plan, static_cast<T*>(core::tensor_handle_data(output, type)), prelu_function{},
                  static_cast<const T*>(core::tensor_handle_data(data, type)),
                  static_cast<const T*>(core::tensor_handle_data(slope, type)));
  });
}

// Picks each output element from one of two inputs according to a condition, with all three
// broadcast together. The element type is taken from input 1 because input 0 is the condition;
// input 2 is read as that same type.
bool evaluate_select(const graph::tensor_list& inputs, const core::tensor_handle& output,
                     const core::broadcast_spec& spec) {
  const core::element_type type = core::tensor_handle_element_type(inputs.at(1));
  // Selection only copies values, so elements travel as unsigned integers of equal width: a 4-byte
  // float moves as std::uint32_t. Bit patterns such as NaN payloads and negative zero survive, and
  // types of one width share a kernel. The bits_t alias falls back to 64 bits for sizes other than
  // 1, 2 and 4, so listed types must be 1, 2, 4 or 8 bytes wide.
  return core::dispatch_element_type<select_function::types>(type, [&]<core::element_code C>() {
    using T = bits_t<sizeof(core::element_type_t<C>)>;
    // With nothing to write, the call stops before planning and before input 2 is touched.
    if (core::tensor_handle_element_count(output) == 0) return;
    // Condition, then-values and else-values must appear in this order both here and in the
    // broadcast_run call, since shapes and buffers are matched by position.
    const std::array<const shape_lengths*, 3> shapes{&core::tensor_handle_shape(inputs[0]),
                                                     &core::tensor_handle_shape(inputs[1]),
                                                     &core::tensor_handle_shape(inputs.at(2))};
    // The select_kernel members at the end pass the same third argument to plan_broadcast, so the
    // two paths plan alike; a change to one belongs in the other too. The condition is read as
    // bytes whatever type the values have.
    broadcast_run(plan_broadcast(shapes, spec, 1), static_cast<T*>(core::tensor_handle_data(output, type)),
                  select_function{}, static_cast<const std::uint8_t*>(core::tensor_handle_data(inputs[0])),
                  static_cast<const T*>(core::tensor_handle_data(inputs[1], type)),
                  static_cast<const T*>(core::tensor_handle_data(inputs[2], type)));
  });
}

// ---- per-width members with function pointers ----

void row_major_strides_into(const shape_lengths& shape, std::uint64_t* destination, std::size_t length) {
  // Writes the strides right-aligned into an array of length entries. Shape {2,3,4} with length 5
  // gives 24, 24, 12, 4, 1. The length must be at least the rank, because the unsigned subtraction
  // length - rank would otherwise wrap and the writes would leave the array.
  const std::size_t rank = shape.size();
  std::uint64_t stride = 1;
  // Testing and decrementing in one expression lets an unsigned k reach 0 and stop there. A rank
  // of 0 skips the loop and leaves the stride at 1.
  for (std::size_t k = rank; k-- > 0;) {
    // The stride is stored before it is multiplied, so the last dimension gets 1 and each earlier
    // one gets the product of the lengths after it. A zero length makes the strides before it 0:
    // {2,0,4} gives 0, 4, 1.
    destination[length - rank + k] = stride;
    stride *= shape[k];
  }
  // By now stride holds the product of all the lengths, and the unused leading entries receive
  // that total. For a scalar shape this fills the entire array with 1.
  for (std::size_t k = 0; k < length - rank; ++k) destination[k] = stride;
}

// Generates one right-aligned and one axis-aligned overload for an element type. T and F are
// separate parameters because several storage widths share one function pointer type. The function
// is chosen at run time by the caller, unlike the functor entries above, whose operation is part
// of the template.
#define INFERIUM_BINARY_KERNEL_MEMBERS(T, F)                                                       \
  void numpy_broadcast_binary_kernel(const T* a, const T* b, T* out, const shape_lengths& shape_a, \
                                     const shape_lengths& shape_b, F f) {                          \
    run_two(a, b, out, shape_a, shape_b, right_aligned, f);                                        \
  }                                                                                                \
  void axis_broadcast_binary_kernel(const T* a, const T* b, T* out, const shape_lengths& shape_a,  \
                                    const shape_lengths& shape_b, std::int64_t axis, F f) {        \
    run_two_axis(a, b, out, shape_a, shape_b, axis, f);                                            \
  }

// The 8-, 16- and 32-bit overloads all take u32_binary_function, so overload resolution depends on
// the element pointers alone. A function used with the narrow types has to work on values held in
// its wider parameters.
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint8_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint16_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint32_t, u32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(std::uint64_t, u64_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(float, f32_binary_function)
INFERIUM_BINARY_KERNEL_MEMBERS(double, f64_binary_function)
#undef INFERIUM_BINARY_KERNEL_MEMBERS

void functor_elementwise_kernel(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out,
                                std::uint64_t count, u32_binary_function f) {
  // A flat loop with no shapes: all three arrays must hold count elements, and a count of 0
  // touches nothing. Each pair is read before its result is stored at the same index, so out may
  // be the same array as a or b.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
}

void functor_elementwise_kernel(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out,
                                std::uint64_t count, u64_binary_function f) {
  // The 64-bit counterpart has its own overload because its values need the wider function type.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = f(a[i], b[i]);
}

// The output is std::uint8_t whatever T is, so run_two deduces different input and output types
// here. The macro covers right alignment only; the axis-aligned form has its own macro since it is
// generated for a different set of types.
#define INFERIUM_BOOLEAN_MEMBERS(T, F)                                                                   \
  void numpy_broadcast_boolean_kernel(const T* a, const T* b, std::uint8_t* out,                         \
                                      const shape_lengths& shape_a, const shape_lengths& shape_b, F f) { \
    run_two(a, b, out, shape_a, shape_b, right_aligned, f);                                              \
  }
// Double has no overload taking a predicate and is served by the equality overloads further down.
// The axis-aligned list below also leaves out the 8-bit element type.
INFERIUM_BOOLEAN_MEMBERS(std::uint8_t, u32_predicate)
INFERIUM_BOOLEAN_MEMBERS(std::uint16_t, u32_predicate)
INFERIUM_BOOLEAN_MEMBERS(std::uint32_t, u32_predicate)
INFERIUM_BOOLEAN_MEMBERS(std::uint64_t, u64_predicate)
INFERIUM_BOOLEAN_MEMBERS(float, f32_predicate)
#undef INFERIUM_BOOLEAN_MEMBERS

#define INFERIUM_BOOLEAN_AXIS_MEMBERS(T, F)                                                      \
  void axis_broadcast_boolean_kernel(const T* a, const T* b, std::uint8_t* out,                  \
                                     const shape_lengths& shape_a, const shape_lengths& shape_b, \
                                     std::int64_t axis, F f) {                                   \
    run_two_axis(a, b, out, shape_a, shape_b, axis, f);                                          \
  }
INFERIUM_BOOLEAN_AXIS_MEMBERS(std::uint16_t, u32_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBERS(std::uint32_t, u32_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBERS(std::uint64_t, u64_predicate)
INFERIUM_BOOLEAN_AXIS_MEMBERS(float, f32_predicate)
#undef INFERIUM_BOOLEAN_AXIS_MEMBERS

void numpy_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b) {
  // Without a predicate argument the comparison is fixed to equality. The functor's type is known
  // at compile time, so the call can be inlined, while the overload taking f32_predicate calls
  // through a pointer. The two float overloads differ only by that last argument.
  run_two(a, b, out, shape_a, shape_b, right_aligned, equal_function{});
}

void numpy_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                    const shape_lengths& shape_a, const shape_lengths& shape_b) {
  // Double uses the same equality functor, instantiated for its own width, so the operands are not
  // narrowed to float first.
  run_two(a, b, out, shape_a, shape_b, right_aligned, equal_function{});
}

void axis_broadcast_boolean_kernel(const float* a, const float* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis) {
  // The axis-aligned form of the fixed equality comparison; here the trailing argument is the axis
  // and not a predicate.
  run_two_axis(a, b, out, shape_a, shape_b, axis, equal_function{});
}

void axis_broadcast_boolean_kernel(const double* a, const double* b, std::uint8_t* out,
                                   const shape_lengths& shape_a, const shape_lengths& shape_b,
                                   std::int64_t axis) {
  run_two_axis(a, b, out, shape_a, shape_b, axis, equal_function{});
}

// Compares two arrays of equal length directly, avoiding the cost of a broadcast plan when the
// caller already knows that the shapes match.
void equal_f32_flat_kernel(const float* a, const float* b, std::uint8_t* out, std::uint64_t count) {
  // Equality is by floating-point value and not by bits: NaN against NaN stores 0, while 0.0
  // against -0.0 stores 1. The output holds exactly 0 or 1.
  for (std::uint64_t i = 0; i < count; ++i) out[i] = a[i] == b[i] ? 1 : 0;
}

// Generates the raw-pointer form of select for one width. The caller chooses the broadcast rule
// through spec, and the three shapes arrive in one struct whose members are referenced only while
// the plan is built. In contrast to evaluate_select there is no early return for an empty output,
// so that case goes on to the plan and the driver.
#define INFERIUM_SELECT_MEMBER(T)                                                                       \
  void select_kernel(const std::uint8_t* condition, const T* then_values, const T* else_values, T* out, \
                     const select_shapes& shapes, const core::broadcast_spec& spec) {                   \
    const std::array<const shape_lengths*, 3> all{&shapes.condition, &shapes.then_values,               \
                                                  &shapes.else_values};                                 \
    broadcast_run(plan_broadcast(all, spec, 1), out, select_function{}, condition, then_values,         \
                  else_values);                                                                         \
  }
// These four widths are the ones bits_t can produce. Values of another type with the same width
// can be selected through them, because elements are copied without being interpreted.
INFERIUM_SELECT_MEMBER(std::uint8_t)
INFERIUM_SELECT_MEMBER(std::uint16_t)
INFERIUM_SELECT_MEMBER(std::uint32_t)
INFERIUM_SELECT_MEMBER(std::uint64_t)
#undef INFERIUM_SELECT_MEMBER

}  // namespace inferium::ops
