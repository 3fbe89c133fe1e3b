#pragma once
// The anchor boxes of one feature layer: for every position of an H x W layer over an IH x IW
// image, the boxes of anchor-box generation and a row of variances. Inputs: the layer size and the
// image size, 1-D integer tensors whose first two values are height and width. Output: f32
// [2, 4 * H * W * P], P the boxes generated per position.
//
// Two forms share the operation name: the first holds the twelve attributes of the first sets and
// always puts the max-size box before the ratio boxes of one min size; the second holds the ordering
// flag as well.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/anchor_box_kernel.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(anchor_box_op)
INFERIUM_OP_DECLARE(anchor_box_op_v2)

// Attribute keys shared by the anchor-box operations.
inline constexpr const char* anchor_box_clip_key = "clip";
inline constexpr const char* anchor_box_step_key = "step";
inline constexpr const char* anchor_box_offset_key = "offset";
inline constexpr const char* anchor_box_variances_key = "variance";

// Shared by both forms: the attributes, the visit in the serialised order and validation.
class INFERIUM_API anchor_box_op_common : public op_base {
 public:
  const anchor_box_attributes& attributes() const { return attributes_; }
  void validate_node() override;
  bool has_evaluate() const override;

 protected:
  anchor_box_op_common() = default;
  anchor_box_op_common(const graph::output_port& layer_size, const graph::output_port& image_size,
                       anchor_box_attributes attributes);
  // Visits the first twelve fields, and the ordering flag when `with_order` is set.
  bool visit_fields(core::attribute_visitor& visitor, bool with_order);
  // Boxes per position as this form counts them.
  virtual std::int64_t boxes_per_position() const = 0;

  anchor_box_attributes attributes_;
};

class INFERIUM_API anchor_box_op final : public anchor_box_op_common {
 public:
  anchor_box_op() = default;
  // The ordering flag of the record is ignored: this form keeps it set.
  anchor_box_op(const graph::output_port& layer_size, const graph::output_port& image_size,
                anchor_box_attributes attributes);
  INFERIUM_OP_TABLE_RECORD(anchor_box_op)
  // Takes the record over (its ordering flag is ignored); no validation.
  void set_attributes(anchor_box_attributes attributes);
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  std::int64_t boxes_per_position() const override;
};

class INFERIUM_API anchor_box_op_v2 final : public anchor_box_op_common {
 public:
  anchor_box_op_v2() = default;
  anchor_box_op_v2(const graph::output_port& layer_size, const graph::output_port& image_size,
                   anchor_box_attributes attributes);
  INFERIUM_OP_TABLE_RECORD(anchor_box_op_v2)
  // Takes the record over; no validation.
  void set_attributes(anchor_box_attributes attributes);
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  std::int64_t boxes_per_position() const override;
};

// Both inputs' partial shapes, after checking that each has an integer element type (dynamic
// passes); a failure names the input by its role and gives its type.
INFERIUM_API std::vector<core::partial_shape> anchor_box_input_shapes(const graph::node_base& node);

// [2, H * W * P * 4] when the layer size is known through the accessor or a constant producer,
// [2, ?] otherwise. `boxes_per_position` is P.
INFERIUM_API std::vector<core::partial_shape> anchor_box_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor, std::int64_t boxes_per_position);

// The first form's boxes per position, as a dimension.
INFERIUM_API core::dimension prior_box_number_of_priors(const anchor_box_op& node);

// Runs the generation kernel of the inputs' element type T over the first form's twelve fields
// (ordering flag set) and returns true.
template <typename T>
INFERIUM_API bool prior_box_evaluate_typed(const core::tensor_handle& layer_size,
                                           const core::tensor_handle& image_size, core::tensor_handle& output,
                                           const anchor_box_attributes& attributes);

INFERIUM_API std::shared_ptr<anchor_box_op> make_prior_box_op(const graph::output_port& layer_size,
                                                              const graph::output_port& image_size,
                                                              anchor_box_attributes attributes);
INFERIUM_API std::shared_ptr<anchor_box_op_v2> make_prior_box_ordered_op(const graph::output_port& layer_size,
                                                                         const graph::output_port& image_size,
                                                                         anchor_box_attributes attributes);

}  // namespace inferium::ops
