/*
 * Exercises the eight rewrite steps that take scale and zero point arithmetic off a model's
 * weights inputs. The graph tests build a small model, run one sweep over it, then check the
 * element type the weights input declares, the node its consumer now reads, and the contents of
 * the input_weights_record. Fold mode 0 only retypes the weights input, while fold mode 1 can also
 * cut the arithmetic out and note the scale and zero point in the record. The sweep edits nodes in
 * place, so each looped case builds its own graph and record. The last test evaluates a model
 * before and after the sweep to compare numbers.
 */
#include "inferium/plugin/device_steps/input_weight_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "inferium/core/errors.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/support/typed_value_tensors.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

graph::node_ptr convert(const graph::node_ptr& node, core::element_type type) {
  return ops::make_element_type_conversion_op(out(node), type);
}
// The count has to match the element count of the node: a [4,8] product needs 32. The shape
// constant has one element, so the result is rank 1.
graph::node_ptr reshape_flat(const graph::node_ptr& node, std::int64_t count) {
  return ops::make_shape_reinterpret_op(out(node), out(constant(core::element_type_i64, {1}, {count})),
                                        false);
}

// Runs sweep R1 (the eight steps) once and validates the model.
void run_r1(const std::shared_ptr<graph::model>& m, std::int32_t fold_mode, core::element_type target,
            input_weights_record& record) {
  rewrite_sweep sweep;
  register_input_weight_steps(sweep, fold_mode, target, &record);
  // The sweep returns false even in the tests where it rewires the graph, so its result says
  // nothing about whether a step matched. Look at the graph and the record instead.
  EXPECT_FALSE(sweep.run_on_model(m));
  // Validation runs after the sweep and before the caller's checks, so the types and shapes they
  // read belong to the rewritten graph.
  m->validate();
}

// reshape(multiply(subtract(convert(W), convert(Z)), S)) with u4 W and Z, f16 S.
struct converted_zero_point_chain {
  // Members are initialised in declaration order, and the later ones read the earlier: cw needs w,
  // diff needs cw and z, product needs diff and s. Moving a line up past its operand would hand a
  // null pointer to an op builder.
  std::shared_ptr<graph::graph_input_node> w = input(u4, "[4,8]");
  std::shared_ptr<graph::graph_input_node> s = input(f16, "[4,1]");
  // One zero point per row, broadcast over the 8 columns. It is stored as u4 like the weights and
  // gets its own conversion; subtracting 8 shifts the stored range 0..15 to -8..7.
  graph::node_ptr z = constant(u4, {4, 1}, {8});
  graph::node_ptr cw = convert(w, f16);
  graph::node_ptr diff = ops::make_subtraction_op(out(cw), out(convert(z, f16)));
  graph::node_ptr product = ops::make_multiply_op(out(diff), out(s));
  graph::node_ptr root;
  std::shared_ptr<graph::model> m;
  explicit converted_zero_point_chain(bool reshape_root = true) {
    // The consumer is either a reshape to 4 * 8 = 32 elements or a conversion from f16 to f32.
    // Only here does the flag matter; the arithmetic below the root is the same.
    root = reshape_root ? reshape_flat(product, 32) : convert(product, f32);
    m = model_of({root}, {w, s});
  }
};

// The full zero point chain is used on purpose: it is one that fold mode 1 would lift, so an
// untouched product and an empty record show that mode 0 skips the cut.
TEST(InputWeightSteps, FoldModeZeroOnlyRetypesTheWeightsInput) {
  for (core::element_type target : {i8, f16, f32}) {
    converted_zero_point_chain c;
    input_weights_record record;
    run_r1(c.m, 0, target, record);
    EXPECT_EQ(c.w->declared_element_type(), target);
    EXPECT_EQ(c.w->output_element_type(0), target);
    EXPECT_EQ(c.root->input_source_node(0), c.product);
    EXPECT_TRUE(record.scale_to_weights.empty());
    EXPECT_TRUE(record.weights_to_zero_point_constant.empty());
  }
}

// Both kinds of consumer are covered, since the step has to reconnect whichever node reads the
// product.
TEST(InputWeightSteps, FoldModeOneLiftsAConvertedConstantZeroPoint) {
  for (bool reshape_root : {true, false}) {
    converted_zero_point_chain c(reshape_root);
    input_weights_record record;
    run_r1(c.m, 1, f16, record);
    EXPECT_EQ(c.w->declared_element_type(), f16);
    // The root skips the subtraction and the multiply and reads the converted weights directly.
    // From here on the scale and zero point exist for the consumer only through the record.
    EXPECT_EQ(c.root->input_source_node(0), c.cw);
    EXPECT_EQ(record.scale_to_weights.at(c.s), c.w);
    // The recorded node is the u4 constant itself, not the f16 conversion that fed the
    // subtraction.
    EXPECT_EQ(record.weights_to_zero_point_constant.at(c.w), c.z);
    // The cut is made on the reader side: the product node is still held by the fixture, but
    // nothing is registered as reading it.
    EXPECT_TRUE(c.product->output_target_inputs(0).empty());
    EXPECT_EQ(c.cw->output_target_inputs(0).size(), 1u);  // only the consumer reads it now
  }
}

// The same shape of chain as the fixture, but computed in f32 throughout. No step matches it, so
// the weights keep u4 and are not even retyped. Compare the direct f32 zero point further down,
// which is lifted.
TEST(InputWeightSteps, AnF32ScaleWithAConvertedZeroPointIsLeftAlone) {
  auto w = input(u4, "[4,8]");
  auto s = input(f32, "[4,1]");
  auto diff = ops::make_subtraction_op(out(convert(w, f32)), out(convert(constant(u4, {4, 1}, {8}), f32)));
  auto root = reshape_flat(ops::make_multiply_op(out(diff), out(s)), 32);
  auto m = model_of({root}, {w, s});
  input_weights_record record;
  run_r1(m, 1, f16, record);
  EXPECT_EQ(w->declared_element_type(), u4);
  EXPECT_TRUE(record.scale_to_weights.empty());
}

TEST(InputWeightSteps, AChainWithAReaderOutsideItIsOnlyRetyped) {
  // The product also feeds a second model output: cutting it would leave that output reading a
  // node without its scale input, so the step only retypes.
  converted_zero_point_chain c;
  // A second model over the same nodes. The fixture's own model reads only the root, so the
  // product's two readers are the root and the extra output of this model.
  auto extra = model_of({c.root, c.product}, {c.w, c.s});
  input_weights_record record;
  run_r1(extra, 1, f16, record);
  // Retyping and lifting are separate outcomes: the type has changed to f16 although the
  // arithmetic stays and nothing is recorded.
  EXPECT_EQ(c.w->declared_element_type(), f16);
  EXPECT_EQ(c.root->input_source_node(0), c.product);
  EXPECT_TRUE(record.scale_to_weights.empty());
  // Both readers are still registered, so a refused cut must not have detached anything on the
  // way.
  EXPECT_EQ(c.product->output_target_inputs(0).size(), 2u);
}

TEST(InputWeightSteps, FoldModeWithAnotherTargetFailsBeforeAnyChange) {
  converted_zero_point_chain c;
  input_weights_record record;
  rewrite_sweep sweep;
  // Registration accepts fold mode 1 with f32; the combination is rejected only when the sweep
  // runs. The weights must still be u4 afterwards, which shows the check comes before the retype.
  register_input_weight_steps(sweep, 1, f32, &record);
  EXPECT_THROW(sweep.run_on_model(c.m), core::general_error);
  EXPECT_EQ(c.w->declared_element_type(), u4);
  EXPECT_TRUE(record.scale_to_weights.empty());
}

// The record maps a scale to a single weights input, so a scale shared by two chains cannot be
// represented. The error has to come before the second chain is touched, or its multiply would be
// lost with no entry to replace it.
TEST(InputWeightSteps, OneScaleForTwoWeightsInputsIsAnErrorBeforeTheSecondCut) {
  auto s = input(f16, "[4,1]");
  auto w1 = input(i8, "[4,8]");
  auto w2 = input(i8, "[4,8]");
  auto a = ops::make_multiply_op(out(convert(w1, f16)), out(s));
  auto b = ops::make_multiply_op(out(convert(w2, f16)), out(s));
  auto x = input(f16, "[2,4]");
  auto mm1 = ops::make_matrix_multiply_op(out(x), out(a));
  auto mm2 = ops::make_matrix_multiply_op(out(x), out(b));
  auto m = model_of({mm1, mm2}, {x, w1, w2, s});
  input_weights_record record;
  rewrite_sweep sweep;
  register_input_weight_steps(sweep, 1, f16, &record);
  // The first chain is already lifted when this throws, so a failed sweep leaves the model partly
  // rewritten.
  EXPECT_THROW(sweep.run_on_model(m), core::general_error);
  // An assertion rather than an expectation, because the at(s) lookup below would throw on an
  // empty record.
  ASSERT_EQ(record.scale_to_weights.size(), 1u);
  // The second chain keeps its arithmetic and its type.
  const bool first_lifted = record.scale_to_weights.at(s) == w1;
  // The test does not depend on which matmul the sweep visits first: it asks the record which
  // chain was lifted and checks the other one.
  const auto& kept = first_lifted ? mm2 : mm1;
  EXPECT_EQ(kept->input_source_node(1), first_lifted ? b : a);
  EXPECT_EQ((first_lifted ? w2 : w1)->declared_element_type(), i8);
}

TEST(InputWeightSteps, MatmulVariantReadsTheConversionRetargetedToTheActivationType) {
  // i8 weights: the scale-convert step (i4 only) does not take the second conversion first.
  for (bool second_conversion : {false, true}) {
    auto w = input(i8, "[8,4]");
    auto s = input(f16, "[1,4]");
    auto cw = convert(w, f16);
    auto product = ops::make_multiply_op(out(cw), out(s));
    // With the second conversion the weights go i8 to f16, are scaled, and then become f32 to
    // match an f32 activation. Without it both matmul operands are f16.
    graph::node_ptr weights = second_conversion ? convert(product, f32) : product;
    auto x = input(second_conversion ? f32 : f16, "[2,8]");
    auto mm = ops::make_matrix_multiply_op(out(x), out(weights));
    auto m = model_of({mm}, {x, w, s});
    input_weights_record record;
    run_r1(m, 1, f16, record);
    EXPECT_EQ(w->declared_element_type(), f16);
    EXPECT_EQ(mm->input_source_node(1), cw);
    // Cutting the product also drops the f32 conversion behind it, so the first conversion takes
    // over its output type. Left at f16 it would feed a matmul whose other operand is f32.
    EXPECT_EQ(cw->output_element_type(0), second_conversion ? f32 : f16);
    EXPECT_EQ(record.scale_to_weights.at(s), w);
    EXPECT_TRUE(product->output_target_inputs(0).empty());
  }
}

// The scale holds one value per row of the [10,4] table and the gather picks 3 rows along axis 0.
// Once lifted, the gather returns unscaled rows, and the scale is found through the record.
TEST(InputWeightSteps, GatherVariantReadsTheConvertedWeights) {
  auto w = input(i8, "[10,4]");
  auto s = input(f16, "[10,1]");
  auto cw = convert(w, f16);
  auto product = ops::make_multiply_op(out(cw), out(s));
  auto indices = input(core::element_type_i64, "[3]");
  auto g =
      ops::make_gather_op_3(out(product), out(indices), out(constant(core::element_type_i64, {}, {0})), 0);
  auto m = model_of({g}, {w, s, indices});
  input_weights_record record;
  run_r1(m, 1, f16, record);
  EXPECT_EQ(g->input_source_node(0), cw);
  EXPECT_EQ(record.scale_to_weights.at(s), w);
}

// With u4 weights and no subtraction the sweep does nothing at all: the type stays u4, unlike the
// chain with an outside reader, which is still retyped.
TEST(InputWeightSteps, UnsignedFourBitWeightsWithoutAZeroPointAreNotLiftedByTheScaleSteps) {
  auto w = input(u4, "[8,4]");
  auto s = input(f16, "[1,4]");
  auto x = input(f16, "[2,8]");
  auto mm = ops::make_matrix_multiply_op(out(x), out(ops::make_multiply_op(out(convert(w, f16)), out(s))));
  auto m = model_of({mm}, {x, w, s});
  input_weights_record record;
  run_r1(m, 1, f16, record);
  EXPECT_EQ(w->declared_element_type(), u4);
  EXPECT_TRUE(record.scale_to_weights.empty());
}

// Here the zero point is an f32 constant that enters the subtraction without a conversion. In this
// form an f32 scale is accepted, while the converted u4 zero point with an f32 scale is left
// alone.
TEST(InputWeightSteps, DirectZeroPointReshapeLiftsWithAnF32Scale) {
  auto w = input(u4, "[4,8]");
  auto s = input(f32, "[4,1]");
  auto z = constant(f32, {4, 1}, {8});
  auto cw = convert(w, f32);
  auto product = ops::make_multiply_op(out(ops::make_subtraction_op(out(cw), out(z))), out(s));
  auto root = reshape_flat(product, 32);
  auto m = model_of({root}, {w, s});
  input_weights_record record;
  run_r1(m, 1, f16, record);
  EXPECT_EQ(root->input_source_node(0), cw);
  EXPECT_EQ(record.weights_to_zero_point_constant.at(w), z);
  EXPECT_EQ(record.scale_to_weights.at(s), w);
}

// The zero point is a model input instead of a constant, so it goes to a separate map of the
// record, again as the u4 node before its conversion.
TEST(InputWeightSteps, InputZeroPointReshapeRecordsTheZeroPointInput) {
  auto w = input(u4, "[4,8]");
  auto z = input(u4, "[4,1]");
  auto s = input(f16, "[4,1]");
  auto diff = ops::make_subtraction_op(out(convert(w, f16)), out(convert(z, f16)));
  auto root = reshape_flat(ops::make_multiply_op(out(diff), out(s)), 32);
  auto m = model_of({root}, {w, z, s});
  input_weights_record record;
  run_r1(m, 1, f16, record);
  // The reshape reads the weights input itself, not its conversion as in the constant zero point
  // cases. The input must therefore already carry the type the reshape passes on.
  EXPECT_EQ(root->input_source_node(0), w);
  EXPECT_EQ(record.weights_to_zero_point_input.at(w), z);
  EXPECT_EQ(record.scale_to_weights.at(s), w);
}

TEST(InputWeightSteps, ScaleConvertAndScaleReshapeReadTheWeightsInput) {
  {
    auto w = input(i4, "[4,8]");
    auto s = input(f16, "[4,1]");
    auto root = convert(ops::make_multiply_op(out(convert(w, f16)), out(s)), f32);
    auto m = model_of({root}, {w, s});
    input_weights_record record;
    run_r1(m, 1, f16, record);
    // The root is itself a conversion to f32, so it can take the retyped input directly and the
    // inner conversion is bypassed.
    EXPECT_EQ(root->input_source_node(0), w);
    EXPECT_EQ(record.scale_to_weights.at(s), w);
  }
  for (core::element_type product_type : {f16, f32}) {
    auto w = input(i4, "[4,8]");
    auto s = input(product_type, "[4,1]");
    auto root = reshape_flat(ops::make_multiply_op(out(convert(w, product_type)), out(s)), 32);
    auto m = model_of({root}, {w, s});
    input_weights_record record;
    run_r1(m, 1, f16, record);
    // A reshape passes its input's element type through. An f16 chain can read the f16 input
    // directly, but an f32 chain needs a conversion to f32 in between, or the reshape's output
    // type would change for its readers.
    graph::node_ptr source = root->input_source_node(0);
    if (product_type == f16) {
      EXPECT_EQ(source, w);
    } else {
      // The cast is asserted because the next checks look at the input of this node, which a bare
      // weights input does not have.
      ASSERT_NE(dynamic_cast<ops::element_type_conversion_op*>(source.get()), nullptr);
      EXPECT_EQ(source->input_source_node(0), w);
      EXPECT_EQ(source->output_element_type(0), f32);
    }
    EXPECT_EQ(record.scale_to_weights.at(s), w);
  }
}

TEST(InputWeightSteps, TargetTypeTextsAndFoldMode) {
  EXPECT_EQ(input_weights_target_type_from_text("i8"), i8);
  EXPECT_EQ(input_weights_target_type_from_text("f16"), f16);
  EXPECT_EQ(input_weights_target_type_from_text("f32"), f32);
  // Matching is exact: upper case, an empty text and a trailing space all fail, and so does u8,
  // which names a real type but not one of the three targets.
  for (const char* bad : {"F16", "", "f16 ", "u8"}) {
    EXPECT_THROW(input_weights_target_type_from_text(bad), core::general_error) << bad;
  }
  // Folding needs both the flag and an f16 target. Any other tested pair gives 0, which keeps the
  // f32 target that fails in fold mode 1 from being reached through this function.
  EXPECT_EQ(input_weights_fold_mode(true, f16), 1);
  EXPECT_EQ(input_weights_fold_mode(true, f32), 0);
  EXPECT_EQ(input_weights_fold_mode(true, i8), 0);
  EXPECT_EQ(input_weights_fold_mode(false, f16), 0);
}

TEST(InputWeightSteps, RegistrationKeepsTheOrderOfTheSweep) {
  input_weights_record record;
  rewrite_sweep sweep;
  register_input_weight_steps(sweep, 0, f16, &record);
  // Asserted first, since the checks below index up to steps()[7].
  ASSERT_EQ(sweep.steps().size(), 8u);
  EXPECT_NE(dynamic_cast<input_weights_matmul_step*>(sweep.steps()[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<input_weights_gather_step*>(sweep.steps()[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<input_weights_input_zero_point_reshape_step*>(sweep.steps()[7].get()), nullptr);
  for (const auto& step : sweep.steps()) EXPECT_EQ(step->settings(), sweep.settings());
  // A fold mode other than 0 or 1, a null record and a u4 target are each rejected at
  // registration. The count of 8 at the end shows that a rejected call adds no steps to the sweep.
  EXPECT_THROW(register_input_weight_steps(sweep, 2, f16, &record), core::general_error);
  EXPECT_THROW(register_input_weight_steps(sweep, 0, f16, nullptr), core::general_error);
  EXPECT_THROW(register_input_weight_steps(sweep, 0, u4, &record), core::general_error);
  EXPECT_EQ(sweep.steps().size(), 8u);
}

}  // namespace
}  // namespace inferium::transformations

namespace inferium::transformations {
namespace {

using namespace device_test;

// Fold mode 0 only changes the weights input's type: the model computes the same values from the
// same integer weights, fed as 16-bit floats, as from 8-bit integers before.
TEST(InputWeightSteps, FoldModeZeroKeepsTheModelsValues) {
  auto w = input(core::element_type_i8, "[4,3]");
  auto s = input(core::element_type_f32, "[1,3]");
  auto x = input(core::element_type_f32, "[2,4]");
  auto product = ops::make_multiply_op(
      out(ops::make_element_type_conversion_op(out(w), core::element_type_f32)), out(s));
  auto m = model_of({ops::make_matrix_multiply_op(out(x), out(product))}, {x, w, s});
  const std::vector<double> wv{1, -2, 3, 4, 0, -6, 7, 8, -9, 10, 11, 12};
  const std::vector<double> sv{0.5, 0.25, 2};
  const std::vector<double> xv{1, 2, 3, 4, -1, 0, 1, 0.5};
  // Reference: x (2x4) times (w * s) (4x3).
  std::vector<double> expected(6, 0.0);
  // Worked for output (0,0): row 1, 2, 3, 4 of x times weights column 1, 4, 7, 10 gives 1 + 8 + 21
  // + 40 = 70, and the scale 0.5 makes it 35.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) expected[i * 3 + j] += xv[i * 4 + k] * wv[k * 3 + j] * sv[j];
  // The lambda captures the model by reference, so the same call evaluates the original graph
  // first and the rewritten one later. The tensors follow the order of the model's inputs: x, w,
  // s.
  auto run = [&](core::element_type weights_type) {
    graph::tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*m, outputs,
                          {testing::tensor_from_doubles(core::element_type_f32, {2, 4}, xv),
                           testing::tensor_from_doubles(weights_type, {4, 3}, wv),
                           testing::tensor_from_doubles(core::element_type_f32, {1, 3}, sv)},
                          context);
    return testing::tensor_doubles(outputs[0]);
  };
  // Must run before the sweep, because the sweep changes the model in place and the input then
  // expects f16.
  const std::vector<double> before = run(core::element_type_i8);
  input_weights_record record;
  rewrite_sweep sweep;
  register_input_weight_steps(sweep, 0, core::element_type_f16, &record);
  sweep.run_on_model(m);
  m->validate();
  ASSERT_EQ(w->output_element_type(0), core::element_type_f16);
  const std::vector<double> after = run(core::element_type_f16);
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(before[i], expected[i], 1e-5);
    // The bound grows with the value: for the expected 35 it is 1e-3 * 36 = 0.036. The weights are
    // small integers, which f16 holds exactly.
    EXPECT_NEAR(after[i], expected[i], 1e-3 * (1 + std::abs(expected[i])));
  }
}

}  // namespace
}  // namespace inferium::transformations
