#pragma once
// Base of the padding operations: the data (input 0) enlarged, or cut by negative amounts, on
// each axis by the amounts of inputs 1 (before) and 2 (after), the new elements filled as the
// fill mode says: the fill value (input 3, zero without it), the edge element, the reflection
// without or with the border element. Validation, output inference with the per-mode limits,
// host evaluation through pad_copy and value-symbol propagation live here.

#include <cstdint>
#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/framework/pad_fill_mode.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE_BASE(padding_op_base)

// Name under which the fill mode is visited.
inline constexpr const char* pad_fill_mode_attribute_name = "pad_mode";

class INFERIUM_API padding_op_base : public op_base {
 public:
  static const core::type_info_record& type_info() { return padding_op_base_type_info(); }
  bool visit_attributes(core::attribute_visitor& visitor) override;
  void validate_node() override;
  // Sets the output's lengths (data + begin + end per axis) and fills it. A begin or end list
  // whose length is not the data rank, an axis that would become negative, and a fill value that
  // is not one element of the data's type are check failures; string and sub-byte element types
  // are not evaluated (false).
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;
  bool compute_value_symbols(graph::symbol_lists& symbols) const override;

  pad_fill_mode mode() const { return mode_; }
  void set_mode(pad_fill_mode mode) { mode_ = mode; }
  // The values of the constant that input 1 (2) reads, or an empty list when it is not a constant.
  std::vector<std::int64_t> padding_begin_values() const;
  std::vector<std::int64_t> padding_end_values() const;

 protected:
  padding_op_base() = default;
  // Marks inputs 1 and 2; does not validate.
  padding_op_base(const graph::output_port& data, const graph::output_port& begin,
                  const graph::output_port& end, const graph::output_port& fill_value, pad_fill_mode mode);

  pad_fill_mode mode_ = pad_fill_mode::constant;
};

// A padding node of `Class` over data and amounts, with a fresh scalar zero as its fill value.
template <typename Class>
std::shared_ptr<Class> make_padding_op_three_inputs(const graph::output_port& data,
                                                    const graph::output_port& begin,
                                                    const graph::output_port& end, pad_fill_mode mode) {
  return std::make_shared<Class>(data, begin, end, mode);
}

// One output shape from the input shapes, the amounts read through the accessor.
INFERIUM_API std::vector<core::partial_shape> padding_shape_infer(
    const padding_op_base& node, const std::vector<core::partial_shape>& input_shapes,
    const tensor_accessor& accessor);

}  // namespace inferium::ops
