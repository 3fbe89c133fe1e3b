#pragma once
// Cross-channel normalisation over a list of data axes, described by three real coefficients and
// a window size. Inputs: the data and a one-dimensional integer list of axes; the output has the
// data's element type and shape. The class checks the axes against the data rank; it has no host
// evaluation.

#include <cstdint>
#include <memory>
#include <set>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(axes_coefficient_op)

inline constexpr const char* coefficient_1_attribute_name = "alpha";
inline constexpr const char* coefficient_2_attribute_name = "beta";
inline constexpr const char* coefficient_3_attribute_name = "bias";
inline constexpr const char* size_value_attribute_name = "size";

class INFERIUM_API axes_coefficient_op final : public op_base {
 public:
  axes_coefficient_op() = default;
  axes_coefficient_op(const graph::output_port& data, const graph::output_port& axes, double coefficient_1,
                      double coefficient_2, double coefficient_3, std::int64_t size_value);
  INFERIUM_OP_TABLE_RECORD(axes_coefficient_op)

  double coefficient_1() const { return coefficient_1_; }
  double coefficient_2() const { return coefficient_2_; }
  double coefficient_3() const { return coefficient_3_; }
  std::int64_t size_value() const { return size_value_; }

  static auto attribute_fields() {
    using C = axes_coefficient_op;
    return std::make_tuple(
        attribute_field(coefficient_1_attribute_name, &C::coefficient_1_, &visit_double_attribute),
        attribute_field(coefficient_2_attribute_name, &C::coefficient_2_, &visit_double_attribute),
        attribute_field(coefficient_3_attribute_name, &C::coefficient_3_, &visit_double_attribute),
        attribute_field(size_value_attribute_name, &C::size_value_, &visit_int64_attribute));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Output 0 := the data's type and shape; then the axes' rank (1), count (at most the data
  // rank), values (each in [-rank, rank - 1] when the node feeding them is a constant) and
  // integer element type are checked.
  void validate_node() override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

 private:
  double coefficient_1_ = 0.0;
  double coefficient_2_ = 0.0;
  double coefficient_3_ = 0.0;
  std::int64_t size_value_ = 0;
};

// The values of the constant feeding input 1 as an ordered set (duplicates collapse); the empty
// set when input 1 is not fed by a constant of an integer type.
INFERIUM_API std::set<std::int64_t> read_constant_axes(const graph::node_base& node);

INFERIUM_API std::shared_ptr<axes_coefficient_op> make_axes_coefficient_op(
    const graph::output_port& data, const graph::output_port& axes, double coefficient_1,
    double coefficient_2, double coefficient_3, std::int64_t size_value);

}  // namespace inferium::ops
