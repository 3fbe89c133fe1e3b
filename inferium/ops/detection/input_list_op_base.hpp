#pragma once
// The base of the operations over three or five inputs that share one record of fifteen
// attributes (the prior-box detection classes and their later relatives): the record with its
// defaults and visiting order, the element-type and code-type checks, the count that their shared
// shape rule derives from the inputs, and the adapter of the record's one list of 32-bit integers.

#include <cstdint>
#include <string>
#include <vector>

#include "inferium/core/attribute_visitor.hpp"
#include "inferium/core/dimension.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(input_list_op_base)

// The two accepted code-type texts; the first is the default.
inline constexpr const char* detection_corner_code_type = "caffe.PriorBoxParameter.CORNER";
inline constexpr const char* detection_center_size_code_type = "caffe.PriorBoxParameter.CENTER_SIZE";

// Fields in visiting order.
struct INFERIUM_API detection_attribute_record {
  std::int32_t background_label_id = 0;
  std::int32_t top_k = -1;
  bool variance_encoded_in_target = false;  // prior rows: 1 when set, 2 otherwise
  std::vector<std::int32_t> keep_top_k;     // the first entry bounds the detections per image
  std::string code_type = detection_corner_code_type;
  bool share_location = true;  // one location class when set, one per class otherwise
  float nms_threshold = 0.0F;
  float confidence_threshold = 0.0F;
  bool clip_after_nms = false;
  bool clip_before_nms = false;
  bool decrease_label_id = false;
  bool normalized = false;  // prior boxes of 4 values when set, 5 otherwise
  std::int64_t input_height = 1;
  std::int64_t input_width = 1;
  float objectness_score = 0.0F;

  bool operator==(const detection_attribute_record&) const = default;
};

// Resets every field of the record to its default.
INFERIUM_API void op_attribute_record_default(detection_attribute_record& record);

class INFERIUM_API input_list_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return input_list_op_base_type_info(); }

 protected:
  input_list_op_base() = default;
  // Connects the inputs; the derived constructor stores its record and validates.
  explicit input_list_op_base(const graph::output_port_list& inputs) : op_base(inputs) {}
  input_list_op_base(const input_list_op_base& other) = default;
};

// The code type must be one of the two accepted texts; inputs 0 and 2 real; input 1 of input 0's
// type; with five inputs, input 3 of input 1's type and input 4 of input 0's. Each failure is a
// check failure naming the node and the types concerned.
INFERIUM_API void validate_input_list_op(const graph::node_base& node,
                                         const detection_attribute_record& record);

// Hands the fifteen fields to the visitor in record order.
INFERIUM_API void visit_input_list_op_attributes(core::attribute_visitor& visitor,
                                                 detection_attribute_record& record);

// The class count that the shared shape rule derives from the node's input shapes: its length
// when derived, [0, unbounded] when the inputs leave it open. Three or five inputs.
INFERIUM_API core::dimension infer_input_list_count(const graph::node_base& node,
                                                    const detection_attribute_record& record);

// The record's list of 32-bit integers through the visitor's general entry. A value holding such
// a list replaces the field; an empty value, or one of any other type, is a general error.
class INFERIUM_API int32_list_adapter final
    : public core::typed_attribute_adapter<std::vector<std::int32_t>> {
 public:
  explicit int32_list_adapter(std::vector<std::int32_t>& field) : field_(&field) {}
  const std::vector<std::int32_t>& get() override { return *field_; }
  void set(const std::vector<std::int32_t>& value) override { *field_ = value; }
  void set_from_any(const core::any_value& value) override;
  const core::type_info_record& get_type_info() const override;

 private:
  std::vector<std::int32_t>* field_;
};

INFERIUM_API void visit_int32_list_attribute(core::attribute_visitor& visitor, const std::string& name,
                                             std::vector<std::int32_t>& field);

}  // namespace inferium::ops
