#pragma once
// The prior-box detection operation in two versions: per-prior location predictions, class
// confidences and the prior boxes themselves (and optionally auxiliary confidences and locations)
// give a list of detections of seven values each. Version 1 carries the class count; version 8
// derives it from the input shapes. Shape inference only: the detections are computed by a device.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/detection/input_list_op_base.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(prior_box_detection_op_v1)
INFERIUM_OP_DECLARE(prior_box_detection_op_v8)

// The version-1 class count (a 32-bit field) shown to visitors as a 64-bit value. A stored value
// outside the 32-bit range is a check failure and leaves the field as it was.
using int32_as_int64_adapter = int32_attribute_adapter;

class INFERIUM_API prior_box_detection_op_v1 final : public input_list_op_base {
 public:
  prior_box_detection_op_v1() = default;
  prior_box_detection_op_v1(const graph::output_port& locations, const graph::output_port& confidences,
                            const graph::output_port& prior_boxes, const detection_attribute_record& record,
                            std::int32_t class_count);
  prior_box_detection_op_v1(const graph::output_port& locations, const graph::output_port& confidences,
                            const graph::output_port& prior_boxes,
                            const graph::output_port& auxiliary_confidences,
                            const graph::output_port& auxiliary_locations,
                            const detection_attribute_record& record, std::int32_t class_count);

  INFERIUM_OP_TABLE_RECORD(prior_box_detection_op_v1)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const detection_attribute_record& attributes() const { return record_; }
  std::int32_t class_count() const { return class_count_; }

 private:
  detection_attribute_record record_;
  std::int32_t class_count_ = 0;
};

class INFERIUM_API prior_box_detection_op_v8 final : public input_list_op_base {
 public:
  prior_box_detection_op_v8() = default;
  prior_box_detection_op_v8(const graph::output_port& locations, const graph::output_port& confidences,
                            const graph::output_port& prior_boxes, const detection_attribute_record& record);
  prior_box_detection_op_v8(const graph::output_port& locations, const graph::output_port& confidences,
                            const graph::output_port& prior_boxes,
                            const graph::output_port& auxiliary_confidences,
                            const graph::output_port& auxiliary_locations,
                            const detection_attribute_record& record);

  INFERIUM_OP_TABLE_RECORD(prior_box_detection_op_v8)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  const detection_attribute_record& attributes() const { return record_; }

 private:
  detection_attribute_record record_;
};

// The version-1 shape rule over the node's own record and class count.
INFERIUM_API std::vector<core::partial_shape> prior_box_detection_output_shapes(
    const prior_box_detection_op_v1& node, const std::vector<core::partial_shape>& input_shapes);

}  // namespace inferium::ops
