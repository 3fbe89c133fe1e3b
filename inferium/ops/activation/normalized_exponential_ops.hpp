#pragma once
// Softmax along one axis of a floating-point tensor: exp(x - m) / s, with m the largest element
// and s the sum of the exponentials over the elements that share every coordinate but the one on
// the axis. Two versions of the one operation: the first takes an unsigned axis (default 0), the
// second a signed axis that may count from the end (default 1). 32- and 64-bit floats are
// evaluated directly, 16-bit floats through 32-bit floats.

#include <cstdint>
#include <memory>
#include <tuple>

#include "inferium/core/element_type_dispatch.hpp"
#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(normalized_exponential_op_v1)
INFERIUM_OP_DECLARE(normalized_exponential_op_v2)

// The name of the axis attribute of both versions.
inline constexpr const char* softmax_axis_attribute_name = "axis";

// The types that `has_evaluate` accepts: those evaluated directly and the 16-bit floats.
using softmax_evaluated_types = core::element_code_list<core::element_code::f32, core::element_code::f64>;
using softmax_promoted_types = core::element_code_list<core::element_code::bf16, core::element_code::f16>;

// An unsigned 64-bit field handed to visitors through the signed 64-bit entry, by its bits.
INFERIUM_API void visit_uint64_as_int64_attribute(core::attribute_visitor& visitor, const std::string& name,
                                                  std::uint64_t& field);

class INFERIUM_API normalized_exponential_op_v1 final : public op_base {
 public:
  normalized_exponential_op_v1() = default;
  normalized_exponential_op_v1(const graph::output_port& data, std::uint64_t axis);

  INFERIUM_OP_TABLE_RECORD(normalized_exponential_op_v1)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(softmax_axis_attribute_name, &normalized_exponential_op_v1::axis_,
                                           &visit_uint64_as_int64_attribute));
  }
  // The axis must be below a static rank (check failure naming the node).
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // The axis is checked against the rank of the input tensor too, since validation could not see
  // a dynamic rank.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  std::uint64_t axis() const { return axis_; }
  void set_axis(std::uint64_t axis) { axis_ = axis; }

 private:
  std::uint64_t axis_ = 0;
};

class INFERIUM_API normalized_exponential_op_v2 final : public op_base {
 public:
  normalized_exponential_op_v2() = default;
  normalized_exponential_op_v2(const graph::output_port& data, std::int64_t axis);

  INFERIUM_OP_TABLE_RECORD(normalized_exponential_op_v2)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(softmax_axis_attribute_name, &normalized_exponential_op_v2::axis_,
                                           &visit_int64_attribute));
  }
  // The axis must lie in [-r, r-1] for a static rank r (check failure naming the node).
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool has_evaluate() const override;

  std::int64_t axis() const { return axis_; }
  void set_axis(std::int64_t axis) { axis_ = axis; }

 private:
  std::int64_t axis_ = 1;
};

INFERIUM_API std::shared_ptr<normalized_exponential_op_v1> make_normalized_exponential_op_v1(
    const graph::output_port& data, std::uint64_t axis);
INFERIUM_API std::shared_ptr<normalized_exponential_op_v2> make_normalized_exponential_op_v2(
    const graph::output_port& data, std::int64_t axis);

}  // namespace inferium::ops
