#include "inferium/plugin/device_steps/merge_planned_matmul_groups.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/matmul/matrix_multiply_op.hpp"
#include "inferium/ops/shape/shape_reinterpret_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"
#include "inferium/plugin/device_steps/device_step_registration.hpp"
#include "inferium/plugin/device_steps/scaled_matmul_merge_candidate_step.hpp"
#include "inferium/plugin/verbose_trace.hpp"
#include "tests/plugin/device_steps/device_step_evaluation.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

bool select_all(std::uint64_t, std::string_view) { return true; }

// Two multiplies of one activation product {1, 2, 8} with weights decompressed from i8 weights
// and scales: axis 0 uses weights {n, 2, 4} and scales {n, 2, 1} flattened to {n, 8} (transpose-B),
// axis 2 weights {2, 4, n} and scales {2, 1, n} flattened to {8, n}.
struct merge_graph {
  std::shared_ptr<graph::graph_input_node> x, y;
  std::vector<std::shared_ptr<graph::graph_input_node>> w, s;
  std::vector<graph::node_ptr> mm;
  graph::node_ptr activation;
  std::shared_ptr<graph::model> model;
};

merge_graph make_graph(std::int64_t axis, const std::vector<std::uint64_t>& lengths,
                       core::element_type scale_type = f32, core::element_type activation_type = f32) {
  merge_graph g;
  g.x = input(activation_type, "[1,2,8]");
  g.y = input(activation_type, "[1,2,8]");
  g.activation = ops::make_multiply_op(out(g.x), out(g.y));
  graph::node_list outputs;
  graph::parameter_list params{g.x, g.y};
  for (std::uint64_t n : lengths) {
    const core::static_shape ws = axis == 0 ? core::static_shape{n, 2, 4} : core::static_shape{2, 4, n};
    const core::static_shape ss = axis == 0 ? core::static_shape{n, 2, 1} : core::static_shape{2, 1, n};
    auto w = input(i8, text_of(ws).c_str());
    auto s = input(scale_type, text_of(ss).c_str());
    auto product =
        ops::make_multiply_op(out(ops::make_element_type_conversion_op(out(w), scale_type)), out(s));
    std::vector<std::int64_t> flat = axis == 0 ? std::vector<std::int64_t>{static_cast<std::int64_t>(n), 8}
                                               : std::vector<std::int64_t>{8, static_cast<std::int64_t>(n)};
    graph::node_ptr reshaped =
        ops::make_shape_reinterpret_op(out(product), out(constant(i64, {2}, flat)), false);
    if (scale_type != activation_type)
      reshaped = ops::make_element_type_conversion_op(out(reshaped), activation_type);
    auto mm = ops::make_matrix_multiply_op(out(g.activation), out(reshaped), false, axis == 0);
    g.w.push_back(w);
    g.s.push_back(s);
    g.mm.push_back(mm);
    outputs.push_back(mm);
    params.push_back(w);
    params.push_back(s);
  }
  g.model = model_of(outputs, params);
  return g;
}

void record_candidates(const merge_graph& g, input_repack_plan& plan) {
  rewrite_sweep sweep;
  add_step_to_sweep<scaled_matmul_merge_candidate_step>(sweep, &plan);
  sweep.run_on_model(g.model);
}

std::vector<double> ramp(std::size_t n, double step, double offset) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = offset + step * static_cast<double>(i % 11);
  return v;
}

TEST(MergePlannedMatmulGroups, TwoMultipliesOfOneActivationBecomeOneWithSlices) {
  for (std::int64_t axis : {0, 2}) {
    SCOPED_TRACE(axis);
    const std::vector<std::uint64_t> lengths{3, 5};
    auto g = make_graph(axis, lengths);
    std::vector<fed_value> fed{{f32, {1, 2, 8}, ramp(16, 0.25, -1)}, {f32, {1, 2, 8}, ramp(16, 0.5, 0.5)}};
    std::vector<std::vector<double>> wv, sv;
    std::vector<core::static_shape> wshapes, sshapes;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const core::static_shape ws = g.w[i]->single_output_static_shape();
      const core::static_shape ss = g.s[i]->single_output_static_shape();
      wv.push_back(ramp(ws[0] * ws[1] * ws[2], 1, -5 + static_cast<double>(i)));
      sv.push_back(ramp(ss[0] * ss[1] * ss[2], 0.125, 0.25));
      wshapes.push_back(ws);
      sshapes.push_back(ss);
      fed.push_back({i8, ws, wv.back()});
      fed.push_back({f32, ss, sv.back()});
    }
    const auto before = evaluate_model(*g.model, fed);
    input_repack_plan plan;
    record_candidates(g, plan);
    ASSERT_EQ(plan.merge_groups.size(), 1u);
    // The group holds the candidates in the order the sweep met them; the merge keeps that order.
    std::vector<std::size_t> order;
    for (const auto& t : plan.merge_groups.begin()->second) order.push_back(t.first == g.w[0] ? 0 : 1);
    ASSERT_EQ(order.size(), 2u);
    ASSERT_NE(order[0], order[1]);
    merge_planned_matmul_groups(*g.model, plan, select_all);
    ASSERT_EQ(plan.concatenated_inputs.size(), 2u);
    graph::node_ptr merged_w, merged_s;
    for (const auto& [node, entry] : plan.concatenated_inputs) {
      EXPECT_EQ(entry.second, axis);
      if (entry.first.front() == g.w[order[0]]) {
        merged_w = node;
        EXPECT_EQ(entry.first, (std::vector<graph::node_ptr>{g.w[order[0]], g.w[order[1]]}));
      } else {
        merged_s = node;
        EXPECT_EQ(entry.first, (std::vector<graph::node_ptr>{g.s[order[0]], g.s[order[1]]}));
      }
    }
    ASSERT_TRUE(merged_w && merged_s);
    EXPECT_EQ(merged_w->single_output_static_shape(),
              axis == 0 ? (core::static_shape{8, 2, 4}) : (core::static_shape{2, 4, 8}));
    // Each model output reads its own slice of one multiply.
    graph::node_ptr shared;
    for (std::size_t i = 0; i < 2; ++i) {
      graph::node_ptr slice = g.model->results()[i]->input_source_node(0);
      ASSERT_NE(dynamic_cast<ops::slice_op*>(slice.get()), nullptr);
      EXPECT_EQ(slice->single_output_static_shape(), (core::static_shape{1, 2, lengths[i]}));
      if (i == 0) shared = slice->input_source_node(0);
      EXPECT_EQ(slice->input_source_node(0), shared);
    }
    auto* merged = dynamic_cast<ops::matrix_multiply_op*>(shared.get());
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->transpose_second(), axis == 0);
    // The host fills the merged inputs by concatenating the originals.
    g.model->add_parameters({std::dynamic_pointer_cast<graph::graph_input_node>(merged_w),
                             std::dynamic_pointer_cast<graph::graph_input_node>(merged_s)});
    g.model->validate();
    const auto a = static_cast<std::size_t>(axis);
    fed.push_back({i8, merged_w->single_output_static_shape(),
                   concatenated({wv[order[0]], wv[order[1]]}, {wshapes[order[0]], wshapes[order[1]]}, a)});
    fed.push_back({f32, merged_s->single_output_static_shape(),
                   concatenated({sv[order[0]], sv[order[1]]}, {sshapes[order[0]], sshapes[order[1]]}, a)});
    const auto after = evaluate_model(*g.model, fed);
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) expect_near_values(after[i], before[i], 1e-5);
  }
}

TEST(MergePlannedMatmulGroups, HalfScalesUnderAFloatActivationAreConvertedBeforeTheReshape) {
  for (core::element_type act : {f32, f16}) {
    SCOPED_TRACE(core::element_type_name(act));
    auto g = make_graph(0, {3, 5}, f16, act);
    input_repack_plan plan;
    record_candidates(g, plan);
    merge_planned_matmul_groups(*g.model, plan, select_all);
    graph::node_ptr merged = g.model->results()[0]->input_source_node(0)->input_source_node(0);
    graph::node_ptr reshaped = merged->input_source_node(1);
    graph::node_ptr below = reshaped->input_source_node(0);
    EXPECT_EQ(dynamic_cast<ops::element_type_conversion_op*>(below.get()) != nullptr, act == f32);
    EXPECT_EQ(reshaped->single_output_element_type(), act);
  }
}

TEST(MergePlannedMatmulGroups, GroupsThatDoNotFitAreLeftAlone) {
  struct skip_case {
    const char* name;
    std::function<void(merge_graph&, input_repack_plan&)> edit;
    bool selected = true;
  };
  const skip_case cases[] = {
      {"one candidate",
       [](merge_graph& g, input_repack_plan& plan) {
         plan.merge_groups.begin()->second.pop_back();
         (void)g;
       }},
      {"axis not selected", [](merge_graph&, input_repack_plan&) {}, false},
      {"dimension 1 differs",
       [](merge_graph& g, input_repack_plan& plan) {
         auto other = input(i8, "[5,1,4]");
         plan.merge_groups.begin()->second[1].first = other;
         (void)g;
       }},
      {"weights of rank 2",
       [](merge_graph&, input_repack_plan& plan) {
         for (auto& t : plan.merge_groups.begin()->second) t.first = input(i8, "[3,8]");
       }},
      {"scales of another rank",
       [](merge_graph&, input_repack_plan& plan) {
         plan.merge_groups.begin()->second[1].second = input(f32, "[5,2]");
       }},
      {"scales broadcast along the axis",
       [](merge_graph&, input_repack_plan& plan) {
         for (auto& t : plan.merge_groups.begin()->second) t.second = input(f32, "[1,2,1]");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = make_graph(0, {3, 5});
    input_repack_plan plan;
    record_candidates(g, plan);
    c.edit(g, plan);
    merge_planned_matmul_groups(*g.model, plan, [&](std::uint64_t, std::string_view) { return c.selected; });
    EXPECT_TRUE(plan.concatenated_inputs.empty());
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(g.model->results()[i]->input_source_node(0), g.mm[i]);
  }
}

TEST(MergePlannedMatmulGroups, AnUnselectedAxisIsTracedFromLevelFour) {
  for (int level : {3, 4}) {
    auto g = make_graph(2, {3, 5});
    input_repack_plan plan;
    record_candidates(g, plan);
    const int saved = plugin::verbosity_level();
    plugin::set_verbosity_level(level);
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    merge_planned_matmul_groups(*g.model, plan, [](std::uint64_t, std::string_view) { return false; });
    std::cout.rdbuf(old);
    plugin::set_verbosity_level(saved);
    EXPECT_EQ(captured.str().find("axis 2") != std::string::npos, level == 4) << captured.str();
    EXPECT_TRUE(plan.concatenated_inputs.empty());
  }
}

TEST(MergePlannedMatmulGroups, AnActivationOfRankTwoIsSkipped) {
  input_repack_plan plan;
  auto a = input(f32, "[2,8]");
  auto w1 = input(i8, "[3,2,4]"), w2 = input(i8, "[5,2,4]");
  auto s1 = input(f32, "[3,2,4]"), s2 = input(f32, "[5,2,4]");
  plan.merge_groups[{out(a), 0}] = {input_triple{w1, s1, a}, input_triple{w2, s2, a}};
  merge_planned_matmul_groups(*model_of({a}, {a}), plan, select_all);
  EXPECT_TRUE(plan.concatenated_inputs.empty());
}

TEST(MergePlannedMatmulGroups, AnAxisOtherThanZeroOrTwoIsAnError) {
  auto g = make_graph(0, {3, 5});
  input_repack_plan plan;
  record_candidates(g, plan);
  auto group = plan.merge_groups.begin()->second;
  plan.merge_groups.clear();
  plan.merge_groups[{out(g.activation), 1}] = group;
  EXPECT_THROW(merge_planned_matmul_groups(*g.model, plan, select_all), core::general_error);
  EXPECT_TRUE(plan.concatenated_inputs.empty());
}

TEST(MergePlannedMatmulGroups, TheTwoArgumentFormUsesTheInstalledSelector) {
  auto g = make_graph(2, {3, 5});
  input_repack_plan plan;
  plan.option_text = "2";
  record_candidates(g, plan);
  const merge_axis_selector loaded = install_merge_axis_selector(nullptr);
  EXPECT_THROW(merge_planned_matmul_groups(*g.model, plan), core::general_error);
  std::string seen;
  install_merge_axis_selector([&](std::uint64_t axis, std::string_view text) {
    seen = std::string(text);
    return axis == 2;
  });
  merge_planned_matmul_groups(*g.model, plan);
  install_merge_axis_selector(loaded);
  EXPECT_EQ(seen, "2");
  EXPECT_EQ(plan.concatenated_inputs.size(), 2u);
}

TEST(MergePlannedMatmulGroups, TheLoadedLibraryInstallsTheOptionTextSelector) {
  // The option text lists the axes to merge; the group here is along axis 2.
  struct row {
    const char* option_text;
    std::size_t concatenated;
  };
  for (const row r : {row{"2", 2}, row{"0,2", 2}, row{"0", 0}, row{"", 0}}) {
    SCOPED_TRACE(r.option_text);
    auto g = make_graph(2, {3, 5});
    input_repack_plan plan;
    plan.option_text = r.option_text;
    record_candidates(g, plan);
    merge_planned_matmul_groups(*g.model, plan);
    EXPECT_EQ(plan.concatenated_inputs.size(), r.concatenated);
  }
}

}  // namespace
}  // namespace inferium::transformations
