#pragma once
// Element-wise square root. 32- and 64-bit floats are evaluated in their precision (a negative
// input gives NaN); 32- and 64-bit signed and unsigned integers compute in double precision and
// round to the nearest integer, a negative signed input giving the type's most negative value; f16
// goes through 32-bit floats.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(square_root_op)

class INFERIUM_API square_root_op final : public unary_op_base {
 public:
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::f64, C::i32, C::i64, C::u32, C::u64>;
  using promoted_types = core::element_code_list<C::f16>;

  square_root_op() = default;
  explicit square_root_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(square_root_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<square_root_op> make_square_root_op(const graph::output_port& data);

}  // namespace inferium::ops
