#pragma once
// Removal of axes of length one (second version): the first version's operation with one flag.
// When it is set, a listed axis whose dimension is not known to be 1 but may be gives an output of
// dynamic rank instead of removing the dimension.

#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/optional_axes_op_base.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(length_one_axis_removal_op_v2)

inline constexpr const char* length_one_axis_removal_flag_name = "allow_axis_skip";

class INFERIUM_API length_one_axis_removal_op_v2 final : public optional_axes_op_base {
 public:
  // The operation-set form: no inputs, flag false, not validated.
  length_one_axis_removal_op_v2() = default;
  length_one_axis_removal_op_v2(const graph::output_port& data, bool allow_axis_skip);
  length_one_axis_removal_op_v2(const graph::output_port& data, const graph::output_port& axes,
                                bool allow_axis_skip);

  INFERIUM_OP_TABLE_RECORD(length_one_axis_removal_op_v2)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field(length_one_axis_removal_flag_name, &length_one_axis_removal_op_v2::allow_axis_skip_));
  }
  bool allow_axis_skip() const { return allow_axis_skip_; }

  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  bool allow_axis_skip_ = false;
};

INFERIUM_API std::shared_ptr<length_one_axis_removal_op_v2> make_length_one_axis_removal_op_v2(
    const graph::output_port& data, bool allow_axis_skip = false);
INFERIUM_API std::shared_ptr<length_one_axis_removal_op_v2> make_length_one_axis_removal_op_v2(
    const graph::output_port& data, const graph::output_port& axes, bool allow_axis_skip = false);

}  // namespace inferium::ops
