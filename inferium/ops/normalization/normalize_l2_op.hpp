#pragma once
// L2 normalisation over the axes named by input 1 (rank 0 or 1), with an epsilon and its mode
// (0 "add": added to the sum of squares, 1 "max": the larger of the two). A graph-level
// description: output 0 has the data's element type and shape; no host evaluation.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(normalize_l2_op)

enum class epsilon_mode : std::int32_t { add = 0, max = 1 };

// "add" (0) and "max" (1), made once on first use.
INFERIUM_API const core::enum_text_table& epsilon_mode_names();

class INFERIUM_API normalize_l2_op final : public op_base {
 public:
  // The operation-set form: no input, not validated, epsilon 0 and mode 0.
  normalize_l2_op() = default;
  normalize_l2_op(const graph::output_port& data, const graph::output_port& axes, float epsilon,
                  epsilon_mode mode);

  INFERIUM_OP_TABLE_RECORD(normalize_l2_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("eps", &normalize_l2_op::epsilon_, &visit_float_attribute),
                           attribute_field("eps_mode", &normalize_l2_op::mode_, &visit_mode));
  }

  // Axes of rank 2 or more, and a constant axis outside a static data rank, are check failures
  // naming the node; output 0 gets the data's type and shape.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Exactly two new inputs; any other count is a general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  float epsilon() const { return epsilon_; }
  epsilon_mode mode() const { return mode_; }

 private:
  static void visit_mode(core::attribute_visitor& visitor, const std::string& name, epsilon_mode& field);

  float epsilon_ = 0.0f;
  epsilon_mode mode_ = epsilon_mode::add;
};

// The constant axes of input 1, ascending and without duplicates: normalised against a static data
// rank (an axis outside [-rank, rank - 1] is a check failure), unchanged when the rank is dynamic,
// empty when input 1 is not constant.
INFERIUM_API std::set<std::int64_t> normalize_l2_axes(const graph::node_base& node);

INFERIUM_API std::shared_ptr<normalize_l2_op> make_normalize_l2_op(const graph::output_port& data,
                                                                   const graph::output_port& axes,
                                                                   float epsilon, epsilon_mode mode);

}  // namespace inferium::ops
