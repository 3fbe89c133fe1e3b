// The node-level part of promoted evaluation: which classes promotion leaves alone, copies of a node
// on promoted inputs (with and without type overrides), and the test whether a node needs them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/node_utils.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/framework/op_base.hpp"
#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/ops/framework/promoted_evaluation.hpp"
#include "inferium/ops/framework/type_promotion.hpp"
#include "inferium/ops/math/ceiling_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

const core::partial_shape four = core::partial_shape_from_lengths({4});

// One input; output 0 takes the output override when one is set, else the input override, else the
// input's type. Host evaluation doubles 32-bit floats and refuses every other type, so that a
// result shows which copy ran.
class override_probe final : public op_base, public element_type_override_base {
 public:
  explicit override_probe(const graph::output_port& input) : op_base({input}) { run_validation(); }
  static const core::type_info_record& type_info() {
    static const core::type_info_record record("override_probe", "test", &graph::common_op_type_info());
    return record;
  }
  const core::type_info_record& node_type_info() const override { return type_info(); }
  void validate_node() override {
    core::element_type type = output_type_override(0);
    if (type == core::element_type_undefined) type = input_type_override(0);
    if (type == core::element_type_undefined) type = input_element_type(0);
    set_output_type(0, type, input_partial_shape(0));
  }
  graph::node_ptr clone_on_inputs(const graph::output_port_list& inputs) const override {
    auto copy = std::make_shared<override_probe>(inputs.at(0));
    copy->input_type_overrides = input_type_overrides;
    copy->output_type_overrides = output_type_overrides;
    copy->run_validation();
    return copy;
  }
  bool has_evaluate() const override { return true; }
  bool evaluate_on_host(graph::tensor_list& outputs, const graph::tensor_list& inputs) const override {
    if (core::tensor_handle_element_type(inputs[0]) != core::element_type_f32) return false;
    if (core::tensor_handle_element_type(outputs[0]) != core::element_type_f32) return false;
    if (input_element_type(0) != core::element_type_f32 || output_element_type(0) != core::element_type_f32)
      return false;
    core::tensor_handle_set_shape(outputs[0], core::tensor_handle_shape(inputs[0]));
    const auto* in = static_cast<const float*>(core::tensor_handle_data(inputs[0]));
    auto* out = static_cast<float*>(core::tensor_handle_data(outputs[0]));
    for (std::uint64_t i = 0; i < core::tensor_handle_element_count(inputs[0]); ++i) out[i] = 2.0f * in[i];
    return true;
  }
};

std::uint16_t bf16_bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return static_cast<std::uint16_t>(bits >> 16);  // the values below are exact in bf16
}

TEST(PromotedNodeEvaluation, TheTenExcludedClassesAndTheirSubclasses) {
  const graph::node_ptr excluded[] = {
      variable_read_op_v6_default_factory(),
      ceiling_op_default_factory(),
      constant_default_factory(),
      conversion_default_factory(),
      element_type_conversion_like_op_default_factory(),
      common_type_promotion_op_default_factory(),
      scaled_f8_emulation_op_default_factory(),
      loop_op_default_factory(),
      conditional_op_default_factory(),
      uniform_random_fill_op_default_factory(),
      variable_write_op_v3_default_factory(),
      variable_read_op_v3_default_factory(),
  };
  for (const graph::node_ptr& node : excluded) {
    EXPECT_TRUE(is_excluded_from_promotion(*node)) << node->node_type_info().name;
  }
  for (const auto& node : {element_wise_add_default_factory(), multinomial_op_default_factory()}) {
    EXPECT_FALSE(is_excluded_from_promotion(*node)) << node->node_type_info().name;
  }
  // The whole evaluation refuses an excluded node, even over 16-bit floats.
  const ceiling_op ceiling(input_of(core::element_type_f16, four));
  const core::tensor_handle halves =
      tensor_of<std::uint16_t>(core::element_type_f16, {4}, {0x3c00, 0x3e00, 0, 0});
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f16, {4}, core::make_default_allocator())};
  EXPECT_FALSE(evaluate_with_promoted_types(ceiling, outputs, {halves}));
  EXPECT_FALSE(node_needs_promoted_evaluation(ceiling));
}

TEST(PromotedNodeEvaluation, NeedsPromotionOnlyWith16BitFloatsAndAHostEvaluation) {
  EXPECT_TRUE(node_needs_promoted_evaluation(override_probe(input_of(core::element_type_bf16, four))));
  EXPECT_TRUE(node_needs_promoted_evaluation(override_probe(input_of(core::element_type_f16, four))));
  EXPECT_FALSE(node_needs_promoted_evaluation(override_probe(input_of(core::element_type_f32, four))));
  // A 16-bit float output alone is enough.
  override_probe narrowing(input_of(core::element_type_f32, four));
  narrowing.set_output_type_override(0, core::element_type_bf16);
  narrowing.run_validation();
  EXPECT_TRUE(node_needs_promoted_evaluation(narrowing));
  // No inputs: nothing to promote.
  EXPECT_FALSE(node_needs_promoted_evaluation(*graph::make_graph_input_node(core::element_type_bf16, four)));
}

// A brain-float addition copied onto promoted inputs adds in 32-bit floats: the copy reads
// conversions (a constant input folded into a 32-bit float constant), and its result, rounded back,
// is the brain-float sum.
TEST(PromotedNodeEvaluation, BrainFloatCopyAddsIn32BitFloats) {
  const std::vector<float> a = {1.5f, -2.0f, 0.25f, 96.0f};
  const std::vector<float> b = {2.5f, 0.5f, -0.25f, 32.0f};
  std::vector<std::uint16_t> b_bits;
  for (float v : b) b_bits.push_back(bf16_bits(v));
  auto constant = std::make_shared<graph::constant_node>(core::element_type_bf16, core::static_shape{4},
                                                         static_cast<const void*>(b_bits.data()));
  const graph::output_port data = input_of(core::element_type_bf16, four);
  const element_wise_add_op add(data, constant->output_port(0));
  const graph::node_ptr copy = clone_node_with_promoted_inputs(add, {data, constant->output_port(0)});
  ASSERT_NE(dynamic_cast<element_wise_add_op*>(copy.get()), nullptr);
  EXPECT_EQ(copy->input_element_type(0), core::element_type_f32);
  EXPECT_TRUE(is_element_type_conversion_op(copy->input_source_node(0)));
  EXPECT_TRUE(graph::is_constant_node(copy->input_source_node(1)));
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f32);
  bool ok = false;
  const core::tensor_handle sum =
      evaluate(*copy, core::element_type_f32,
               {tensor_of(core::element_type_f32, {4}, a), tensor_of(core::element_type_f32, {4}, b)}, &ok);
  ASSERT_TRUE(ok);
  const std::vector<float> got = values_of<float>(sum);
  std::vector<std::uint16_t> bf16_direct_bits;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i], a[i] + b[i]);
    bf16_direct_bits.push_back(bf16_bits(a[i] + b[i]));
  }
  // The same sums through the node's own evaluation of brain floats, which promotes the tensors.
  std::vector<std::uint16_t> a_bits;
  for (float v : a) a_bits.push_back(bf16_bits(v));
  const core::tensor_handle direct = evaluate(
      add, core::element_type_bf16,
      {tensor_of(core::element_type_bf16, {4}, a_bits), tensor_of(core::element_type_bf16, {4}, b_bits)},
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint16_t>(direct), bf16_direct_bits);
  // `promote_node_inputs` is the same on the node's own inputs.
  EXPECT_EQ(promote_node_inputs(add)->input_element_type(0), core::element_type_f32);
}

TEST(PromotedNodeEvaluation, OverridesOfTheCopyNameThePromotedTypes) {
  const graph::output_port data = input_of(core::element_type_bf16, four);
  override_probe probe(data);
  probe.set_input_type_override(0, core::element_type_f16);
  probe.run_validation();
  const graph::node_ptr copy = clone_node_with_promoted_inputs(probe, {data});
  const auto* copied = dynamic_cast<const override_probe*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // A 16-bit float override becomes the copy's actual input type; the bf16 output becomes f32.
  EXPECT_EQ(copied->input_type_override(0), core::element_type_f32);
  EXPECT_EQ(copied->output_type_override(0), core::element_type_f32);
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f32);
  // The node itself keeps its overrides.
  EXPECT_EQ(probe.input_type_override(0), core::element_type_f16);
  EXPECT_EQ(probe.output_type_override(0), core::element_type_undefined);
  EXPECT_EQ(probe.output_element_type(0), core::element_type_f16);
}

// An undefined input override of an input with a saved element type stands for that type while the
// copy is made: the copy's override is then promoted like a set one. Without the saved type it
// stays undefined. Either way the node's own override is undefined afterwards.
TEST(PromotedNodeEvaluation, ASavedElementTypeStandsForAnUndefinedOverride) {
  for (bool saved : {true, false}) {
    const graph::output_port data = input_of(core::element_type_bf16, four);
    override_probe probe(data);
    if (saved) save_input_element_types(probe);
    const graph::node_ptr copy = clone_node_with_promoted_inputs(probe, {data});
    const auto* copied = dynamic_cast<const override_probe*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->input_type_override(0), saved ? core::element_type_f32 : core::element_type_undefined);
    EXPECT_EQ(probe.input_type_override(0), core::element_type_undefined);
  }
}

// A node with overrides is evaluated as its promoted copy: the node itself, inferring brain floats,
// would refuse; the copy doubles the 32-bit float values, which come back as brain floats.
TEST(PromotedNodeEvaluation, AnOverrideCarryingNodeEvaluatesThroughItsPromotedCopy) {
  const graph::output_port data = input_of(core::element_type_bf16, four);
  const override_probe probe(data);
  const std::vector<float> values = {1.5f, -3.0f, 0.0f, 40.0f};
  std::vector<std::uint16_t> bits, doubled;
  for (float v : values) {
    bits.push_back(bf16_bits(v));
    doubled.push_back(bf16_bits(2.0f * v));
  }
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_bf16, {4}, core::make_default_allocator())};
  ASSERT_TRUE(evaluate_with_promoted_types(probe, outputs, {tensor_of(core::element_type_bf16, {4}, bits)}));
  EXPECT_EQ(values_of<std::uint16_t>(outputs[0]), doubled);
}

}  // namespace
}  // namespace inferium::ops
