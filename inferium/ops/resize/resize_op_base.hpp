#pragma once
// Base of the two later resize classes: the resize attribute record, construction from two,
// three or four inputs (the target-sizes and scales inputs carry the input marker), the visit
// of the eight attributes and the element-type checks that the classes' validation runs.

#include <cstdint>

#include "inferium/core/element_type.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/resize/resize_attributes.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(resize_op_base)

// Attribute names, in visit order.
inline constexpr const char* resize_mode_attribute_name = "mode";
inline constexpr const char* resize_shape_calculation_attribute_name = "shape_calculation_mode";
inline constexpr const char* resize_coordinate_transform_attribute_name = "coordinate_transformation_mode";
inline constexpr const char* resize_nearest_rounding_attribute_name = "nearest_mode";
inline constexpr const char* resize_antialias_attribute_name = "antialias";
inline constexpr const char* resize_padding_begin_attribute_name = "pads_begin";
inline constexpr const char* resize_padding_end_attribute_name = "pads_end";
inline constexpr const char* resize_cubic_coefficient_attribute_name = "cube_coeff";

class INFERIUM_API resize_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return resize_op_base_type_info(); }
  bool visit_attributes(core::attribute_visitor& visitor) override;

  const resize_attributes& attributes() const { return attributes_; }
  void set_attributes(const resize_attributes& attributes) { attributes_ = attributes; }

 protected:
  // The operation-set form: no inputs, default attributes.
  resize_op_base() = default;
  // Data and sizes or scales; input 1 is marked.
  resize_op_base(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                 const resize_attributes& attributes);
  // Data, sizes or scales, axes; input 1 is marked.
  resize_op_base(const graph::output_port& data, const graph::output_port& sizes_or_scales,
                 const graph::output_port& axes, const resize_attributes& attributes);
  // Data, sizes, scales, axes; inputs 1 and 2 are marked.
  resize_op_base(const graph::output_port& data, const graph::output_port& sizes,
                 const graph::output_port& scales, const graph::output_port& axes,
                 const resize_attributes& attributes);

  resize_attributes attributes_;
};

// Each check is a check failure naming the node when the type is not accepted.
// Data (input 0): dynamic, bf16, f16, f32, i8, i32, i64, u8.
INFERIUM_API void resize_check_data_element_type(const graph::node_base& node);
// Sizes and axes: i32, i64, u32, u64.
INFERIUM_API void resize_check_sizes_element_type(const graph::node_base& node, core::element_type type);
INFERIUM_API void resize_check_axes_element_type(const graph::node_base& node, core::element_type type);
// Scales: bf16, f16, f32.
INFERIUM_API void resize_check_scales_element_type(const graph::node_base& node, core::element_type type);

}  // namespace inferium::ops
