#pragma once
// A tensor of a requested shape filled with pseudo-random values spread uniformly between a
// minimum and a maximum. Inputs: 0 the output shape (a list of i32 or i64 lengths), 1 the minimum,
// 2 the maximum (scalars or one-element lists of the output's element type). The node is stateful:
// every evaluation continues the generator sequence of the previous one (the state is kept under
// the node's own lock, so concurrent evaluations of one node do not lose it). With both seeds 0 the
// first seed is drawn from the clock, so such a node's values are not reproducible.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/enum_names.hpp"
#include "inferium/core/export.hpp"
#include "inferium/ops/framework/broadcast_rules.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_records.hpp"
#include "inferium/ops/reference/random_uniform.hpp"

namespace inferium::ops {

INFERIUM_OP_DECLARE(uniform_random_fill_op)

// How the generator words become values: 0 the counter-based generator's rules, 1 the Mersenne
// Twister's, 2 zero words (not accepted by the operation).
enum class random_convention : std::int32_t { tensorflow = 0, pytorch = 1, stub = 2 };
inline const core::enum_text_table& random_convention_names() { return core::enum_names_s25(); }
// Case-insensitive look-up; a name not in the table is a check failure naming the text.
INFERIUM_API random_convention random_convention_from_text(std::string_view text);
// A value not in the table is a check failure.
INFERIUM_API const std::string& random_convention_name(random_convention value);

class INFERIUM_API uniform_random_fill_op final : public op_base {
 public:
  uniform_random_fill_op() = default;
  uniform_random_fill_op(const graph::output_port& shape, const graph::output_port& minimum,
                         const graph::output_port& maximum, core::element_type output_element_type,
                         std::uint64_t primary_seed, std::uint64_t secondary_seed,
                         random_convention convention = random_convention::tensorflow);

  INFERIUM_OP_TABLE_RECORD(uniform_random_fill_op)
  void validate_node() override;
  bool visit_attributes(core::attribute_visitor& visitor) override;
  // The copy continues this node's sequence: it starts from this node's current state.
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override;
  // True for an i32 or i64 shape input and an output element type the generator fills (bf16, f16,
  // f32, f64, i32, i64).
  bool has_evaluate() const override;
  // One output and three input tensors. The inferred shape must be static, the output element
  // type one the generator fills, the minimum and maximum tensors of that type with one element
  // each, and the convention 0 or 1; each is checked before the output is touched.
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override;

  using node_base::output_element_type;
  core::element_type output_element_type() const { return output_element_type_; }
  void set_output_element_type(core::element_type type) { output_element_type_ = type; }
  std::uint64_t primary_seed() const { return primary_seed_; }
  std::uint64_t secondary_seed() const { return secondary_seed_; }
  random_convention convention() const { return convention_; }
  random_state sequence_state() const;
  void set_sequence_state(random_state state);

 private:
  core::element_type output_element_type_ = core::element_type_undefined;
  std::uint64_t primary_seed_ = 0;
  std::uint64_t secondary_seed_ = 0;
  random_convention convention_ = random_convention::tensorflow;
  mutable random_state sequence_state_{};
  mutable std::mutex state_mutex_;
};

// The output shape (one) from the three input shapes; the accessor is asked for the values of the
// shape, the minimum and the maximum first, then their constant producers.
INFERIUM_API std::vector<core::partial_shape> uniform_random_fill_shape_infer(
    const graph::node_base& node, const std::vector<core::partial_shape>& shapes,
    const tensor_accessor& accessor);

INFERIUM_API std::shared_ptr<uniform_random_fill_op> make_uniform_random_fill_op(
    const graph::output_port& shape, const graph::output_port& minimum, const graph::output_port& maximum,
    core::element_type output_element_type, std::uint64_t primary_seed, std::uint64_t secondary_seed,
    random_convention convention = random_convention::tensorflow);

}  // namespace inferium::ops
