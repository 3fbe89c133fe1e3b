#pragma once
// Scaled 8-bit float emulation: a model in a wider float type behaves as if its values had been
// stored in an 8-bit float. Each data element is scaled and shifted (y = x * scale - shift, the
// shift 0 without a third input), rounded to the precision of the destination 8-bit float type
// through half precision, and mapped back ((y + shift) / scale). The output keeps the data's
// element type and shape; scale and shift broadcast into the data without enlarging it.

#include <memory>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/graph/node_base.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(scaled_f8_emulation_op)

inline constexpr const char* scaled_f8_destination_attribute_name = "destination_type";

class INFERIUM_API scaled_f8_emulation_op final : public op_base {
 public:
  // The operation-set form: destination f8e4m3, no inputs, not validated.
  scaled_f8_emulation_op() = default;
  scaled_f8_emulation_op(const graph::output_port& data, const graph::output_port& scale,
                         core::element_type destination);
  scaled_f8_emulation_op(const graph::output_port& data, const graph::output_port& scale,
                         const graph::output_port& shift, core::element_type destination);

  INFERIUM_OP_TABLE_RECORD(scaled_f8_emulation_op)
  static auto attribute_fields() {
    return std::make_tuple(attribute_field(scaled_f8_destination_attribute_name,
                                           &scaled_f8_emulation_op::destination_,
                                           &visit_element_type_attribute));
  }

  core::element_type destination_type() const { return destination_; }

  // The destination must be f8e4m3 or f8e5m2 (a check failure naming the type); the inputs' types
  // must merge (a check failure) into dynamic, bf16, f16 or f32 (a general error naming the type);
  // then the shape rule (scaled_f8_emulation_infer_shape).
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // Two new inputs build the two-input form, three the three-input form; any other count is a
  // general error.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // bf16, f16 and f32 data.
  bool has_evaluate() const override;
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

 private:
  core::element_type destination_ = core::element_type_f8e4m3;
};

// The output shape from the partial shapes of data, scale and (optionally) shift: two or three
// shapes (a check failure naming the node otherwise); scale and shift must be compatible; the data
// shape merged with the scale's under numpy-style broadcasting must succeed and stay compatible
// with the data shape (the scale may repeat into the data, not enlarge it). The merged shape is
// the output's, possibly more static than the data's.
INFERIUM_API std::vector<core::partial_shape> scaled_f8_emulation_infer_shape(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes);

inline std::shared_ptr<scaled_f8_emulation_op> make_scaled_f8_emulation_op(const graph::output_port& data,
                                                                           const graph::output_port& scale,
                                                                           core::element_type destination) {
  return std::make_shared<scaled_f8_emulation_op>(data, scale, destination);
}
inline std::shared_ptr<scaled_f8_emulation_op> make_scaled_f8_emulation_op(const graph::output_port& data,
                                                                           const graph::output_port& scale,
                                                                           const graph::output_port& shift,
                                                                           core::element_type destination) {
  return std::make_shared<scaled_f8_emulation_op>(data, scale, shift, destination);
}

}  // namespace inferium::ops
