/*
 * Builds small models by hand, runs label and name rules over them, and checks which layers end up
 * marked. Nodes get fixed given names, run_rules turns a model into a layer graph and applies both
 * rule lists, and layer_named leads from a node name back to the layer to inspect. A rule is a
 * number, a target and a mark: 0 compares the target with an operation type name, 1 takes it as
 * the name of a graph pattern. Two tests put a pass straight into a rewrite_sweep instead, to see
 * its return value and its failure without a layer graph.
 */
#include "inferium/plugin/layer_graph/marking_rules.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "inferium/graph/constant_fill.hpp"
#include "inferium/ops/activation/square_root_op.hpp"
#include "inferium/ops/arithmetic/division_op.hpp"
#include "inferium/ops/arithmetic/power_op.hpp"
#include "inferium/ops/arithmetic/subtraction_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"
#include "inferium/ops/convolution/convolution_op.hpp"
#include "inferium/plugin/layer_graph/layer_graph_construction.hpp"
#include "inferium/plugin/layer_graph/marking_passes.hpp"
#include "tests/plugin/layer_graph/layer_test_models.hpp"

namespace inferium::transformations {
namespace {

using layer_testing::model_builder;
using node = graph::node_ptr;
using core::element_type;

// Passes the single value 1 whatever the shape is, because the tests depend on element types and
// shapes and not on the stored numbers.
node constant_of(element_type type, const core::static_shape& shape, const std::string& name) {
  auto c = graph::make_constant_node_from_values<std::int32_t>(type, shape, {1});
  c->set_given_name(name);
  return c;
}

// Returns the same node it was given, so that a node can be named inside the expression that
// builds it.
node named(node n, const std::string& name) {
  n->set_given_name(name);
  return n;
}

// The layer of the model node with the given name.
layer_ptr layer_named(grouping_context& context, const std::string& name) {
  // A linear scan where the first match wins, so the names looked up must be unique within a
  // model.
  for (const auto& n : context.model()->ordered_nodes()) {
    if (n->given_name() == name) return context.layer_of_node(n);
  }
  // A misspelt name ends the test with an exception instead of handing back a null layer that the
  // callers would dereference.
  throw std::out_of_range("no node " + name);
}

// Some callers pass a temporary model, so afterwards they reach its nodes only through the
// returned context.
std::shared_ptr<grouping_context> run_rules(const std::shared_ptr<graph::model>& model,
                                            std::vector<marking_rule> labels,
                                            std::vector<marking_rule> names) {
  auto context = make_grouping_context(model);
  // The layers have to exist before any rule runs, since marks are put on layers; the last test of
  // this suite shows a pass throwing without them.
  build_layer_graph(*context);
  grouping_settings settings;
  settings.label_rules = std::move(labels);
  settings.name_rules = std::move(names);
  // The apply functions receive nothing but the context, so the settings must be stored in it
  // before either call.
  context->set_grouping_settings(settings);
  apply_label_rules(*context);
  apply_name_rules(*context);
  return context;
}

// x -> power(x, 2) -> mean over constant axes -> add(eps) -> sqrt -> out; `constant_axes` false
// takes the axes from a graph input instead.
struct norm_model {
  model_builder m;
  std::shared_ptr<graph::model> model;
  explicit norm_model(bool constant_axes = true) {
    auto x = m.input("x");
    auto two = m.constant("two");
    auto pw = named(ops::make_power_op(x->output_port(0), two->output_port(0)), "pow");
    node axes;
    if (constant_axes) {
      axes = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {1}, {1});
    } else {
      // A conversion of a constant is no constant.
      auto raw = graph::make_constant_node_from_values<std::int32_t>(core::element_type_i32, {1}, {1});
      // The axes still come from a constant, one node further away. This makes the smallest change
      // that stops the reduction from reading a constant directly.
      axes = m.convert(raw, core::element_type_i64, "axes");
    }
    auto mean = named(ops::make_mean_reduction_op(pw->output_port(0), axes->output_port(0), true), "mean");
    auto eps = m.constant("eps");
    auto add = m.add(mean, eps, "add");
    auto root = named(ops::make_square_root_op(add->output_port(0)), "sqrt");
    m.result(root, "out");
    model = m.build();
  }
};

TEST(ApplyLabelRules, OpTypeRulesMatchTheExactTypeName) {
  model_builder m;
  auto x = m.input("x");
  auto a = m.add(x, x, "a");
  m.result(m.multiply(a, a, "mul"), "out");
  // The rule compares operation type names, so the node named "a" gets label A through its type
  // "add". "Add" differs in case and matches nothing, and the repeated third rule adds nothing
  // because labels form a set.
  auto context =
      run_rules(m.build(), {{0, "add", "A"}, {0, "Add", "B"}, {0, "add", "A"}, {0, "nothing", "C"}}, {});
  EXPECT_EQ(layer_named(*context, "a")->labels(), (std::set<std::string>{"A"}));
  EXPECT_TRUE(layer_named(*context, "mul")->labels().empty());
}

TEST(ApplyLabelRules, TheNormPatternLabelsItsFourLayers) {
  norm_model n;
  // Two rules with the same target both leave their label, so labels accumulate where a name would
  // be replaced. The rule numbered 7 targets "add", which is a type present in the model, and yet
  // Z must not appear: a number other than 0 and 1 is not treated as an operation type rule.
  auto context = run_rules(n.model,
                           {{1, std::string(norm_pattern_target), "N1"},
                            {1, std::string(norm_pattern_target), "N2"},
                            {1, "Unknown", "U"},
                            {7, "add", "Z"}},
                           {});
  for (const char* name : {"pow", "mean", "add", "sqrt"}) {
    EXPECT_EQ(layer_named(*context, name)->labels(), (std::set<std::string>{"N1", "N2"})) << name;
    // Label rules leave the layer's name alone.
    EXPECT_TRUE(layer_named(*context, name)->name().empty());
  }
}

// The rest of the chain is the same as in the matching model, so this also shows that a failed
// match leaves no label on the nodes that would have fitted.
TEST(ApplyLabelRules, AMeanOverNonConstantAxesIsNotMatched) {
  norm_model n(false);
  auto context = run_rules(n.model, {{1, std::string(norm_pattern_target), "N"}}, {});
  for (const char* name : {"pow", "mean", "add", "sqrt"}) {
    EXPECT_TRUE(layer_named(*context, name)->labels().empty()) << name;
  }
}

TEST(ApplyLabelRules, TraceLinesOfEmptyListsAndUnknownTargets) {
  norm_model n;
  auto context = make_grouping_context(n.model);
  build_layer_graph(*context);
  // The verbosity level is shared by the whole process, so it is saved here and put back before
  // the checks, or later tests would print trace lines too.
  const int saved = plugin::verbosity_level();
  plugin::set_verbosity_level(3);
  ::testing::internal::CaptureStdout();
  // The first pair of calls runs with no rules set, the second pair with one unknown pattern
  // target in each list.
  apply_label_rules(*context);
  apply_name_rules(*context);
  grouping_settings settings;
  settings.label_rules = {{1, "NoSuchPattern", "V"}};
  settings.name_rules = {{1, "NoSuchName", "V"}};
  context->set_grouping_settings(settings);
  apply_label_rules(*context);
  apply_name_rules(*context);
  // Ends the capture before the first expectation, so that a failure message reaches the real
  // output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  plugin::set_verbosity_level(saved);
  std::size_t begins = 0;
  // Counts occurrences by resuming one character after the last hit; npos ends the loop.
  for (std::size_t at = out.find(label_rules_begin_text); at != std::string::npos;
       at = out.find(label_rules_begin_text, at + 1))
    ++begins;
  // Two label runs give two begin lines, so the run over the empty list prints one as well.
  EXPECT_EQ(begins, 2u);
  EXPECT_NE(out.find(name_rules_begin_text), std::string::npos);
  EXPECT_NE(out.find("NoSuchPattern"), std::string::npos);
  // The two kinds of rule differ here: an unknown target is mentioned in the trace of the label
  // rules but not in that of the name rules.
  EXPECT_EQ(out.find("NoSuchName"), std::string::npos);
}

TEST(NormLabelPass, NeverReportsAChange) {
  norm_model n;
  auto context = make_grouping_context(n.model);
  build_layer_graph(*context);
  rewrite_sweep sweep;
  sweep.steps().push_back(std::make_shared<norm_label_pass>(context, "N"));
  // The sweep reports false even though the pass has done its work, as the label on the next line
  // proves: labels are kept on layers, and the model itself stays as it was.
  EXPECT_FALSE(sweep.run_on_model(n.model));
  EXPECT_EQ(layer_named(*context, "sqrt")->labels(), (std::set<std::string>{"N"}));
}

TEST(ApplyNameRules, LaterOpTypeRulesWinAndPatternRulesRunLast) {
  norm_model n;
  // The pattern rule comes first in the list, but the pattern passes run after every op-type rule.
  auto context = run_rules(n.model, {},
                           {{1, std::string(norm_pattern_target), "P"},
                            {0, "sqrt", "S1"},
                            {0, "sqrt", "S2"},
                            {0, "add", "A"},
                            {1, "Unknown", "U"}});
  // A layer has one name, so S2 replaces S1. P shows up on neither layer: this model ends at the
  // square root, without the division and multiplications that the scaled norm chain further down
  // goes on to.
  EXPECT_EQ(layer_named(*context, "sqrt")->name(), "S2");
  EXPECT_EQ(layer_named(*context, "add")->name(), "A");
}

// x (f32 [2,3]) @ convert_f32(multiply(convert_f16(W), S)), W of `weight_type`, S of `scale_type`;
// with `reshape` a reshape sits between the multiplication and the conversion.
struct symmetric_model {
  model_builder m;
  std::shared_ptr<graph::model> model;
  symmetric_model(element_type weight_type, element_type scale_type, bool reshape = false) {
    auto x = m.input("x");
    // With x of [2,3] and a weight of [3,4] the product is [2,4]. The scale of [1,4] broadcasts
    // over the three rows, one factor per column.
    auto w = constant_of(weight_type, {3, 4}, "w");
    auto s = constant_of(scale_type, {1, 4}, "s");
    // Converts to the scale type, so that both inputs of the multiplication agree. With an f32
    // scale the later "cv" is then a conversion from f32 to f32, which still stands in the graph
    // as a node.
    auto cw = m.convert(w, scale_type, "cw");
    auto mul = m.multiply(cw, s, "mul");
    node last = mul;
    if (reshape) {
      // The target shape equals the input's shape, so the reshape alters no data layout and only
      // adds a node to the chain.
      auto shape = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {2}, {3, 4});
      last =
          named(ops::make_shape_reinterpret_op(mul->output_port(0), shape->output_port(0), false), "reshape");
    }
    auto cv = m.convert(last, core::element_type_f32, "cv");
    auto mm = named(ops::make_matrix_multiply_op(x->output_port(0), cv->output_port(0)), "mm");
    m.result(mm, "out");
    model = m.build();
  }
};

TEST(WeightNamingPasses, SymmetricWeightsNeedANarrowSignedWeightAndAHalfScale) {
  struct row {
    element_type weight;
    element_type scale;
    bool reshape;
    std::string target;
    bool named;
  };
  // Row one is the plain match. Rows two and three each change one type, the weight to u8 or the
  // scale to f32, and lose it. Rows four and five share one model, i8 with an f32 scale and a
  // reshape, and differ only in the target, so the reshaped chain belongs to the grouped pattern
  // alone.
  const std::vector<row> rows{
      {core::element_type_i8, core::element_type_f16, false, std::string(symmetric_weight_pattern_target),
       true},
      {core::element_type_u8, core::element_type_f16, false, std::string(symmetric_weight_pattern_target),
       false},
      {core::element_type_i8, core::element_type_f32, false, std::string(symmetric_weight_pattern_target),
       false},
      {core::element_type_i8, core::element_type_f32, true,
       std::string(grouped_symmetric_weight_pattern_target), true},
      {core::element_type_i8, core::element_type_f32, true, std::string(symmetric_weight_pattern_target),
       false},
  };
  for (const row& r : rows) {
    symmetric_model s(r.weight, r.scale, r.reshape);
    auto context = run_rules(s.model, {}, {{1, r.target, "W"}});
    // "cw" is left out because a conversion of a constant forms no layer.
    std::vector<std::string> marked{"mul", "cv", "mm"};
    // The node exists only in the reshaped model; looking it up in the others would throw.
    if (r.reshape) marked.push_back("reshape");
    for (const std::string& name : marked) {
      EXPECT_EQ(layer_named(*context, name)->name(), r.named ? "W" : "") << r.target << " " << name;
    }
  }
}

TEST(WeightNamingPasses, AsymmetricWeightsOfEightBitsAreNotGrouped) {
  // Each target gets a freshly built model and context, so names set in the first round cannot
  // show up in the second.
  for (const std::string& target : {std::string(asymmetric_weight_pattern_target),
                                    std::string(grouped_asymmetric_weight_pattern_target)}) {
    model_builder m;
    auto x = m.input("x");
    auto w = constant_of(core::element_type_u8, {3, 4}, "w");
    auto z = constant_of(core::element_type_u8, {1, 4}, "z");
    auto s = constant_of(core::element_type_f16, {1, 4}, "s");
    // The weight and the zero point are converted separately and then subtracted, which gives
    // (f16(w) - f16(z)) * s before the final conversion to f32.
    auto sub = named(ops::make_subtraction_op(m.convert(w, core::element_type_f16, "cw")->output_port(0),
                                              m.convert(z, core::element_type_f16, "cz")->output_port(0)),
                     "sub");
    auto mul = m.multiply(sub, s, "mul");
    auto cv = m.convert(mul, core::element_type_f32, "cv");
    auto mm = named(ops::make_matrix_multiply_op(x->output_port(0), cv->output_port(0)), "mm");
    m.result(mm, "out");
    auto context = run_rules(m.build(), {}, {{1, target, "Q"}});
    // The model has u8 weights and no reshape between the multiplication and "cv". The plain
    // target names its four layers, the grouped target none.
    const bool expected = target == asymmetric_weight_pattern_target;
    for (const char* name : {"sub", "mul", "cv", "mm"}) {
      EXPECT_EQ(layer_named(*context, name)->name(), expected ? "Q" : "") << target << " " << name;
    }
  }
}

// x ([1,4,4,2], of the scale type) -> transpose to [1,2,4,4] -> convolution with filter
// multiply(convert(weights), scale) -> transpose back.
std::shared_ptr<graph::model> windowed_model(element_type weight_type, element_type scale_type) {
  // The input takes the scale type because the filter has it too, and both feed the same
  // convolution.
  auto x = graph::make_graph_input_node(scale_type, core::partial_shape_from_text("[1,4,4,2]"));
  // The order {0,3,1,2} picks axis 3 as the second one: [1,4,4,2] becomes [1,2,4,4], with the 2 in
  // the channel place.
  auto to_channels =
      graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {4}, {0, 3, 1, 2});
  auto t1 = named(ops::make_transpose_op(x->output_port(0), to_channels->output_port(0)), "t1");
  // Three output channels, two input channels and a 1x1 window. The 2 must equal the channel count
  // that "t1" produces, and the scale below holds one factor per output channel.
  auto w = constant_of(weight_type, {3, 2, 1, 1}, "w");
  auto cw = named(ops::make_element_type_conversion_op(w->output_port(0), scale_type), "cw");
  auto s = constant_of(scale_type, {3, 1, 1, 1}, "s");
  auto mul = named(ops::make_multiply_op(cw->output_port(0), s->output_port(0)), "mul");
  auto k = named(
      ops::make_convolution_op(t1->output_port(0), mul->output_port(0), {1, 1}, {0, 0}, {0, 0}, {1, 1}), "k");
  // Inverts the first order: the convolution result [1,3,4,4] becomes [1,4,4,3].
  auto back = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {4}, {0, 2, 3, 1});
  auto t2 = named(ops::make_transpose_op(k->output_port(0), back->output_port(0)), "t2");
  auto out = graph::make_result_node(t2->output_port(0));
  return graph::model::construct_results_parameters({out}, {x});
}

TEST(WindowedWeightNamingPass, NamesTheTransposesFilterAndConvolutionForNarrowWeights) {
  struct row {
    element_type weight;
    element_type scale;
    bool named;
  };
  // Unlike the plain symmetric pattern, this one accepts an f32 scale as well as f16; u8 weights
  // are still refused.
  for (const row& r : std::vector<row>{{core::element_type_i8, core::element_type_f32, true},
                                       {core::element_type_i8, core::element_type_f16, true},
                                       {core::element_type_u8, core::element_type_f32, false}}) {
    auto context = run_rules(windowed_model(r.weight, r.scale), {},
                             {{1, std::string(windowed_weight_pattern_target), "K"}});
    for (const char* name : {"t1", "t2", "mul", "k"}) {
      EXPECT_EQ(layer_named(*context, name)->name(), r.named ? "K" : "") << name;
    }
  }
}

TEST(OutputMatmulNamingPass, NamesTheMatrixMultiplyAndThePresentConversions) {
  {
    model_builder m;
    auto x = m.input("x");
    // Here the constant feeds the matrix multiply directly and nothing follows it but the result,
    // so both conversions of the pattern are absent and the match must still succeed.
    auto c = constant_of(core::element_type_f32, {3, 4}, "c");
    auto mm = named(ops::make_matrix_multiply_op(x->output_port(0), c->output_port(0)), "mm");
    m.result(mm, "out");
    auto context = run_rules(m.build(), {}, {{1, std::string(output_matmul_pattern_target), "O"}});
    EXPECT_EQ(layer_named(*context, "mm")->name(), "O");
  }
  {
    // The conversion of the constant forms no layer and is skipped; the one after the matrix
    // multiply is named too.
    model_builder m;
    auto x = m.input("x");
    auto c = constant_of(core::element_type_f16, {3, 4}, "c");
    auto cc = m.convert(c, core::element_type_f32, "cc");
    auto mm = named(ops::make_matrix_multiply_op(x->output_port(0), cc->output_port(0)), "mm");
    auto om = m.convert(mm, core::element_type_f16, "om");
    m.result(om, "out");
    auto context = run_rules(m.build(), {}, {{1, std::string(output_matmul_pattern_target), "O"}});
    EXPECT_EQ(layer_named(*context, "mm")->name(), "O");
    EXPECT_EQ(layer_named(*context, "om")->name(), "O");
  }
}

TEST(NormNamingPasses, ScaledAndDividedNormsNameEveryNodeOfTheirChain) {
  {
    // s = x + y; m2 = g * (s * (x / sqrt(mean(s ^ 2) + eps)))
    model_builder m;
    auto x = m.input("x");
    auto y = m.input("y");
    auto s = m.add(x, y, "s");
    auto p = named(ops::make_power_op(s->output_port(0), m.constant("two")->output_port(0)), "p");
    auto axes = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {1}, {1});
    auto g = named(ops::make_mean_reduction_op(p->output_port(0), axes->output_port(0), true), "g");
    auto a = m.add(g, m.constant("eps"), "a");
    auto q = named(ops::make_square_root_op(a->output_port(0)), "q");
    // The numerator is x and not the sum "s". The sum reaches the end of the chain by the other
    // way, as a factor of "m1".
    auto d = named(ops::make_division_op(x->output_port(0), q->output_port(0), false), "d");
    auto m1 = m.multiply(s, d, "m1");
    auto m2 = m.multiply(m.input("gain"), m1, "m2");
    m.result(m2, "out");
    // As a label rule this target marks only the part from the power to the square root; as a name
    // rule it takes in the whole chain, from the addition "s" to the multiplication by the gain.
    auto context = run_rules(m.build(), {}, {{1, std::string(norm_pattern_target), "R"}});
    for (const char* name : {"s", "p", "g", "a", "q", "d", "m1", "m2"}) {
      EXPECT_EQ(layer_named(*context, name)->name(), "R") << name;
    }
  }
  {
    // s = x + y; m = g * (s / sqrt(sum(s ^ 2)))
    model_builder m;
    auto s = m.add(m.input("x"), m.input("y"), "s");
    auto p = named(ops::make_power_op(s->output_port(0), m.constant("two")->output_port(0)), "p");
    auto axes = graph::make_constant_node_from_values<std::int64_t>(core::element_type_i64, {1}, {1});
    auto g = named(ops::make_sum_reduction_op(p->output_port(0), axes->output_port(0), true), "g");
    auto q = named(ops::make_square_root_op(g->output_port(0)), "q");
    // In this form the sum itself is divided, there is no extra multiplication by it, and no
    // epsilon is added before the square root.
    auto d = named(ops::make_division_op(s->output_port(0), q->output_port(0), false), "d");
    auto mm = m.multiply(m.input("gain"), d, "m");
    m.result(mm, "out");
    auto context = run_rules(m.build(), {}, {{1, std::string(divided_norm_pattern_target), "D"}});
    for (const char* name : {"s", "p", "g", "q", "d", "m"}) {
      EXPECT_EQ(layer_named(*context, name)->name(), "D") << name;
    }
  }
}

TEST(MarkingPasses, AMatchedNodeWithoutLayerIsAnOutOfRangeError) {
  norm_model n;
  auto context = make_grouping_context(n.model);
  // No layer graph: the map from nodes to layers is empty.
  rewrite_sweep sweep;
  // The pattern matches as usual, but the pass then finds no layer for a matched node. The
  // exception has to come out through run_on_model and not be swallowed by the sweep.
  sweep.steps().push_back(std::make_shared<norm_label_pass>(context, "N"));
  EXPECT_THROW(sweep.run_on_model(n.model), std::out_of_range);
}

}  // namespace
}  // namespace inferium::transformations
