#pragma once
// Multinomial sampling: for every row of the class probabilities [rows, classes] (input 0) a
// number of class indices (input 1, a scalar or one-element count) is drawn; output 0 is
// [rows, samples] of the configured index type. The graph side only: no host evaluation.

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "inferium/core/export.hpp"
#include "inferium/ops/framework/attribute_fields.hpp"
#include "inferium/ops/framework/attribute_visiting.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(multinomial_op)

class INFERIUM_API multinomial_op final : public op_base {
 public:
  // The operation-set form: no input, not validated, output type undefined.
  multinomial_op() = default;
  multinomial_op(const graph::output_port& probabilities, const graph::output_port& count,
                 core::element_type output_type, bool flag_a, bool flag_b, std::uint64_t seed_a,
                 std::uint64_t seed_b);

  INFERIUM_OP_TABLE_RECORD(multinomial_op)
  static auto attribute_fields() {
    return std::make_tuple(
        attribute_field("convert_type", &multinomial_op::output_element_type_, &visit_element_type_attribute),
        attribute_field("with_replacement", &multinomial_op::sampling_flag_a_, &visit_bool_attribute),
        attribute_field("log_probs", &multinomial_op::sampling_flag_b_, &visit_bool_attribute),
        attribute_field("global_seed", &multinomial_op::seed_a_, &visit_seed),
        attribute_field("op_seed", &multinomial_op::seed_b_, &visit_seed));
  }

  // Real (or dynamic) probabilities and an integral (or dynamic) count; then the shape rule.
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;

  core::element_type sampled_index_type() const { return output_element_type_; }
  void set_output_element_type(core::element_type t) { output_element_type_ = t; }
  bool sampling_flag_a() const { return sampling_flag_a_; }
  bool sampling_flag_b() const { return sampling_flag_b_; }
  std::uint64_t seed_a() const { return seed_a_; }
  std::uint64_t seed_b() const { return seed_b_; }

 private:
  // A seed goes to visitors as a signed 64-bit value with the same bits.
  static void visit_seed(core::attribute_visitor& visitor, const std::string& name, std::uint64_t& field);

  core::element_type output_element_type_ = core::element_type_undefined;
  bool sampling_flag_a_ = false;
  bool sampling_flag_b_ = false;
  std::uint64_t seed_a_ = 0;
  std::uint64_t seed_b_ = 0;
};

// [rows, samples]: rows from input 0 ([?] when its rank is dynamic: dynamic rank), samples from a
// constant count (non-negative) or dynamic. Failures are check failures naming the node.
INFERIUM_API std::vector<core::partial_shape> multinomial_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<multinomial_op> make_multinomial_op(const graph::output_port& probabilities,
                                                                 const graph::output_port& count,
                                                                 core::element_type output_type, bool flag_a,
                                                                 bool flag_b, std::uint64_t seed_a,
                                                                 std::uint64_t seed_b);

}  // namespace inferium::ops
