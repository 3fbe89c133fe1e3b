/*
 * Builds decompression chains out of constants, with and without a zero point, and checks which
 * scale constants the registered steps gather into a caller's vector. Each case gets its own
 * model, sweep and vector, so nothing collected for one chain can be counted for another. The
 * steps write through the pointer given at registration, so the vector has to live as long as the
 * sweep runs.
 */
#include "inferium/plugin/device_steps/scale_collector_steps.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

graph::node_ptr convert(const graph::node_ptr& node, core::element_type type) {
  return ops::make_element_type_conversion_op(out(node), type);
}

// The three chains are (convert(w) - convert(z)) * s, (convert(w) - z) * s and convert(w) * s.
enum class form { converted_zero_point, direct_zero_point, no_zero_point };

struct chain_case {
  form kind;
  core::element_type weights, zero_point, scale;
  bool collected;
};

// The chain's product and its scale constant.
std::pair<graph::node_ptr, graph::node_ptr> chain(const chain_case& c) {
  auto w = constant(c.weights, {4, 2}, {3});
  auto s = constant(c.scale, {4, 1}, {2});
  // The weights take the type of the scale, so the product at the end has factors of one type.
  graph::node_ptr value = convert(w, c.scale);
  if (c.kind == form::converted_zero_point) {
    value = ops::make_subtraction_op(out(value), out(convert(constant(c.zero_point, {4, 1}, {1}), c.scale)));
  } else if (c.kind == form::direct_zero_point) {
    // No conversion here, so the zero point must already have the scale's type; the cases pair f32
    // with f32.
    value = ops::make_subtraction_op(out(value), out(constant(c.zero_point, {4, 1}, {1})));
  }
  return {ops::make_multiply_op(out(value), out(s)), s};
}

TEST(ScaleCollectorSteps, SweepCollectsExactlyTheScaleConstantsOfAcceptedChains) {
  // The chains with a zero point are accepted with u4 weights, those without one with i4. For
  // no_zero_point the zero_point column is not read by chain.
  const chain_case cases[] = {
      {form::converted_zero_point, u4, u4, f16, true},  {form::converted_zero_point, u4, f32, f32, true},
      {form::converted_zero_point, u8, u4, f16, false}, {form::converted_zero_point, u4, u4, f16, true},
      {form::direct_zero_point, u4, f32, f32, true},    {form::direct_zero_point, i4, f32, f32, false},
      {form::no_zero_point, i4, f32, f16, true},        {form::no_zero_point, i4, f32, f32, true},
      {form::no_zero_point, u4, f32, f32, false},       {form::no_zero_point, u8, f32, f16, false},
  };
  for (const chain_case& c : cases) {
    auto [product, scale] = chain(c);
    auto m = model_of({product}, {});
    graph::node_list collected;
    rewrite_sweep sweep;
    register_scale_collector_steps(sweep, &collected);
    sweep.run_on_model(m);
    if (c.collected) {
      ASSERT_EQ(collected.size(), 1u) << static_cast<int>(c.kind);
      // Compares node identity: an equal constant from elsewhere in the chain would not pass.
      EXPECT_EQ(collected[0], scale);
    } else {
      EXPECT_TRUE(collected.empty()) << static_cast<int>(c.kind);
    }
  }
}

TEST(ScaleCollectorSteps, TheGraphIsLeftAsItWasAndANullVectorIsRefused) {
  auto [product, scale] = chain({form::no_zero_point, i4, f32, f32, true});
  auto m = model_of({product}, {});
  graph::node_list collected;
  rewrite_sweep sweep;
  register_scale_collector_steps(sweep, &collected);
  // The sweep answers true for a collected match even though the product keeps its scale input, so
  // true does not mean that the graph was changed.
  EXPECT_TRUE(sweep.run_on_model(m));
  EXPECT_EQ(product->input_source_node(1), scale);
  rewrite_sweep other;
  // The null vector is refused at registration, before a model is swept.
  EXPECT_THROW(register_scale_collector_steps(other, nullptr), core::general_error);
  EXPECT_EQ(sweep.steps().size(), 3u);
}

}  // namespace
}  // namespace inferium::transformations
