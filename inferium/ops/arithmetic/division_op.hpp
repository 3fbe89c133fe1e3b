#pragma once
// Element-wise division of two tensors under a broadcast specification. Signed integer quotients
// round toward minus infinity when `floor_division` is set (the default) and toward zero
// otherwise; the smallest value divided by -1 wraps to the smallest value in both modes, and an
// integer divisor of 0 is an error. Floats follow IEEE rules; unsigned quotients ignore the flag.
// The 16-bit floats evaluate through promoted types.

#include <memory>
#include <stdexcept>

#include "inferium/ops/op_bases.hpp"
#include "inferium/ops/op_type_records.hpp"

namespace inferium::ops {

// Raised by the integer quotients for a divisor of 0.
class integer_division_by_zero : public std::domain_error {
 public:
  integer_division_by_zero();
};

class division_op final : public arithmetic_binary_op_base {
 public:
  // The operation-set form: default specification, floor rounding, no inputs, not validated.
  division_op() : arithmetic_binary_op_base(default_broadcast_spec) {}
  // Connects the two inputs, stores the flag and the broadcast rule and validates.
  division_op(const graph::output_port& dividend, const graph::output_port& divisor,
              const core::broadcast_spec& spec = default_broadcast_spec);
  division_op(const graph::output_port& dividend, const graph::output_port& divisor, bool floor_division,
              const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(division_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
  // The bounds of the quotient from its inputs' bounds.
  // The broadcast rule, then the rounding flag.
  bool visit_attributes(core::attribute_visitor& visitor) override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;

  bool floor_division() const { return floor_division_; }

 private:
  bool floor_division_ = true;
};

std::shared_ptr<division_op> make_division_op(const graph::output_port& dividend,
                                              const graph::output_port& divisor, bool floor_division = true,
                                              const core::broadcast_spec& spec = default_broadcast_spec);

// The signed quotients, one element at a time.
template <typename T>
T truncating_quotient(T a, T b) {
  if (b == 0) throw integer_division_by_zero();
  // The one quotient that does not fit: wrap to the smallest value instead of trapping.
  if (b == T(-1)) return static_cast<T>(T(0) - static_cast<std::make_unsigned_t<T>>(a));
  return a / b;
}
template <typename T>
T floor_quotient(T a, T b) {
  const T q = truncating_quotient(a, b);
  if (b != T(-1) && a % b != 0 && ((a < 0) != (b < 0))) return q - 1;
  return q;
}

// The lower (upper) bound of the division node's output from the bounds of its dividend and
// divisor; false when a bound is unknown or cannot be computed.
bool division_bounds_evaluate(const division_op& node, graph::tensor_list& outputs, bool is_upper);

}  // namespace inferium::ops
