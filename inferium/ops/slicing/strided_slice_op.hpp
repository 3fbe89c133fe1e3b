#pragma once
// Strided slice of the data (input 0): per slice position a begin (input 1), an end (input 2) and
// a stride (input 3), modified by five masks whose value 1 at position p ignores the begin, ignores
// the end, inserts a new axis of length 1, picks one index and removes the axis (shrink), or
// stands for all data axes that no other position names (ellipsis). A negative stride reads
// backwards. Inputs 1 to 3 are one-dimensional integer lists of one length; a node built without
// strides gets a list of ones as long as begin. Host evaluation copies raw elements, so every
// element type is sliced.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/slicing/strided_slice_shape.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(strided_slice_op)

inline constexpr const char* strided_slice_begin_mask_name = "begin_mask";
inline constexpr const char* strided_slice_end_mask_name = "end_mask";
inline constexpr const char* strided_slice_new_axis_mask_name = "new_axis_mask";
inline constexpr const char* strided_slice_shrink_axis_mask_name = "shrink_axis_mask";
inline constexpr const char* strided_slice_ellipsis_mask_name = "ellipsis_mask";
// Element type of the default strides.
inline constexpr core::element_type strided_slice_default_stride_type = core::element_type_i64;

class INFERIUM_API strided_slice_op final : public op_base {
 public:
  // The operation-set form: no inputs, empty masks, not validated.
  strided_slice_op() = default;
  strided_slice_op(const graph::output_port& data, const graph::output_port& begin,
                   const graph::output_port& end, const graph::output_port& strides,
                   const strided_slice_masks& masks);
  // Strides of 1 from make_default_strides.
  strided_slice_op(const graph::output_port& data, const graph::output_port& begin,
                   const graph::output_port& end, const strided_slice_masks& masks);

  INFERIUM_OP_TABLE_RECORD(strided_slice_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(strided_slice_begin_mask_name, &strided_slice_op::begin_mask_),
        attribute_field(strided_slice_end_mask_name, &strided_slice_op::end_mask_),
        attribute_field(strided_slice_new_axis_mask_name, &strided_slice_op::new_axis_mask_),
        attribute_field(strided_slice_shrink_axis_mask_name, &strided_slice_op::shrink_axis_mask_),
        attribute_field(strided_slice_ellipsis_mask_name, &strided_slice_op::ellipsis_mask_));
  }
  strided_slice_masks masks() const;
  const std::vector<std::int64_t>& begin_mask() const { return begin_mask_; }
  const std::vector<std::int64_t>& end_mask() const { return end_mask_; }

  // Index element types, mask values and sizes are checked; a node with three inputs gets its
  // default strides as input 3 first.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True with four inputs.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  // Bounds and symbols pass when the begin and end positions that the masks do not cover are
  // known exactly and so are the strides.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  // Folding is tried whatever the inputs are (unless disabled for the node): a begin or end that
  // its mask covers completely does not need to be a constant.
  bool can_fold_constants(const graph::output_port_list& inputs) const override;
  bool fold_constants(graph::output_port_list& outputs, const graph::output_port_list& inputs) override;

 private:
  void set_masks(const strided_slice_masks& masks);
  bool index_inputs_usable() const;

  std::vector<std::int64_t> begin_mask_;
  std::vector<std::int64_t> end_mask_;
  std::vector<std::int64_t> new_axis_mask_;
  std::vector<std::int64_t> shrink_axis_mask_;
  std::vector<std::int64_t> ellipsis_mask_;
};

INFERIUM_API std::shared_ptr<strided_slice_op> make_strided_slice_op(const graph::output_port& data,
                                                                     const graph::output_port& begin,
                                                                     const graph::output_port& end,
                                                                     const graph::output_port& strides,
                                                                     const strided_slice_masks& masks);

// The strides a node without a strides input gets: a constant of ones when begin (or else end)
// has a static length; otherwise ones broadcast over the shape of begin, whose rank must be 1
// (a check failure otherwise).
INFERIUM_API graph::node_ptr make_default_strides(const graph::output_port& begin,
                                                  const graph::output_port& end);

// The shape rule over the node's own masks.
INFERIUM_API std::vector<core::partial_shape> infer_strided_slice_shape(
    const strided_slice_op& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

// Supporting rules of bound propagation and folding.
// True when the shape's rank is static, the upper bound u of its first dimension is finite and
// not above the mask's length, and mask[k] != 0 for every k < u.
INFERIUM_API bool mask_covers_index_input(const core::partial_shape& shape,
                                          const std::vector<std::int64_t>& mask);
// True when the mask covers input i, or when the input's source has both bounds and they agree at
// every position outside the mask.
INFERIUM_API bool index_input_bounds_usable(const graph::node_base& node, std::uint64_t i,
                                            const std::vector<std::int64_t>& mask);
// A zero constant in place of input value i when the mask covers it; otherwise the value itself.
INFERIUM_API graph::output_port replace_fully_masked_index_input(const graph::output_port_list& values,
                                                                 std::uint64_t i,
                                                                 const std::vector<std::int64_t>& mask);

}  // namespace inferium::ops
