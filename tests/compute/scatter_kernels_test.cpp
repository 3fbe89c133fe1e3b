// The scatters that only write, through a plan on one thread and on three, against the output
// worked out here element by element in the evaluation's order (so the last of several writes to
// one position gives its value).
// - By index tuples: an exporter's tuples of every axis (one element each, the slice assignment
//   y[..., 0:2] = u of a detection head), slices long enough to be cut into ranges of their
//   elements, tuples of no axis (the whole data each), negative components, i32 indices and 64-bit
//   data; and a component outside its axis, which fails the run.
// - Along an axis: the first, a middle and the last axis, indices shorter than the data on the
//   other axes, repeated and negative indices; and an index outside its axis.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/scatter/axis_scatter_ops.hpp"
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"
#include "tests/compute/kernel_test_values.hpp"
#include "tests/compute/plan_runs.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

struct scatter_case {
  const char* name;
  core::element_type data_type;  // f32 or i64
  core::static_shape data;
  core::static_shape indices;  // the last axis: the tuples' length
  std::vector<std::int64_t> tuples;
  bool later_form;
};

// The expected output: the data, then each tuple's slice in order.
template <typename T>
std::vector<T> expected(const scatter_case& c, const std::vector<T>& data, const std::vector<T>& updates) {
  std::vector<T> y = data;
  const std::uint64_t k = c.indices.back();
  std::uint64_t m = 1;
  for (std::size_t j = k; j < c.data.size(); ++j) m *= c.data[j];
  std::uint64_t n = 1;
  for (std::size_t j = 0; j + 1 < c.indices.size(); ++j) n *= c.indices[j];
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t o = 0;
    for (std::uint64_t j = 0; j < k; ++j) {
      std::int64_t v = c.tuples[i * k + j];
      if (v < 0) v += static_cast<std::int64_t>(c.data[j]);
      o = o * c.data[j] + static_cast<std::uint64_t>(v);
    }
    for (std::size_t j = k; j < c.data.size(); ++j) o *= c.data[j];
    for (std::uint64_t e = 0; e < m; ++e) y[o + e] = updates[i * m + e];
  }
  return y;
}

template <typename T>
void expect_case(const scatter_case& c, core::element_type index_type) {
  const std::uint64_t k = c.indices.back();
  core::static_shape update_shape(c.indices.begin(), c.indices.end() - 1);
  for (std::size_t j = k; j < c.data.size(); ++j) update_shape.push_back(c.data[j]);
  std::vector<T> data(count_of(c.data)), updates(count_of(update_shape));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<T>(i % 1000) - static_cast<T>(500);
  for (std::size_t i = 0; i < updates.size(); ++i) updates[i] = static_cast<T>(10000 + i);
  auto x = graph::make_graph_input_node(c.data_type, core::partial_shape_from_static_shape(c.data));
  auto u = graph::make_graph_input_node(c.data_type, core::partial_shape_from_static_shape(update_shape));
  const auto indices =
      index_type == core::element_type_i32
          ? std::make_shared<graph::constant_node>(
                index_type, c.indices, std::vector<std::int32_t>(c.tuples.begin(), c.tuples.end()))
          : std::make_shared<graph::constant_node>(index_type, c.indices, c.tuples);
  const graph::node_ptr scatter =
      c.later_form ? graph::node_ptr(ops::make_tuple_scatter_op_v2(x->output_port(0), indices->output_port(0),
                                                                   u->output_port(0),
                                                                   ops::tuple_scatter_reduction::none))
                   : graph::node_ptr(ops::make_tuple_scatter_op(x->output_port(0), indices->output_port(0),
                                                                u->output_port(0)));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(scatter->output_port(0))}, {x, u}, "scatter");
  const std::vector<T> want = expected(c, data, updates);
  const std::string what = std::string(c.name) + (index_type == core::element_type_i32 ? " (i32)" : " (i64)");
  testing::run_on_thread_counts(
      model,
      {core::tensor_handle_wrap_memory(c.data_type, c.data, data.data()),
       core::tensor_handle_wrap_memory(c.data_type, update_shape, updates.data())},
      what, [&](const tensor_list& out, int threads) {
        ASSERT_EQ(core::tensor_handle_shape(out[0]), c.data) << what;
        EXPECT_EQ(std::memcmp(core::tensor_handle_data(out[0]), want.data(), want.size() * sizeof(T)), 0)
            << what << " on " << threads << " threads";
      });
}

// Tuples of every axis of [1, 3, 20, 20, 9] for the first two of the last axis, as an exporter
// writes y[..., 0:2] = u; the first tuple again at the end, with its own update.
std::vector<std::int64_t> every_axis_tuples() {
  std::vector<std::int64_t> t;
  for (std::int64_t a = 0; a < 3; ++a)
    for (std::int64_t h = 0; h < 20; ++h)
      for (std::int64_t w = 0; w < 20; ++w)
        for (std::int64_t e = 0; e < 2; ++e) t.insert(t.end(), {0, a, h, w, e});
  t.insert(t.end(), {0, 0, 0, 0, 0});
  return t;
}

TEST(TupleScatterKernel, WritesEachSliceInTheTuplesOrder) {
  const std::vector<std::int64_t> every = every_axis_tuples();
  const scatter_case cases[] = {
      {"every axis", core::element_type_f32, {1, 3, 20, 20, 9}, {every.size() / 5, 5}, every, false},
      // Rows of 600 elements, row 2 written twice (the later wins) and row -1 the last.
      {"long slices", core::element_type_f32, {5, 600}, {4, 1}, {2, 0, 2, -1}, true},
      // Slices of 30 (two axes of tuples into [4, 6, 30]), in a batch of tuples [2, 3, 2].
      {"short slices",
       core::element_type_i64,
       {4, 6, 30},
       {2, 3, 2},
       {0, 0, 3, 5, -1, -6, 0, 0, 2, 1, 3, 5},
       false},
      // Tuples of no axis: each writes the whole data, the last one stays.
      {"whole data", core::element_type_f32, {3, 4}, {2, 0}, {}, true},
  };
  for (const scatter_case& c : cases) {
    for (const core::element_type index_type : {core::element_type_i64, core::element_type_i32}) {
      if (c.data_type == core::element_type_f32) {
        expect_case<float>(c, index_type);
      } else {
        expect_case<std::int64_t>(c, index_type);
      }
    }
  }
}

TEST(TupleScatterKernel, AComponentOutsideItsAxisFailsTheRun) {
  const core::static_shape shape{4, 5};
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  auto u =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape({2, 5}));
  auto indices =
      graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_static_shape({2, 1}));
  const auto scatter =
      ops::make_tuple_scatter_op(x->output_port(0), indices->output_port(0), u->output_port(0));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(scatter->output_port(0))}, {x, indices, u}, "scatter");
  std::vector<float> data(20, 1.0f), updates(10, 2.0f);
  for (const std::int64_t bad : {4, -5}) {
    std::vector<std::int64_t> tuples{1, bad};
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    tensor_list outputs(1);
    EXPECT_THROW(plan->run(workspace,
                           {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data()),
                            core::tensor_handle_wrap_memory(core::element_type_i64, {2, 1}, tuples.data()),
                            core::tensor_handle_wrap_memory(core::element_type_f32, {2, 5}, updates.data())},
                           outputs),
                 core::general_error)
        << bad;
  }
}

// Along `axis` of the data with smaller indices: index (a, b, c) of value v writes the update at
// (a, b, c) with the axis's component v; the values repeat positions on purpose. The larger case
// has lines enough along the first axis for several groups of neighbouring lines, the last one
// partial.
TEST(AxisScatterKernel, WritesEachElementInTheEvaluationsOrder) {
  struct shapes {
    core::static_shape data, index;
  };
  for (const shapes& sh : {shapes{{3, 5, 4}, {2, 4, 3}}, shapes{{3, 20, 30}, {2, 19, 27}}}) {
    const core::static_shape& data_shape = sh.data;
    const core::static_shape& index_shape = sh.index;
    for (const std::int64_t axis : {0, 1, 2, -1}) {
      const std::size_t a = static_cast<std::size_t>(axis < 0 ? axis + 3 : axis);
      const auto d = static_cast<std::int64_t>(data_shape[a]);
      std::vector<std::int64_t> indices(count_of(index_shape));
      for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<std::int64_t>(i * 7 % 5) % d - (i % 3 == 0 ? d : 0);
      std::vector<float> data(count_of(data_shape)), updates(indices.size());
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = -static_cast<float>(i);
      for (std::size_t i = 0; i < updates.size(); ++i) updates[i] = 100.0f + static_cast<float>(i);
      std::vector<float> want = data;
      for (std::uint64_t p = 0; p < index_shape[0]; ++p)
        for (std::uint64_t q = 0; q < index_shape[1]; ++q)
          for (std::uint64_t r = 0; r < index_shape[2]; ++r) {
            const std::uint64_t at = (p * index_shape[1] + q) * index_shape[2] + r;
            std::uint64_t c[3] = {p, q, r};
            std::int64_t v = indices[at];
            c[a] = static_cast<std::uint64_t>(v < 0 ? v + d : v);
            want[(c[0] * data_shape[1] + c[1]) * data_shape[2] + c[2]] = updates[at];
          }
      auto x = graph::make_graph_input_node(core::element_type_f32,
                                            core::partial_shape_from_static_shape(data_shape));
      auto u = graph::make_graph_input_node(core::element_type_f32,
                                            core::partial_shape_from_static_shape(index_shape));
      const auto index_node =
          std::make_shared<graph::constant_node>(core::element_type_i64, index_shape, indices);
      const auto axis_node = std::make_shared<graph::constant_node>(
          core::element_type_i64, core::static_shape{}, std::vector<std::int64_t>{axis});
      const auto scatter =
          ops::make_axis_scatter_op_v2(x->output_port(0), index_node->output_port(0), u->output_port(0),
                                       axis_node->output_port(0), ops::axis_scatter_reduction::none, true);
      const auto model = graph::model::construct_results_parameters(
          {graph::make_result_node(scatter->output_port(0))}, {x, u}, "scatter");
      const std::string what = "axis " + std::to_string(axis) + " of " + std::to_string(data_shape[1]);
      testing::run_on_thread_counts(
          model,
          {core::tensor_handle_wrap_memory(core::element_type_f32, data_shape, data.data()),
           core::tensor_handle_wrap_memory(core::element_type_f32, index_shape, updates.data())},
          what, [&](const tensor_list& out, int threads) {
            EXPECT_EQ(std::memcmp(core::tensor_handle_data(out[0]), want.data(), want.size() * sizeof(float)),
                      0)
                << what << " on " << threads << " threads";
          });
    }
  }
}

TEST(AxisScatterKernel, AnIndexOutsideItsAxisFailsTheRun) {
  const core::static_shape shape{4, 5}, index_shape{2, 5};
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  auto u = graph::make_graph_input_node(core::element_type_f32,
                                        core::partial_shape_from_static_shape(index_shape));
  auto indices = graph::make_graph_input_node(core::element_type_i64,
                                              core::partial_shape_from_static_shape(index_shape));
  const auto axis = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{},
                                                           std::vector<std::int64_t>{0});
  const auto scatter = ops::make_axis_scatter_op(x->output_port(0), indices->output_port(0),
                                                 u->output_port(0), axis->output_port(0));
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(scatter->output_port(0))}, {x, indices, u}, "scatter");
  std::vector<float> data(20, 1.0f), updates(10, 2.0f);
  for (const std::int64_t bad : {4, -5}) {
    std::vector<std::int64_t> values(10, 1);
    values[7] = bad;
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    tensor_list outputs(1);
    EXPECT_THROW(
        plan->run(workspace,
                  {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data()),
                   core::tensor_handle_wrap_memory(core::element_type_i64, index_shape, values.data()),
                   core::tensor_handle_wrap_memory(core::element_type_f32, index_shape, updates.data())},
                  outputs),
        core::general_error)
        << bad;
  }
}

}  // namespace
}  // namespace inferium::compute
