#pragma once
// max(x, 0) element by element: +0 for negative floats (NaN and -0 kept), 0 for negative signed
// integers, unsigned values copied; 16-bit floats through 32-bit floats.

#include <memory>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/op_bases.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(rectify_op)

class INFERIUM_API rectify_op final : public unary_op_base {
 public:
  using C = core::element_code;
  using evaluated_types = core::element_code_list<C::f32, C::i32, C::i64, C::u32, C::u64>;

  rectify_op() = default;
  explicit rectify_op(const graph::output_port& data);

  INFERIUM_OP_TABLE_RECORD(rectify_op)
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;
};

INFERIUM_API std::shared_ptr<rectify_op> make_rectify_op(const graph::output_port& data);

}  // namespace inferium::ops
