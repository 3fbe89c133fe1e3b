#pragma once
// Range quantization: every data element mapped onto one of `levels` evenly spaced levels. Values
// at or below the input range's lower end give the output low bound, values above its upper end
// the output high bound, values inside are scaled onto the level grid, rounded (halves to even)
// and mapped onto the output range. The four bounds are tensors (inputs 1 to 4: input low, input
// high, output low, output high) that broadcast against the data (input 0) by the node's
// broadcast rule; the output keeps the data's element type and shape.

#include <cstdint>
#include <memory>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(range_quantize_op)

inline constexpr const char* range_quantize_levels_attribute_name = "levels";

class INFERIUM_API range_quantize_op final : public broadcasting_node {
 public:
  // The operation-set form: 0 levels, numpy-style broadcasting, no inputs, not validated.
  range_quantize_op() : broadcasting_node(default_broadcast_spec) {}
  range_quantize_op(const graph::output_port& data, const graph::output_port& input_low,
                    const graph::output_port& input_high, const graph::output_port& output_low,
                    const graph::output_port& output_high, std::int64_t levels,
                    const core::broadcast_spec& spec = default_broadcast_spec);

  INFERIUM_OP_TABLE_RECORD(range_quantize_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(range_quantize_levels_attribute_name, &range_quantize_op::levels_,
                                           &visit_int64_attribute),
                           attribute_field("auto_broadcast", &range_quantize_op::spec_));
  }

  std::int64_t levels() const { return levels_; }

  // Fewer than 2 levels, a bound that does not combine with the data under the broadcast rule, a
  // bound of higher rank than the data and an unknown broadcast kind are check failures naming the
  // node. Output 0 gets the data's element type and partial shape.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // f32, i32, i64, u32 and u64 directly; f16 and bf16 through 32-bit floats.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  std::int64_t levels_ = 0;
};

inline std::shared_ptr<range_quantize_op> make_range_quantize_op(
    const graph::output_port& data, const graph::output_port& input_low, const graph::output_port& input_high,
    const graph::output_port& output_low, const graph::output_port& output_high, std::int64_t levels,
    const core::broadcast_spec& spec = default_broadcast_spec) {
  return std::make_shared<range_quantize_op>(data, input_low, input_high, output_low, output_high, levels,
                                             spec);
}

}  // namespace inferium::ops
