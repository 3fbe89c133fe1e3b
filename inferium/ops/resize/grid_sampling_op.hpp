#pragma once
// Sampling of a data tensor [N, C, H, W] at the normalised positions of a grid [N, Ho, Wo, 2]
// (column first, row second), giving [N, C, Ho, Wo]; evaluated on the host for f32 data and grid.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/grid_sampling_kernel.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(grid_sampling_op)

// "bilinear" (0), "bicubic" (1), "nearest" (2); made once on first use.
INFERIUM_API const core::enum_text_table& grid_interpolation_mode_names();
// "zeros" (0), "border" (1), "reflection" (2); made once on first use.
INFERIUM_API const core::enum_text_table& grid_out_of_range_mode_names();

class INFERIUM_API grid_sampling_op final : public op_base {
 public:
  // The operation-set form: no input, not validated, default settings.
  grid_sampling_op() = default;
  grid_sampling_op(const graph::output_port& data, const graph::output_port& grid,
                   const grid_sampling_settings& settings);

  INFERIUM_OP_TABLE_RECORD(grid_sampling_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("align_corners", &grid_sampling_op::corner_aligned_),
        attribute_field("mode", &grid_sampling_op::interpolation_, &visit_interpolation),
        attribute_field("padding_mode", &grid_sampling_op::out_of_range_, &visit_out_of_range));
  }

  // The grid must be real (or dynamic); output 0 gets the data's element type.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True exactly when both inputs are f32.
  bool has_evaluate() const override;
  // One output tensor (a check failure otherwise); its shape is set, then false without data
  // for inputs other than f32.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  grid_sampling_settings settings() const { return {corner_aligned_, interpolation_, out_of_range_}; }

 private:
  static void visit_interpolation(core::attribute_visitor& visitor, const std::string& name,
                                  grid_interpolation_mode& field);
  static void visit_out_of_range(core::attribute_visitor& visitor, const std::string& name,
                                 grid_out_of_range_mode& field);

  bool corner_aligned_ = false;
  grid_interpolation_mode interpolation_ = grid_interpolation_mode::bilinear_sampling;
  grid_out_of_range_mode out_of_range_ = grid_out_of_range_mode::zero_fill;
};

// The output shape from the data and grid shapes; failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> grid_sampling_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

INFERIUM_API std::shared_ptr<grid_sampling_op> make_grid_sampling_op(const graph::output_port& data,
                                                                     const graph::output_port& grid,
                                                                     const grid_sampling_settings& settings);

}  // namespace inferium::ops
