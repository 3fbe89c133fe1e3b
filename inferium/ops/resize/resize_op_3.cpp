#include "inferium/ops/resize/resize_op_3.hpp"

#include <cmath>
#include <cstring>

#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "inferium/ops/reference/resize_kernels.hpp"
#include "inferium/ops/resize/resize_shape_inference.hpp"

namespace inferium::ops {

resize_op_3::resize_op_3(const graph::output_port& data, const graph::output_port& sizes,
                         const graph::output_port& scales, const resize_attributes& attributes)
    : resize_op_base(data, sizes, scales, attributes) {
  graph::add_input_marker_attribute(input_port(2));
  run_validation();
}

resize_op_3::resize_op_3(const graph::output_port& data, const graph::output_port& sizes,
                         const graph::output_port& scales, const graph::output_port& axes,
                         const resize_attributes& attributes)
    : resize_op_base(data, sizes, scales, axes, attributes) {
  run_validation();
}

void resize_op_3::validate_node() {
  INFERIUM_NODE_CHECK(*this, input_count() == 3 || input_count() == 4,
                      "The resize takes three or four inputs, not ", input_count());
  resize_check_data_element_type(*this);
  resize_check_sizes_element_type(*this, input_element_type(1));
  resize_check_scales_element_type(*this, input_element_type(2));
  if (input_count() == 4) resize_check_axes_element_type(*this, input_element_type(3));
  const auto mode = static_cast<std::int32_t>(attributes_.mode);
  INFERIUM_NODE_CHECK(*this, mode >= 0 && mode <= 3, "This resize version does not offer the mode ",
                      core::enum_value_to_name(resize_mode_names(), mode));
  std::vector<core::partial_shape> shapes;
  for (std::uint64_t i = 0; i < input_count(); ++i) shapes.push_back(input_partial_shape(i));
  std::vector<std::int64_t> begin, end;
  const std::vector<core::partial_shape> out =
      resize_shape_infer_4(*this, shapes, begin, end, empty_tensor_accessor());
  set_output_type(0, input_element_type(0), out.at(0));
}

graph::node_ptr resize_op_3::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() > 3) {
    return std::make_shared<resize_op_3>(inputs.at(0), inputs.at(1), inputs.at(2), inputs.at(3), attributes_);
  }
  return std::make_shared<resize_op_3>(inputs.at(0), inputs.at(1), inputs.at(2), attributes_);
}

bool resize_op_3::has_evaluate() const {
  switch (input_element_type(0).id()) {
    case core::element_code::bf16:
    case core::element_code::f16:
    case core::element_code::f32:
    case core::element_code::i8:
    case core::element_code::u8:
      return true;
    default:
      return false;
  }
}

void copy_into_padded(const void* data, void* padded, std::uint64_t element_size,
                      const std::vector<std::uint64_t>& lengths,
                      const std::vector<std::uint64_t>& padded_lengths,
                      const std::vector<std::int64_t>& begin) {
  const auto* from = static_cast<const char*>(data);
  auto* to = static_cast<char*>(padded);
  const std::size_t rank = lengths.size();
  coordinate target(rank, 0);
  const coordinate_range range(lengths);
  for (auto it = range.begin(); !it.at_end(); it.increment()) {
    const coordinate& c = *it;
    bool inside = true;
    for (std::size_t k = 0; k < rank; ++k) {
      const std::int64_t at = static_cast<std::int64_t>(c[k]) + begin[k];
      inside = inside && at >= 0 && static_cast<std::uint64_t>(at) < padded_lengths[k];
      target[k] = static_cast<std::uint64_t>(at);
    }
    if (!inside) continue;
    std::memcpy(to + broadcast_coordinate_offset(target, padded_lengths) * element_size,
                from + broadcast_coordinate_offset(c, lengths) * element_size, element_size);
  }
}

namespace {

template <typename T>
void run_typed(const core::tensor_handle& data, const std::vector<std::uint64_t>& padded_lengths,
               const std::vector<std::int64_t>& begin, const std::vector<float>& scales,
               const std::vector<std::int64_t>& axes, const core::tensor_handle& output,
               const resize_attributes& attributes) {
  std::vector<T> padded(shape_element_count(padded_lengths), T{});
  copy_into_padded(core::tensor_handle_data(data), padded.data(), sizeof(T), core::tensor_handle_shape(data),
                   padded_lengths, begin);
  run_resize_reference<T>(padded.data(), padded_lengths, scales, axes,
                          static_cast<T*>(core::tensor_handle_data(output)),
                          core::tensor_handle_shape(output), attributes);
}

}  // namespace

bool resize_op_3::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "The resize evaluation needs one output tensor, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 3 || inputs.size() == 4,
                 "The resize evaluation needs three or four inputs, not ", inputs.size());
  std::vector<core::partial_shape> shapes;
  for (const core::tensor_handle& t : inputs) {
    shapes.push_back(core::partial_shape_from_static_shape(core::tensor_handle_shape(t)));
  }
  std::vector<std::int64_t> begin = attributes_.padding_begin;
  std::vector<std::int64_t> end = attributes_.padding_end;
  const vector_tensor_accessor accessor(inputs);
  const std::vector<core::partial_shape> out = resize_shape_infer_4(*this, shapes, begin, end, accessor);
  INFERIUM_NODE_CHECK(*this, core::partial_shape_is_static(out.at(0)), "The resize output shape ",
                      core::partial_shape_to_text(out.at(0)), " is not static for the given tensors");
  core::tensor_handle_set_shape(outputs[0], core::partial_shape_to_lengths(out[0]));

  const core::element_type type = core::tensor_handle_element_type(inputs[0]);
  if (type == core::element_type_bf16 || type == core::element_type_f16) {
    return evaluate_with_promoted_types(*this, outputs, inputs);
  }
  if (type != core::element_type_f32 && type != core::element_type_i8 && type != core::element_type_u8)
    return false;

  const core::partial_shape padded_shape = padded_partial_shape(shapes[0], begin, end);
  INFERIUM_NODE_CHECK(*this, core::partial_shape_is_static(padded_shape),
                      "The resize paddings leave the data shape ", core::partial_shape_to_text(shapes[0]),
                      " with a negative length");
  const std::vector<std::uint64_t> padded = core::partial_shape_to_lengths(padded_shape);
  const std::size_t rank = padded.size();
  const std::vector<std::int64_t> axes = resize_axes(*this, 3, inputs.size() == 4, rank, accessor).values;

  std::vector<float> scales;
  if (attributes_.shape_calculation == resize_shape_calculation::scales) {
    scales = tensor_float_values(inputs[2]);
  } else {
    const std::vector<std::int64_t> sizes = tensor_int64_values(inputs[1]);
    for (std::size_t j = 0; j < axes.size() && j < sizes.size(); ++j) {
      scales.push_back(static_cast<float>(sizes[j]) /
                       static_cast<float>(padded[static_cast<std::size_t>(axes[j])]));
    }
  }
  INFERIUM_NODE_CHECK(*this, scales.size() >= axes.size(), "The resize needs one scale per axis, ",
                      axes.size(), " in all");
  scales.resize(axes.size());
  for (std::size_t j = 0; j < axes.size(); ++j) {
    INFERIUM_NODE_CHECK(*this, std::isfinite(scales[j]) && scales[j] > 0.0f, "The resize scale ", scales[j],
                        " of axis ", axes[j], " must be positive and finite");
  }
  switch (type.id()) {
    case core::element_code::f32:
      run_typed<float>(inputs[0], padded, begin, scales, axes, outputs[0], attributes_);
      break;
    case core::element_code::i8:
      run_typed<std::int8_t>(inputs[0], padded, begin, scales, axes, outputs[0], attributes_);
      break;
    default:
      run_typed<std::uint8_t>(inputs[0], padded, begin, scales, axes, outputs[0], attributes_);
      break;
  }
  return true;
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(resize_op_3, inferium::ops::resize_op_3)
