#pragma once
// Element-wise division of two tensors under a broadcast specification. Signed integer quotients
// round toward minus infinity when `floor_division` is set (the default) and toward zero
// otherwise; the smallest value divided by -1 wraps to the smallest value in both modes, and an
// integer divisor of 0 is an error. Floats follow IEEE rules; unsigned quotients ignore the flag.
// The 16-bit floats evaluate through promoted types.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/binary_op_kit.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(division_op)

class INFERIUM_API division_op final
    : public element_wise_binary_op<division_op, arithmetic_binary_op_base, divide_function> {
 public:
  // The operation-set form: default specification, floor rounding, no inputs, not validated.
  division_op() = default;
  // Connects the two inputs, stores the flag and the broadcast rule and validates.
  division_op(const graph::output_port& dividend, const graph::output_port& divisor,
              const core::broadcast_spec& spec = default_broadcast_spec)
      : element_wise_binary_op(dividend, divisor, spec) {}
  division_op(const graph::output_port& dividend, const graph::output_port& divisor, bool floor_division,
              const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(division_op)
  // The broadcast rule, then the rounding flag.
  static auto attribute_fields();
  divide_function element_function() const { return divide_function{floor_division_}; }
  // The bounds of the quotient from its inputs' bounds.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;

  bool floor_division() const { return floor_division_; }

 private:
  bool floor_division_ = true;
};

// Attribute name of the rounding flag (11 characters).
inline constexpr const char* floor_division_name = "floor_round";

inline auto division_op::attribute_fields() {
  return std::tuple_cat(element_wise_binary_op::attribute_fields(),
                        std::make_tuple(attribute_field(floor_division_name, &division_op::floor_division_)));
}

inline std::shared_ptr<division_op> make_division_op(
    const graph::output_port& dividend, const graph::output_port& divisor, bool floor_division = true,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<division_op>(dividend, divisor, floor_division, spec);
}

// The lower (upper) bound of the division node's output from the bounds of its dividend and
// divisor; false when a bound is unknown or cannot be computed.
INFERIUM_API bool division_bounds_evaluate(const division_op& node, graph::tensor_list& outputs,
                                           bool is_upper);

}  // namespace inferium::ops
