#pragma once
// The logistic function 1 / (e^-x + 1), element by element. 32-bit floats in single precision;
// 32- and 64-bit signed and unsigned integers as 1 / (n + 1) in the element's arithmetic, n the
// truncated double exponential of the wrapped negation; 16-bit floats through 32-bit floats.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(logistic_op)

class INFERIUM_API logistic_op final : public unary_op_base {
 public:
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;

  logistic_op() = default;
  explicit logistic_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(logistic_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<logistic_op> make_logistic_op(const graph::output_port& data);

}  // namespace inferium::ops
