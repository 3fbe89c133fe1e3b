#pragma once
// Tests every element for being infinite; the two flags select whether negative and positive
// infinity count. A graph-level description: input 0 must be real (or dynamic); output 0 is
// boolean with input 0's shape. No host evaluation.

#include <memory>
#include <tuple>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(float_predicate_flags_op)

class INFERIUM_API float_predicate_flags_op final : public op_base {
 public:
  // The operation-set form: both flags set.
  float_predicate_flags_op() = default;
  float_predicate_flags_op(const graph::output_port& x, bool negative, bool positive);

  INFERIUM_OP_TABLE_RECORD(float_predicate_flags_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("detect_negative", &float_predicate_flags_op::negative_, &visit_bool_attribute),
        attribute_field("detect_positive", &float_predicate_flags_op::positive_, &visit_bool_attribute));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  bool detect_negative() const { return negative_; }
  bool detect_positive() const { return positive_; }

 private:
  bool negative_ = true;
  bool positive_ = true;
};

inline std::shared_ptr<float_predicate_flags_op> make_float_predicate_flags_op(const graph::output_port& x,
                                                                               bool negative, bool positive) {
  return std::make_shared<float_predicate_flags_op>(x, negative, positive);
}

}  // namespace inferium::ops
