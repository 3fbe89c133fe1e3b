#pragma once
// The absolute value of every element, with value bounds and value symbols carried through:
// f32 clears the sign bit, signed integers negate in unsigned arithmetic (the smallest value stays
// as it is), unsigned values are copied; f16 and bf16 evaluate through 32-bit floats.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(absolute_value_op)

class INFERIUM_API absolute_value_op final
    : public element_wise_unary_op<absolute_value_op, unary_op_base, absolute_value_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  // The bounds of |x| for x in [L, U], element by element: the lower bound is 0 where the interval
  // holds 0, else min(|L|, |U|); the upper bound is max(|L|, |U|). A signed interval that starts
  // at the smallest value (whose absolute value is itself) gives the whole range of the type.
  // False, with the output untouched, when either bound is missing, the two differ in type or
  // shape, or the type has no direct kernel.
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;
  // A symbol passes where the input is known to be non-negative (its lower bound is at least 0);
  // other elements get none. False when the lower bound is missing or its element count differs
  // from the number of input symbols.
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;
  INFERIUM_OP_TABLE_RECORD(absolute_value_op)
};

inline std::shared_ptr<absolute_value_op> make_absolute_value_op(const graph::output_port& input) {
  return std::make_shared<absolute_value_op>(input);
}

}  // namespace inferium::ops
