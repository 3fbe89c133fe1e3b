#pragma once
// Anchor boxes whose widths and heights are listed, one pair per box, centred on every position of
// the layer grid in image-normalised coordinates, with a row of variances. Inputs, output and
// shape rule as for the anchor-box operation, with P the number of listed widths.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/explicit_anchor_box_kernel.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(explicit_anchor_box_op)

class INFERIUM_API explicit_anchor_box_op final : public op_base {
 public:
  explicit_anchor_box_op() = default;
  explicit_anchor_box_op(const graph::output_port& layer_size, const graph::output_port& image_size,
                         explicit_anchor_box_attributes attributes);
  INFERIUM_OP_TABLE_RECORD(explicit_anchor_box_op)

  const explicit_anchor_box_attributes& attributes() const { return attributes_; }
  // Takes the record over; no validation.
  void set_attributes(explicit_anchor_box_attributes attributes) { attributes_ = std::move(attributes); }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

 private:
  explicit_anchor_box_attributes attributes_;
};

INFERIUM_API std::shared_ptr<explicit_anchor_box_op> make_explicit_anchor_box_op(
    const graph::output_port& layer_size, const graph::output_port& image_size,
    explicit_anchor_box_attributes attributes);

}  // namespace inferium::ops
