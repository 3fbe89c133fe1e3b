#pragma once
// The tangent (in radians), element by element: 32-bit floats in single precision; 32- and 64-bit signed and
// unsigned integers in double precision, rounded to the nearest integer (halves away from zero)
// and converted back (32-bit unsigned through the low bits of the signed 64-bit value); every other
// type through 32-bit floats when it is a 16-bit float.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(unary_real_function_op)

class INFERIUM_API unary_real_function_op final : public unary_op_base {
 public:
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;

  unary_real_function_op() = default;
  explicit unary_real_function_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(unary_real_function_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<unary_real_function_op> make_unary_real_function_op(
    const graph::output_port& data);

}  // namespace inferium::ops
