#pragma once
// The ramp activations: clamped_ramp_op computes min(max(x + 3, 0), 6) / 6 (hard sigmoid form)
// and gated_clamped_ramp_op x * min(max(x + 3, 0), 6) / 6 (hard swish form). f32 is evaluated
// directly, 16-bit floats through f32. Output 0 has the input's type and shape.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/unary_op_kit.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(clamped_ramp_op)
INFERIUM_OP_DECLARE(gated_clamped_ramp_op)

class INFERIUM_API clamped_ramp_op final
    : public element_wise_unary_op<clamped_ramp_op, unary_op_base, clamped_ramp_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(clamped_ramp_op)
};

class INFERIUM_API gated_clamped_ramp_op final
    : public element_wise_unary_op<gated_clamped_ramp_op, unary_op_base, gated_clamped_ramp_function> {
 public:
  using element_wise_unary_op::element_wise_unary_op;
  INFERIUM_OP_TABLE_RECORD(gated_clamped_ramp_op)
};

}  // namespace inferium::ops
