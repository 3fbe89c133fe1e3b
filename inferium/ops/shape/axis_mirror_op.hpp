#pragma once
// Mirroring along selected axes: the output has the data's (input 0) element type and shape, with
// the order of the elements reversed along every selected axis. Input 1 selects the axes either as
// a list of axis indices (an integer type; negative axes count from the end) or as a boolean mask
// with one entry per data axis, as the `mode` attribute says.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(axis_mirror_op)

// How input 1 selects the axes; every value other than `axis_mask` acts as `index_list`.
enum class axis_mirror_mode : std::int32_t { index_list = 0, axis_mask = 1 };

// The names, made once on first use: "index" (0) and "mask" (1).
INFERIUM_API const core::enum_text_table& axis_mirror_mode_names();
// Case-insensitive; a text that names no mode is a check failure naming the text and the
// enumeration.
INFERIUM_API axis_mirror_mode axis_mirror_mode_from_text(std::string_view text);
// A value without a name is a check failure naming the enumeration.
INFERIUM_API const std::string& axis_mirror_mode_to_text(axis_mirror_mode mode);
INFERIUM_API void visit_axis_mirror_mode(core::attribute_visitor& visitor, const std::string& name,
                                         axis_mirror_mode& field);

class INFERIUM_API axis_mirror_op final : public op_base {
 public:
  axis_mirror_op() = default;
  axis_mirror_op(const graph::output_port& data, const graph::output_port& axes, axis_mirror_mode mode);

  INFERIUM_OP_TABLE_RECORD(axis_mirror_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field("mode", &axis_mirror_op::mode_, &visit_axis_mirror_mode));
  }
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // Mask mode, or index mode with 8- to 64-bit integer axes; data whose elements are not whole
  // bytes (packed types, text) is not evaluated.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  axis_mirror_mode mode() const { return mode_; }
  bool mask_mode() const { return mode_ == axis_mirror_mode::axis_mask; }

 private:
  axis_mirror_mode mode_ = axis_mirror_mode::index_list;
};

// The output shape (one) from the two input shapes; constant axis indices (through the accessor or
// a constant producer) are checked against the data's rank. Failures are check failures naming the
// node.
INFERIUM_API std::vector<core::partial_shape> axis_mirror_shape_infer(
    const axis_mirror_op& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<axis_mirror_op> make_axis_mirror_op(const graph::output_port& data,
                                                                 const graph::output_port& axes,
                                                                 axis_mirror_mode mode);

}  // namespace inferium::ops
