#pragma once
// Bases of the reductions over a set of axes: inputs data (0) and axes (1, integers naming data
// axes, negative ones counting from the data rank), the flag that keeps reduced axes as length 1,
// and the output inference. The logical base reduces boolean data into a boolean output; the
// arithmetic base keeps the data's element type.

#include <cstdint>
#include <set>

#include "inferium/core/attribute_adapters.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/two_input_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(reduction_op_base)
INFERIUM_OP_DECLARE_BASE(logical_reduction_op_base)
INFERIUM_OP_DECLARE_BASE(arithmetic_reduction_op_base)

// Name of the keep flag among the attributes.
inline constexpr const char* keep_reduced_axes_name = "keep_dims";

class INFERIUM_API reduction_op_base : public two_input_op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(reduction_op_base)
  bool get_keep_reduced_axes() const { return keep_reduced_axes_; }
  void set_keep_reduced_axes(bool keep) { keep_reduced_axes_ = keep; }
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(keep_reduced_axes_name, &reduction_op_base::keep_reduced_axes_));
  }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // The normalised axes of the axes input when it is a constant and the data rank is static; a
  // value outside the data rank is a check failure naming the node. Axis 0 of a scalar is accepted
  // and reduces nothing, so it is not in the set.
  bool constant_reduction_axes(std::set<std::uint64_t>& axes) const;

 protected:
  reduction_op_base() = default;
  reduction_op_base(const graph::output_port& data, const graph::output_port& axes, bool keep)
      : two_input_op_base(data, axes), keep_reduced_axes_(keep) {}
  // Output 0 of `type` with the shape of the two-input base's reduction rule under the keep flag.
  void infer_reduction_output(core::element_type type);
  // Checks the tensor counts (in the order given by `inputs_first`), sets the output shape and
  // returns the reduced axes of the evaluation. An axis outside the data rank is a check failure
  // naming the node; axis 0 of a scalar is accepted and leaves the scalar as it is.
  std::set<std::uint64_t> prepare_evaluation(graph::tensor_list& outputs, const graph::tensor_list& inputs,
                                             bool inputs_first) const;

  bool keep_reduced_axes_ = false;
};

class INFERIUM_API logical_reduction_op_base : public reduction_op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(logical_reduction_op_base)
  void validate_node() override;

 protected:
  using reduction_op_base::reduction_op_base;
};

class INFERIUM_API arithmetic_reduction_op_base : public reduction_op_base {
 public:
  INFERIUM_OP_TABLE_RECORD(arithmetic_reduction_op_base)
  void validate_node() override;
  bool compute_lower_values(graph::tensor_list& outputs) const override;
  bool compute_upper_values(graph::tensor_list& outputs) const override;

 protected:
  using reduction_op_base::reduction_op_base;
};

}  // namespace inferium::ops
