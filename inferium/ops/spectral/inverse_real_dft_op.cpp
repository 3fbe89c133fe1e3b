/*
 * Builds, validates and copies the node of a transform from pair data to real values, and works
 * out its output shape. Validation checks the element types, then asks
 * inverse_real_dft_output_shape for the shape, which starts from the data shape without its pair
 * dimension and adjusts the listed axes. The constructors trigger that validation, and
 * clone_on_inputs builds its copy through the make functions, so a copy passes the same checks.
 */
#include "inferium/ops/spectral/inverse_real_dft_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/input_constant_readers.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
// Computes 2 * (n - 1), the even length whose half spectrum has n positions: 5 gives 8. An odd
// length needs an explicit signal size, since 7 is stored as 4 positions and 4 gives back 6.
core::dimension doubled_less_one(const core::dimension& n) {
  return core::dimension_multiply(core::dimension_subtract(n, core::dimension_from_length(1)),
                                  core::dimension_from_length(2));
}
}  // namespace

inverse_real_dft_op::inverse_real_dft_op(const graph::output_port& data, const graph::output_port& axes)
    : axis_transform_op_base(data, axes) {
  // Kept as the last step, so that the inputs are in place when they are validated.
  run_validation();
}

inverse_real_dft_op::inverse_real_dft_op(const graph::output_port& data, const graph::output_port& axes,
                                         const graph::output_port& signal_sizes)
    : axis_transform_op_base(data, axes, signal_sizes) {
  run_validation();
}

core::partial_shape inverse_real_dft_output_shape(const graph::node_base& node,
                                                  const std::vector<core::partial_shape>& shapes,
                                                  const tensor_accessor& accessor) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2 || shapes.size() == 3,
                      "The inverse real transform takes two or three input shapes, not ", shapes.size());
  optional_value_list<std::int64_t> axes = input_constant_values(node, 1, accessor);
  // With unknown axes a null list is passed, so only the checks on ranks and counts apply.
  axis_transform_common_checks(node, shapes, axes.found ? &axes.values : nullptr, axis_transform_pair_kind);
  const core::partial_shape& data = shapes[0];
  if (!core::partial_shape_rank_is_static(data))
    return core::partial_shape_dynamic_of_rank(core::dimension{});
  const std::int64_t r = core::dimension_length(core::partial_shape_rank(data));
  std::vector<core::dimension> out;
  // Leaves out the pair dimension. The common checks require a rank of at least 2, so at least one
  // dimension remains.
  for (std::int64_t i = 0; i + 1 < r; ++i) out.push_back(core::partial_shape_at(data, i));
  // An empty axes list is treated like an unknown one, which also keeps back() below from reading
  // an empty vector.
  if (!axes.found || axes.values.empty() || !core::partial_shape_rank_is_static(shapes[1])) {
    for (auto& d : out) d = core::dimension{};
    return core::partial_shape_from_dimensions(std::move(out));
  }
  // The common checks normalised the axes into [0, r - 2].
  const auto v = static_cast<std::size_t>(axes.values.back());
  if (shapes.size() == 2) {
    out.at(v) = doubled_less_one(core::partial_shape_at(data, static_cast<std::int64_t>(v)));
    return core::partial_shape_from_dimensions(std::move(out));
  }
  const optional_value_list<std::int64_t> sizes = input_constant_values(node, 2, accessor);
  if (!sizes.found || !core::partial_shape_rank_is_static(shapes[2])) {
    out.at(v) = core::dimension{};
    return core::partial_shape_from_dimensions(std::move(out));
  }
  // The loop below indexes sizes by axis position, so the two lists must be equally long.
  INFERIUM_NODE_CHECK(node, sizes.values.size() == axes.values.size(), "The inverse real transform has ",
                      axes.values.size(), " axes but ", sizes.values.size(), " signal sizes");
  // A given size is the output length itself, also on the last axis: data [3, 5, 2] with axes [0,
  // 1] and sizes [4, 7] gives [4, 7].
  for (std::size_t i = 0; i < axes.values.size(); ++i) {
    const std::int64_t s = sizes.values[i];
    INFERIUM_NODE_CHECK(node, s >= -1, "A signal size of the inverse real transform is ", s);
    if (s != -1) out.at(static_cast<std::size_t>(axes.values[i])) = core::dimension_from_length(s);
  }
  // Without a size for the last axis its length comes from the data: in the same example sizes [4,
  // -1] give [4, 8]. The list cannot be empty here, as it matches the non-empty axes.
  if (sizes.values.back() == -1) {
    out.at(v) = doubled_less_one(core::partial_shape_at(data, static_cast<std::int64_t>(v)));
  }
  return core::partial_shape_from_dimensions(std::move(out));
}

void inverse_real_dft_op::validate_node() {
  axis_transform_element_type_checks(*this);
  // The accessor holds no values, so axes and sizes count as known only when constants feed those
  // inputs.
  set_output_type(
      0, input_element_type(0),
      inverse_real_dft_output_shape(*this, graph::node_input_partial_shapes(*this), empty_tensor_accessor()));
}

graph::node_ptr inverse_real_dft_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  if (inputs.size() == 2) return make_inverse_real_dft_op(inputs[0], inputs[1]);
  INFERIUM_NODE_CHECK(*this, inputs.size() == 3,
                      "The inverse real transform copies onto two or three inputs, not ", inputs.size());
  return make_inverse_real_dft_op(inputs[0], inputs[1], inputs[2]);
}

std::shared_ptr<inverse_real_dft_op> make_inverse_real_dft_op(const graph::output_port& data,
                                                              const graph::output_port& axes) {
  return std::make_shared<inverse_real_dft_op>(data, axes);
}

std::shared_ptr<inverse_real_dft_op> make_inverse_real_dft_op(const graph::output_port& data,
                                                              const graph::output_port& axes,
                                                              const graph::output_port& signal_sizes) {
  return std::make_shared<inverse_real_dft_op>(data, axes, signal_sizes);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(inverse_real_dft_op, inferium::ops::inverse_real_dft_op)
