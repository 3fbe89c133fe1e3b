/*
 * Guards the reference convolution kernels and picks their instantiation. Handles, element types
 * and shapes are tested first and answer false on a mismatch; then the geometry is checked, the
 * output resized and the typed kernel run.
 */
#include "inferium/ops/convolution/convolution_evaluation.hpp"

#include "inferium/core/tensor.hpp"

namespace inferium::ops {

namespace {

// T must be the C++ type that belongs to `type`, as the dispatch below ensures.
template <typename T>
void run_typed(const graph::tensor_list& inputs, const core::tensor_handle& output,
               const convolution_geometry& g, bool transposed, core::element_type type) {
  const T* data = core::tensor_handle_data_as<T>(inputs[0], type);
  const T* filter = core::tensor_handle_data_as<T>(inputs[1], type);
  T* out = core::tensor_handle_data_as<T>(output, type);
  if (transposed) {
    convolution_transposed(data, filter, out, g);
  } else {
    convolution_forward(data, filter, out, g);
  }
}

}  // namespace

bool run_convolution_kernel(const graph::tensor_list& inputs, const core::tensor_handle& output,
                            const convolution_geometry& geometry, bool transposed) {
  if (inputs.size() < 2 || !core::handle_is_set(inputs[0]) || !core::handle_is_set(inputs[1]) ||
      !core::handle_is_set(output))
    return false;
  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (core::tensor_handle_element_type(inputs[1]) != type || core::tensor_handle_element_type(output) != type)
    return false;
  // The 16-bit floats are not in this list, so callers have to convert them beforehand.
  if (!convolution_evaluated_types::contains(type)) return false;
  // The kernels take their extents from the geometry alone, so it has to describe these very
  // tensors.
  if (core::tensor_handle_shape(inputs[0]) != geometry.data_shape ||
      core::tensor_handle_shape(inputs[1]) != geometry.filter_shape)
    return false;
  // Checked before the output is resized, so that a bad geometry leaves the output as it was.
  convolution_geometry_check(geometry, transposed);
  // Precedes the dispatch because run_typed fetches the output pointer, which must belong to the
  // resized tensor.
  core::tensor_handle_set_shape(output, geometry.output_shape);
  return core::dispatch_element_type<convolution_evaluated_types>(type, [&]<core::element_code C>() {
    run_typed<core::element_type_t<C>>(inputs, output, geometry, transposed, type);
  });
}

}  // namespace inferium::ops
