/*
 * Defines the grid sampling node: its attribute texts, its shape rule and its evaluation on the
 * host. One shape function serves both graph validation, where dimensions may be unknown, and
 * evaluation, where the real tensor shapes go through the same checks before the kernel runs. The
 * settings live in three members that the attribute visitor can reach, and they are gathered into
 * one record again for cloning and for the kernel.
 */
#include "inferium/ops/resize/grid_sampling_op.hpp"

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_registration.hpp"

namespace inferium::ops {

namespace {
constexpr const char* interpolation_type_name = "grid_sampling_interpolation_mode_kind";
constexpr const char* out_of_range_type_name = "grid_sampling_padding_mode_kind";

core::dimension dim(const core::partial_shape& s, std::int64_t i) { return core::partial_shape_at(s, i); }
}  // namespace

// The table is a static local, built on the first call and kept until the program ends, so callers
// may hold on to the returned reference.
const core::enum_text_table& grid_interpolation_mode_names() {
  static const core::enum_text_table table(interpolation_type_name,
                                           {{"bilinear", 0}, {"bicubic", 1}, {"nearest", 2}});
  return table;
}

const core::enum_text_table& grid_out_of_range_mode_names() {
  static const core::enum_text_table table(out_of_range_type_name,
                                           {{"zeros", 0}, {"border", 1}, {"reflection", 2}});
  return table;
}

// Ties the field to its own name table, which gives `attribute_fields()` a visitor function with
// the signature it needs for an enumeration member.
void grid_sampling_op::visit_interpolation(core::attribute_visitor& visitor, const std::string& name,
                                           grid_interpolation_mode& field) {
  visit_enum_text_attribute(visitor, name, field, grid_interpolation_mode_names());
}

void grid_sampling_op::visit_out_of_range(core::attribute_visitor& visitor, const std::string& name,
                                          grid_out_of_range_mode& field) {
  visit_enum_text_attribute(visitor, name, field, grid_out_of_range_mode_names());
}

grid_sampling_op::grid_sampling_op(const graph::output_port& data, const graph::output_port& grid,
                                   const grid_sampling_settings& settings)
    : op_base({data, grid}),
      corner_aligned_(settings.corner_aligned),
      interpolation_(settings.interpolation),
      out_of_range_(settings.out_of_range_mode) {
  // Validation comes last because it needs the inputs that the base constructor has connected.
  run_validation();
}

// Combines the two shapes: batch from both, channels from the data, height and width from the
// grid. Data [2, 3, 8, 8] with grid [2, 5, 6, 2] gives [2, 3, 5, 6]; the data's own 8 x 8 does not
// influence the result.
std::vector<core::partial_shape> grid_sampling_shape_infer(const graph::node_base& node,
                                                           const std::vector<core::partial_shape>& shapes) {
  INFERIUM_NODE_CHECK(node, shapes.size() == 2, "Grid sampling takes two input shapes, not ", shapes.size());
  const core::dimension four = core::dimension_from_length(4);
  const core::dimension data_rank = core::partial_shape_rank(shapes[0]);
  const core::dimension grid_rank = core::partial_shape_rank(shapes[1]);
  // The ranks are tested for compatibility and not equality, so that an unknown rank passes and
  // only a known rank other than 4 fails.
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(data_rank, four),
                      "The grid sampling data must be 4-D, its shape is ", shapes[0]);
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(grid_rank, four),
                      "The sampling grid must be 4-D, its shape is ", shapes[1]);
  // The output has four axes whatever is known of the inputs; an entry that no branch below
  // assigns keeps the default dimension.
  std::vector<core::dimension> out(4);
  const bool data_static = core::partial_shape_rank_is_static(shapes[0]);
  // Without a grid rank its axes cannot be read, so this branch returns early with at most the
  // batch and channels, taken from the data.
  if (!core::partial_shape_rank_is_static(shapes[1])) {
    if (data_static) {
      out[0] = dim(shapes[0], 0);
      out[1] = dim(shapes[0], 1);
    }
    return {core::partial_shape_from_dimensions(std::move(out))};
  }
  INFERIUM_NODE_CHECK(node, core::dimension_compatible(dim(shapes[1], 3), core::dimension_from_length(2)),
                      "The last axis of the sampling grid must hold 2 coordinates, its shape is ", shapes[1]);
  // Grid axes 1 and 2 move to output axes 2 and 3, since output axis 1 belongs to the channels.
  // The batch set here is final only when the data's rank is unknown.
  out[0] = dim(shapes[1], 0);
  out[2] = dim(shapes[1], 1);
  out[3] = dim(shapes[1], 2);
  if (data_static) {
    core::dimension batch;
    // Merging lets a batch known on one side fill in for the other, and fails when the two
    // contradict each other, such as 2 and 3.
    INFERIUM_NODE_CHECK(node, core::dimension_merge(batch, dim(shapes[1], 0), dim(shapes[0], 0)),
                        "The batch of the sampling grid ", shapes[1], " does not match the data's ",
                        shapes[0]);
    out[0] = batch;
    out[1] = dim(shapes[0], 1);
  }
  return {core::partial_shape_from_dimensions(std::move(out))};
}

void grid_sampling_op::validate_node() {
  const core::element_type grid = input_element_type(1);
  // An element type that is still undetermined passes, so a partly typed graph can be validated; a
  // determined one must be real.
  INFERIUM_NODE_CHECK(*this, !core::element_type_is_static(grid) || core::element_type_is_real(grid),
                      "The sampling grid must have a real element type, not ", grid);
  const std::vector<core::partial_shape> out =
      grid_sampling_shape_infer(*this, graph::node_input_partial_shapes(*this));
  set_output_type(0, input_element_type(0), out[0]);
}

bool grid_sampling_op::visit_attributes(core::attribute_visitor& visitor) {
  return visit_attribute_fields(visitor, *this, attribute_fields());
}

graph::node_ptr grid_sampling_op::clone_on_inputs(const graph::output_port_list& inputs) const {
  check_input_count(inputs);
  // Building through the factory runs the validating constructor, so the copy gets its output type
  // and shape from the new inputs and not from this node.
  return make_grid_sampling_op(inputs.at(0), inputs.at(1), settings());
}

bool grid_sampling_op::has_evaluate() const {
  return input_count() == 2 && input_element_type(0) == core::element_type_f32 &&
         input_element_type(1) == core::element_type_f32;
}

bool grid_sampling_op::evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const {
  INFERIUM_CHECK(outputs.size() == 1, "Grid sampling evaluates into one output tensor, not ", outputs.size());
  INFERIUM_CHECK(inputs.size() == 2, "Grid sampling evaluates two input tensors, not ", inputs.size());
  const core::static_shape& data_shape = core::tensor_handle_shape(inputs[0]);
  const core::static_shape& grid_shape = core::tensor_handle_shape(inputs[1]);
  // Running the inference on the actual shapes proves both ranks are 4, the grid's last axis is 2
  // and the batches agree. The indexing of `data_shape` and `grid_shape` below relies on this.
  const std::vector<core::partial_shape> out = grid_sampling_shape_infer(
      *this,
      {core::partial_shape_from_static_shape(data_shape), core::partial_shape_from_static_shape(grid_shape)});
  // The output gets its shape before its data pointer is taken for the kernel, and also before the
  // type test, so a false return still leaves the shape set.
  core::tensor_handle_set_shape(outputs[0], core::partial_shape_to_lengths_strict(out[0]));
  if (core::tensor_handle_element_type(inputs[0]) != core::element_type_f32 ||
      core::tensor_handle_element_type(inputs[1]) != core::element_type_f32 ||
      core::tensor_handle_element_type(outputs[0]) != core::element_type_f32) {
    return false;
  }
  // The order is data batch, channels, height, width, then grid height and width. The grid's batch
  // is left out because the inference has matched it with the data's.
  const grid_sampling_extents e{
      static_cast<std::int64_t>(data_shape[0]), static_cast<std::int64_t>(data_shape[1]),
      static_cast<std::int64_t>(data_shape[2]), static_cast<std::int64_t>(data_shape[3]),
      static_cast<std::int64_t>(grid_shape[1]), static_cast<std::int64_t>(grid_shape[2])};
  grid_sampling_kernel(static_cast<const float*>(core::tensor_handle_data(inputs[0])),
                       static_cast<const float*>(core::tensor_handle_data(inputs[1])),
                       static_cast<float*>(core::tensor_handle_data(outputs[0])), e, settings());
  return true;
}

std::shared_ptr<grid_sampling_op> make_grid_sampling_op(const graph::output_port& data,
                                                        const graph::output_port& grid,
                                                        const grid_sampling_settings& settings) {
  return std::make_shared<grid_sampling_op>(data, grid, settings);
}

}  // namespace inferium::ops

INFERIUM_OP_DEFAULT_FACTORY(grid_sampling_op, inferium::ops::grid_sampling_op)
