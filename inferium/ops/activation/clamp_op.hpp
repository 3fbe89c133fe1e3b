#pragma once
// Clamp: every element of the single input limited to the closed range [min, max] given by two
// 64-bit float attributes; element type and shape are kept.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(clamp_op)

inline constexpr const char* clamp_min_attribute_name = "min";
inline constexpr const char* clamp_max_attribute_name = "max";

class INFERIUM_API clamp_op final : public unary_op_base {
 public:
  // The operation-set form: min = max = 0, no input, not validated.
  clamp_op() = default;
  clamp_op(const graph::output_port& input, double min, double max);

  INFERIUM_OP_TABLE_RECORD(clamp_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(clamp_min_attribute_name, &clamp_op::min_, &visit_double_attribute),
        attribute_field(clamp_max_attribute_name, &clamp_op::max_, &visit_double_attribute));
  }

  double min() const { return min_; }
  double max() const { return max_; }

  // Input 0 must be real or integral; min and max must be numbers with max not below min.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // f32 and the integer types of 8 to 64 bits; other types through the promoted evaluation. An
  // integer type that holds no whole number of [min, max] (min = max = 2.5 on i32) is a check
  // failure naming the range and the type, instead of results outside the range.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  double min_ = 0.0;
  double max_ = 0.0;
};

INFERIUM_API std::shared_ptr<clamp_op> make_clamp_op(const graph::output_port& input, double min, double max);

}  // namespace inferium::ops
