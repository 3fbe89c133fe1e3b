/*
 * Checks four steps on matrix products whose 4-bit weights are scaled per group, dequantized and
 * flattened to two dimensions. make_graph builds such a graph together with its data, reference
 * computes the product by hand, and run_member runs one step on it. With second_build_flag set, a
 * step must replace the product by one split over the groups; with it clear, it must permute the
 * weight inputs and keep the product node. In both cases fed_after rearranges the data by the
 * orders in the plan, so the changed graph can be evaluated and compared with the reference.
 */
#include "inferium/plugin/device_steps/grouped_weights_matmul_steps.hpp"

#include <gtest/gtest.h>

#include <string>

#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// Row weights keep the output dimension first and column weights keep it last. Single and multi
// choose the step for one activation row or for several.
enum class member { row_single, row_multi, column_single, column_multi };

bool is_row(member m) { return m == member::row_single || m == member::row_multi; }

// n outputs, g groups of s inputs.
constexpr std::uint64_t n = 4, groups = 2, s = 3;

struct grouped_options {
  core::static_shape g_shape{1, 1, groups* s};
  core::element_type weights_type = i4;
  bool transpose_b_flip = false;  // the multiply's transpose-B flag opposite to the member's
  bool second_reader = false;     // the weights input read by another node too
};

// xv, av and bv hold the data in the layout the inputs have before any step runs, which is the
// layout fed_after permutes from. h is the original product node, kept so that a test can tell
// whether it was replaced.
struct grouped_graph {
  std::shared_ptr<graph::graph_input_node> x, a, b;
  graph::node_ptr h;
  std::shared_ptr<graph::model> model;
  std::vector<double> xv, av, bv;
};

grouped_graph make_graph(member kind, const grouped_options& o = {}) {
  grouped_graph g;
  const bool row = is_row(kind);
  g.x = input(f32, text_of(o.g_shape).c_str());
  // With the constants above, A is {4, 2, 3} for rows and {2, 3, 4} for columns. B has extent 1 in
  // place of s, so one scale broadcasts over the three inputs of a group.
  const core::static_shape sa = row ? core::static_shape{n, groups, s} : core::static_shape{groups, s, n};
  const core::static_shape sb = row ? core::static_shape{n, groups, 1} : core::static_shape{groups, 1, n};
  g.a = input(o.weights_type, text_of(sa).c_str());
  // Row graphs dequantize in f16 and convert the flat weights to f32 afterwards; column graphs
  // work in f32 throughout. B therefore starts as f32 only in the column graphs, and only there
  // does the split have to retype it.
  g.b = input(row ? f16 : f32, text_of(sb).c_str());
  const core::element_type t = row ? f16 : f32;
  auto d = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(g.a), t)), out(g.b));
  // The reshape merges the group dimension with the inputs inside a group: {4, 6} for rows, {6, 4}
  // for columns. Groups come before s in both layouts, so the merge keeps the input order.
  const std::vector<std::int64_t> flat =
      row ? std::vector<std::int64_t>{n, groups * s} : std::vector<std::int64_t>{groups * s, n};
  graph::node_ptr e = ops::make_shape_reinterpret_op(out(d), out(constant(i64, {2}, flat)), false);
  if (row) e = ops::make_element_type_conversion_op(out(e), f32);
  bool transpose_b = row != o.transpose_b_flip;
  g.h = ops::make_matrix_multiply_op(out(g.x), out(e), false, transpose_b);
  graph::node_list outputs{g.h};
  if (o.second_reader) outputs.push_back(ops::make_element_type_conversion_op(out(g.a), f32));
  g.model = model_of(outputs, {g.x, g.a, g.b});
  // The first two activation extents together count the rows, so {1, 5, 6} and {5, 1, 6} get the
  // same data.
  const std::uint64_t rows = o.g_shape[0] * o.g_shape[1];
  for (std::uint64_t i = 0; i < rows * groups * s; ++i) g.xv.push_back(0.25 * static_cast<double>(i % 9) - 1);
  // The values stay within -8 to 7, the range of a signed 4-bit integer. Since 5 and 16 share no
  // factor, the first sixteen elements take every value once.
  for (std::uint64_t i = 0; i < n * groups * s; ++i)
    g.av.push_back(static_cast<double>(static_cast<int>(i * 5 % 16) - 8));
  // The eight scales run from 0.125 to 1 in steps of an eighth, which f16 holds exactly.
  for (std::uint64_t i = 0; i < n * groups; ++i) g.bv.push_back(0.125 * static_cast<double>(i + 1));
  return g;
}

// The dequantized multiply computed by hand: rows of x times the 2-D weights.
std::vector<double> reference(member kind, const grouped_graph& g) {
  const bool row = is_row(kind);
  const std::uint64_t rows = g.xv.size() / (groups * s);
  std::vector<double> v;
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t o = 0; o < n; ++o) {
      double acc = 0;
      for (std::uint64_t gi = 0; gi < groups; ++gi)
        for (std::uint64_t si = 0; si < s; ++si) {
          // Row weights are indexed [o, gi, si] and column weights [gi, si, o]. For a column graph
          // with gi = 1, si = 2, o = 3, the weight is element (1 * 3 + 2) * 4 + 3 = 23, the last
          // of 24, and its scale is element 1 * 4 + 3 = 7.
          const double w = row ? g.av[(o * groups + gi) * s + si] * g.bv[o * groups + gi]
                               : g.av[(gi * s + si) * n + o] * g.bv[gi * n + o];
          acc += g.xv[r * groups * s + gi * s + si] * w;
        }
      v.push_back(acc);
    }
  return v;
}

// The values of a rank 3 tensor laid out by the order: result dimension j is dimension order[j].
std::vector<double> permuted(const std::vector<double>& v, const core::static_shape& shape,
                             const std::vector<std::int64_t>& order) {
  core::static_shape to(3);
  // Shape {2, 3, 4} under order {0, 2, 1} becomes {2, 4, 3}. The order must name each of 0, 1 and
  // 2 once; its entries index arrays directly, so negative forms cannot be used here.
  for (int j = 0; j < 3; ++j) to[j] = shape[static_cast<std::size_t>(order[j])];
  std::vector<double> r;
  for (std::uint64_t i0 = 0; i0 < to[0]; ++i0)
    for (std::uint64_t i1 = 0; i1 < to[1]; ++i1)
      for (std::uint64_t i2 = 0; i2 < to[2]; ++i2) {
        std::uint64_t at[3];
        // The loops run over the result in its own order, and at turns each result position back
        // into the source position it is read from.
        at[order[0]] = i0;
        at[order[1]] = i1;
        at[order[2]] = i2;
        r.push_back(v[(at[0] * shape[1] + at[1]) * shape[2] + at[2]]);
      }
  return r;
}

bool run_member(member kind, const grouped_graph& g, input_repack_plan& plan) {
  rewrite_sweep sweep;
  switch (kind) {
    case member::row_single:
      add_step_to_sweep<row_grouped_weights_single_token_step>(sweep, &plan);
      break;
    case member::row_multi:
      add_step_to_sweep<row_grouped_weights_multi_token_step>(sweep, &plan);
      break;
    case member::column_single:
      add_step_to_sweep<column_grouped_weights_single_token_step>(sweep, &plan);
      break;
    case member::column_multi:
      add_step_to_sweep<column_grouped_weights_multi_token_step>(sweep, &plan);
      break;
  }
  const bool changed = sweep.run_on_model(g.model);
  // Validation runs whatever the sweep answered, because the relayout changes input shapes and
  // still reports false.
  g.model->validate();
  return changed;
}

// The host evaluator splits no 4-bit tensors; the split graph's arithmetic is checked with the
// same integer weights held in 8 bits (their conversions give equal values).
void hold_weights_in_bytes(const std::shared_ptr<graph::graph_input_node>& a, graph::model& m) {
  a->set_declared_element_type(i8);
  m.validate();
}

// The host's data for A and B after the plan: each permuted by its recorded order (B of the
// column members under the split taken as 16-bit floats instead).
std::vector<fed_value> fed_after(const grouped_graph& g, const input_repack_plan& plan,
                                 const core::static_shape& sa, const core::static_shape& sb) {
  // The entries follow the order in which make_graph lists the model's inputs: x, A, B.
  std::vector<fed_value> fed{{f32, g.x->single_output_static_shape(), g.xv}};
  auto at = [&](const std::shared_ptr<graph::graph_input_node>& node, const std::vector<double>& v,
                const core::static_shape& shape) {
    auto found = plan.transposed_inputs.find(node);
    // An input without a recorded order is fed unchanged.
    return found == plan.transposed_inputs.end() ? v : permuted(v, shape, found->second);
  };
  // Type and shape are read from the node as it is now. In the split test, hold_weights_in_bytes
  // therefore has to run before this, or the data would still be labelled i4.
  fed.push_back({g.a->single_output_element_type(), g.a->single_output_static_shape(), at(g.a, g.av, sa)});
  fed.push_back({g.b->single_output_element_type(), g.b->single_output_static_shape(), at(g.b, g.bv, sb)});
  return fed;
}

struct value_case {
  const char* name;
  member kind;
  core::static_shape g_shape;
};

const value_case value_cases[] = {
    {"row single", member::row_single, {1, 1, groups* s}},
    {"row multi, several columns", member::row_multi, {1, 5, groups* s}},
    {"row multi, several batches", member::row_multi, {5, 1, groups* s}},
    {"column single", member::column_single, {1, 1, groups* s}},
    {"column multi", member::column_multi, {1, 5, groups* s}},
};

// A value case's graph, the shapes of A and B before any plan and the product computed here.
struct value_run {
  grouped_graph g;
  core::static_shape sa, sb;
  std::vector<double> expected;
};

value_run start_value_case(const value_case& c) {
  grouped_options o;
  o.g_shape = c.g_shape;
  value_run r;
  r.g = make_graph(c.kind, o);
  // The step alters the input nodes in place, so the shapes that describe av and bv have to be
  // taken before it runs.
  r.sa = r.g.a->single_output_static_shape();
  r.sb = r.g.b->single_output_static_shape();
  r.expected = reference(c.kind, r.g);
  return r;
}

TEST(GroupedWeightsMatmulSteps, TheGroupSplitComputesTheDequantizedProduct) {
  for (const auto& c : value_cases) {
    SCOPED_TRACE(c.name);
    auto [g, sa, sb, expected] = start_value_case(c);
    std::vector<fed_value> fed{
        {f32, c.g_shape, g.xv}, {i4, sa, g.av}, {g.b->single_output_element_type(), sb, g.bv}};
    // Evaluating the untouched graph first shows that the hand computation agrees with it, so a
    // later mismatch points to the step.
    expect_near_values(evaluate_model(*g.model, fed)[0], expected, 5e-3);
    input_repack_plan plan;
    plan.second_build_flag = true;
    EXPECT_TRUE(run_member(c.kind, g, plan));
    // Both layouts end up with the same inputs, group dimension first: A {2, 4, 3} and B {2, 1,
    // 4}.
    EXPECT_EQ(g.a->single_output_static_shape(), (core::static_shape{groups, n, s}));
    EXPECT_EQ(g.b->single_output_static_shape(), (core::static_shape{groups, 1, n}));
    EXPECT_EQ(g.b->single_output_element_type(), f16);
    EXPECT_EQ(plan.f16_inputs.count(g.b), is_row(c.kind) ? 0u : 1u);
    // The product node has been replaced, but the result must keep its shape and its f32 type for
    // whatever reads it.
    EXPECT_NE(g.model->results()[0]->input_source_node(0), g.h);
    EXPECT_EQ(g.model->results()[0]->input_static_shape(0),
              (core::static_shape{c.g_shape[0], c.g_shape[1], n}));
    EXPECT_EQ(g.model->results()[0]->input_element_type(0), f32);
    hold_weights_in_bytes(g.a, *g.model);
    expect_near_values(evaluate_model(*g.model, fed_after(g, plan, sa, sb))[0], expected, 2e-2);
  }
}

TEST(GroupedWeightsMatmulSteps, TheRelayoutKeepsTheProductAndAnswersFalse) {
  for (const auto& c : value_cases) {
    SCOPED_TRACE(c.name);
    auto [g, sa, sb, expected] = start_value_case(c);
    input_repack_plan plan;
    plan.second_build_flag = false;
    // False does not mean that nothing changed: the inputs have been permuted and the plan filled,
    // while the product node stayed in place.
    EXPECT_FALSE(run_member(c.kind, g, plan));
    EXPECT_EQ(plan.transposed_inputs.size(), 2u);
    EXPECT_EQ(g.a->single_output_static_shape(), (core::static_shape{groups, n, s}));
    // Here B is {2, 4, 1}, unlike in the split, so that it still broadcasts over the last
    // dimension of A's {2, 4, 3}.
    EXPECT_EQ(g.b->single_output_static_shape(), (core::static_shape{groups, n, 1}));
    auto* h = dynamic_cast<ops::matrix_multiply_op*>(g.h.get());
    // Column graphs are built without this flag. Once their weights hold n ahead of s, the product
    // needs the second operand transposed, as the row graphs do from the start.
    EXPECT_TRUE(h->transpose_second());
    EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.h);
    expect_near_values(evaluate_model(*g.model, fed_after(g, plan, sa, sb))[0], expected, 5e-3);
  }
}

TEST(GroupedWeightsMatmulSteps, EachMemberTakesOnlyItsLayoutAndRows) {
  struct skip_case {
    const char* name;
    member kind;
    grouped_options options;
  };
  std::vector<skip_case> cases;
  // Each case starts from the default options with one activation row. An empty edit means that
  // the default itself does not suit the member.
  auto add = [&](const char* name, member kind, auto edit) {
    grouped_options o;
    edit(o);
    cases.push_back({name, kind, o});
  };
  add("row single with two batches", member::row_single, [](grouped_options& o) {
    o.g_shape = {2, 1, groups * s};
  });
  add("row multi with one row", member::row_multi, [](grouped_options&) {});
  // Several rows are accepted when one of the two leading extents is 1, as the value cases show;
  // {2, 3, 6} has neither.
  add("row multi with rows in both", member::row_multi, [](grouped_options& o) {
    o.g_shape = {2, 3, groups * s};
  });
  add("column multi with one row", member::column_multi, [](grouped_options&) {});
  // The column members reshape the activation with a leading extent of 1.
  add("column single with two batches", member::column_single, [](grouped_options& o) {
    o.g_shape = {2, 1, groups * s};
  });
  add("8-bit weights", member::row_single, [](grouped_options& o) { o.weights_type = i8; });
  add("weights read elsewhere", member::column_single, [](grouped_options& o) { o.second_reader = true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flag values are tried, and since a relayout answers false too, only the checks on the
    // plan, the shape of A and the product node prove that the graph was skipped.
    for (bool flag : {false, true}) {
      auto g = make_graph(c.kind, c.options);
      const core::static_shape sa = g.a->single_output_static_shape();
      input_repack_plan plan;
      plan.second_build_flag = flag;
      EXPECT_FALSE(run_member(c.kind, g, plan));
      EXPECT_TRUE(plan.transposed_inputs.empty());
      EXPECT_TRUE(plan.f16_inputs.empty());
      EXPECT_EQ(g.a->single_output_static_shape(), sa);
      EXPECT_EQ(g.model->results()[0]->input_source_node(0), g.h);
    }
  }
  // A member never takes the other layout.
  for (member kind : {member::row_single, member::column_single}) {
    // The default activation has a single row, which suits both single-token steps, so the weight
    // layout is the only mismatch.
    auto g = make_graph(kind);
    input_repack_plan plan;
    EXPECT_FALSE(
        run_member(kind == member::row_single ? member::column_single : member::row_single, g, plan));
    EXPECT_TRUE(plan.transposed_inputs.empty());
  }
}

TEST(GroupedWeightsMatmulSteps, ASingleGroupIsItsOwnSum) {
  // g = 1: the multi-token split has one product and no sum.
  auto x = input(f32, "[1,3,4]");
  auto a = input(i4, "[1,4,2]");  // column layout {g, s, n}
  auto b = input(f32, "[1,1,2]");
  auto d = ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(a), f32)), out(b));
  auto e = ops::make_shape_reinterpret_op(out(d), out(constant(i64, {2}, {4, 2})), false);
  auto h = ops::make_matrix_multiply_op(out(x), out(e));
  auto m = model_of({h}, {x, a, b});
  const std::vector<double> xv{1, 2, 3, 4, -1, 0, 1, 0.5, 2, 2, -2, 1}, av{1, -2, 3, 4, -5, 6, 7, -8},
      bv{0.5, 2};
  std::vector<double> expected;
  for (int r = 0; r < 3; ++r)
    for (int o = 0; o < 2; ++o) {
      double acc = 0;
      // With one group, the scale depends on the output alone.
      for (int k = 0; k < 4; ++k) acc += xv[r * 4 + k] * av[k * 2 + o] * bv[o];
      expected.push_back(acc);
    }
  input_repack_plan plan;
  rewrite_sweep sweep;
  add_step_to_sweep<column_grouped_weights_multi_token_step>(sweep, &plan);
  EXPECT_TRUE(sweep.run_on_model(m));
  m->validate();
  // {1, 4, 2} becomes {1, 2, 4}: the first output's weights are now 1, 3, -5, 7 and the second's
  // -2, 4, 6, -8.
  const std::vector<double> a_after = permuted(av, {1, 4, 2}, {0, 2, 1});
  hold_weights_in_bytes(a, *m);
  // B keeps its shape {1, 1, 2} and its order, and only its type changes to f16. Both scales, 0.5
  // and 2, are exact in that type.
  expect_near_values(
      evaluate_model(*m, {{f32, {1, 3, 4}, xv}, {i8, {1, 2, 4}, a_after}, {f16, {1, 1, 2}, bv}})[0], expected,
      1e-2);
}

TEST(GroupedWeightsMatmulSteps, ANullPlanIsRejected) {
  // The constructor itself must refuse the null plan, before any sweep or model is involved.
  EXPECT_THROW(row_grouped_weights_single_token_step(nullptr), core::general_error);
  EXPECT_THROW(column_grouped_weights_multi_token_step(nullptr), core::general_error);
}

}  // namespace
}  // namespace inferium::transformations
