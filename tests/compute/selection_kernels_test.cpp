// The k-selection (topk) and non-zero coordinate (non_zero) kernels in an execution plan, on one
// thread and on several: the outputs must be those of the selections written out here (each line
// ordered by value with NaN last and equal values by position; every element visited in row-major
// order), on data of ties and NaNs, on shapes whose work is cut into several parts, and with the
// count of the selection and the data's shape known only when the plan runs. So must the
// transposes and concatenations of what a non-zero search found, whose shapes no plan knows
// before the run. No step of these plans may run host evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/selection/k_selection_ops.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "inferium/ops/shape/insert_unit_axes_op.hpp"
#include "inferium/ops/shape/transpose_op.hpp"

namespace inferium::compute {
namespace {

const std::vector<int> thread_counts = {1, 3, 8};

template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  const T* p = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(p, p + core::tensor_handle_element_count(t));
}

std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (const std::uint64_t d : shape) n *= d;
  return n;
}

// Values of few distinct levels (many ties) with a few NaNs.
std::vector<float> tied_values(std::uint64_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> level(-20, 20);
  std::vector<float> v(n);
  for (float& x : v) x = 0.25f * static_cast<float>(level(engine));
  for (std::uint64_t i = 7; i < n; i += 97) v[i] = std::numeric_limits<float>::quiet_NaN();
  return v;
}

// ---- The k-selection.

struct selection {
  std::vector<float> values;
  std::vector<std::int64_t> indices;
};

// Each line's positions stably sorted by value (largest or smallest first, NaN after every
// number), the first k kept in that order, by position, or (none) by position too: the kernel's
// own order for none is free, so the test compares its records sorted by position.
selection expected_selection(const std::vector<float>& data, const core::static_shape& shape,
                             std::size_t axis, std::uint64_t k, bool largest, ops::result_order order) {
  std::uint64_t outer = 1, inner = 1;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i < axis) outer *= shape[i];
    if (i > axis) inner *= shape[i];
  }
  const std::uint64_t n = shape[axis];
  selection s{std::vector<float>(outer * k * inner), std::vector<std::int64_t>(outer * k * inner)};
  for (std::uint64_t o = 0; o < outer; ++o) {
    for (std::uint64_t i = 0; i < inner; ++i) {
      const auto at = [&](std::uint64_t j) { return data[(o * n + j) * inner + i]; };
      std::vector<std::uint64_t> positions(n);
      for (std::uint64_t j = 0; j < n; ++j) positions[j] = j;
      std::stable_sort(positions.begin(), positions.end(), [&](std::uint64_t a, std::uint64_t b) {
        const float x = at(a), y = at(b);
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return largest ? x > y : x < y;
      });
      positions.resize(k);
      if (order != ops::result_order::by_value) std::sort(positions.begin(), positions.end());
      for (std::uint64_t j = 0; j < k; ++j) {
        s.values[(o * k + j) * inner + i] = at(positions[j]);
        s.indices[(o * k + j) * inner + i] = static_cast<std::int64_t>(positions[j]);
      }
    }
  }
  return s;
}

// The records of each line sorted by position: the comparison of an unordered selection.
selection by_position(const selection& s, std::uint64_t outer, std::uint64_t k, std::uint64_t inner) {
  selection sorted = s;
  for (std::uint64_t o = 0; o < outer; ++o) {
    for (std::uint64_t i = 0; i < inner; ++i) {
      std::vector<std::pair<std::int64_t, float>> line;
      for (std::uint64_t j = 0; j < k; ++j) {
        const std::uint64_t at = (o * k + j) * inner + i;
        line.emplace_back(s.indices[at], s.values[at]);
      }
      std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::uint64_t j = 0; j < k; ++j) {
        const std::uint64_t at = (o * k + j) * inner + i;
        sorted.indices[at] = line[j].first;
        sorted.values[at] = line[j].second;
      }
    }
  }
  return sorted;
}

void expect_same_selection(const selection& got, const selection& want, const std::string& what) {
  ASSERT_EQ(got.indices.size(), want.indices.size()) << what;
  EXPECT_EQ(got.indices, want.indices) << what;
  std::size_t differing = 0;
  for (std::size_t j = 0; j < want.values.size(); ++j) {
    const bool same =
        std::isnan(want.values[j]) ? std::isnan(got.values[j]) : got.values[j] == want.values[j];
    differing += same ? 0 : 1;
  }
  EXPECT_EQ(differing, 0u) << what;
}

// A k-selection of f32 data of a dynamic shape whose count is an i64 input: both known only when
// the plan runs.
std::shared_ptr<graph::model> selection_model(std::size_t rank, std::int64_t axis, bool largest,
                                              ops::result_order order, bool stable) {
  auto data = graph::make_graph_input_node(
      core::element_type_f32,
      core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(rank))));
  auto k = graph::make_graph_input_node(core::element_type_i64, core::partial_shape_from_text("[]"));
  auto op =
      ops::make_k_selection_op_v3(data->output_port(0), k->output_port(0), axis,
                                  largest ? ops::k_selection_mode::largest : ops::k_selection_mode::smallest,
                                  order, core::element_type_i64, stable);
  return graph::model::construct_results_parameters(
      {graph::make_result_node(op->output_port(0)), graph::make_result_node(op->output_port(1))}, {data, k},
      "selection");
}

selection run_selection(const std::shared_ptr<graph::model>& model, std::vector<float>& data,
                        const core::static_shape& shape, std::int64_t k, int threads) {
  const scoped_thread_count count(threads);
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
  tensor_list outputs(2);
  plan->run(workspace,
            {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data()),
             core::tensor_handle_wrap_memory(core::element_type_i64, {}, &k)},
            outputs);
  return {values_of<float>(outputs[0]), values_of<std::int64_t>(outputs[1])};
}

struct selection_case {
  core::static_shape shape;
  std::int64_t axis;
  std::uint64_t k;
  bool largest;
  ops::result_order order;
};

TEST(SelectionKernels, KSelectionTakesEachLinesFirstRecordsOnEveryThreadCount) {
  using ops::result_order;
  const std::vector<selection_case> cases = {
      // One line of a detector's class scores: the 300 best of 3,234.
      {{3234}, 0, 300, true, result_order::by_value},
      // Many lines before the axis, cut into parts of whole rows; lines after it too.
      {{64, 300, 3}, 1, 17, true, result_order::by_value},
      {{64, 300, 3}, -2, 17, false, result_order::by_index},
      {{40, 5, 700}, 2, 700, true, result_order::by_value},
      {{40, 700}, 1, 9, false, result_order::none},
      // The axis first: the lines lie across the rows.
      {{50, 6, 2}, 0, 11, true, result_order::by_value},
      // A count of 0 takes the whole axis.
      {{9, 33}, 1, 0, true, result_order::by_value},
      // A count of 1 (ArgMax and ArgMin as converters write them): a segmentation head's classes,
      // positions after the axis in several blocks, some lines starting with a NaN; the last axis;
      // the first.
      {{2, 21, 40, 37}, 1, 1, true, result_order::by_index},
      {{2, 21, 40, 37}, 1, 1, false, result_order::by_value},
      {{3, 700}, 1, 1, true, result_order::none},
      {{50, 6, 2}, 0, 1, false, result_order::by_index},
  };
  for (const selection_case& c : cases) {
    const std::size_t axis =
        static_cast<std::size_t>(c.axis < 0 ? c.axis + static_cast<std::int64_t>(c.shape.size()) : c.axis);
    std::vector<float> data = tied_values(count_of(c.shape), static_cast<unsigned>(count_of(c.shape)));
    const std::uint64_t k = c.k == 0 ? c.shape[axis] : c.k;
    const bool stable = c.order != result_order::none;
    const auto model = selection_model(c.shape.size(), c.axis, c.largest, c.order, stable);
    const selection want = expected_selection(data, c.shape, axis, k, c.largest, c.order);
    std::uint64_t outer = 1, inner = 1;
    for (std::size_t i = 0; i < c.shape.size(); ++i) {
      if (i < axis) outer *= c.shape[i];
      if (i > axis) inner *= c.shape[i];
    }
    for (const int threads : thread_counts) {
      selection got = run_selection(model, data, c.shape, static_cast<std::int64_t>(c.k), threads);
      if (c.order == result_order::none) got = by_position(got, outer, k, inner);
      expect_same_selection(got, want,
                            "shape of " + std::to_string(c.shape.size()) + " axes, axis " +
                                std::to_string(c.axis) + ", k " + std::to_string(c.k) + ", " +
                                std::to_string(threads) + " threads");
    }
  }
}

TEST(SelectionKernels, KSelectionOfOnePlanTakesEachRunsCountAndRefusesOneBeyondTheAxis) {
  const auto model = selection_model(1, 0, true, ops::result_order::by_value, true);
  std::vector<float> data = tied_values(500, 5);
  for (const std::int64_t k : {1, 300, 500}) {
    const selection want =
        expected_selection(data, {500}, 0, static_cast<std::uint64_t>(k), true, ops::result_order::by_value);
    expect_same_selection(run_selection(model, data, {500}, k, 8), want, "k " + std::to_string(k));
  }
  EXPECT_ANY_THROW(run_selection(model, data, {500}, 501, 1));
}

// ---- The non-zero coordinates.

template <typename T>
std::vector<std::int64_t> expected_coordinates(const std::vector<T>& data, const core::static_shape& shape) {
  std::vector<std::vector<std::int64_t>> columns;
  std::vector<std::int64_t> at(shape.size(), 0);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != T(0)) columns.push_back(at);
    for (std::size_t a = shape.size(); a-- > 0;) {
      if (++at[a] < static_cast<std::int64_t>(shape[a])) break;
      at[a] = 0;
    }
  }
  std::vector<std::int64_t> out;
  for (std::size_t a = 0; a < shape.size(); ++a) {
    for (const auto& c : columns) out.push_back(c[a]);
  }
  return out;
}

template <typename T>
void expect_non_zero_coordinates(std::vector<T> data, core::element_type type,
                                 const core::static_shape& shape, const std::string& what) {
  auto input = graph::make_graph_input_node(
      type, core::partial_shape_dynamic_of_rank(
                core::dimension_from_length(static_cast<std::int64_t>(shape.size()))));
  auto op = ops::make_non_zero_op(input->output_port(0), core::element_type_i64);
  const auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                                {input}, "non_zero");
  const std::vector<std::int64_t> want = expected_coordinates(data, shape);
  const std::uint64_t found = shape.empty() ? 0 : want.size() / shape.size();
  for (const int threads : thread_counts) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    plan_workspace workspace(*plan);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    tensor_list outputs(1);
    plan->run(workspace, {core::tensor_handle_wrap_memory(type, shape, data.data())}, outputs);
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{shape.size(), found}))
        << what << " on " << threads << " threads";
    EXPECT_EQ(values_of<std::int64_t>(outputs[0]), want) << what << " on " << threads << " threads";
  }
}

TEST(SelectionKernels, NonZeroGivesEveryNonZeroElementsCoordinatesInOrderOnEveryThreadCount) {
  // A detector's score test: about one in three of 100,000 flags set, cut into several parts.
  std::mt19937 engine(3);
  std::vector<std::uint8_t> flags(100000);
  for (std::uint8_t& f : flags) f = engine() % 3 == 0 ? 1 : 0;
  expect_non_zero_coordinates(flags, core::element_type_boolean, {100000}, "100000 flags");
  // Parts that end inside rows of a 3-D shape; NaN counts as non-zero, -0 as zero.
  std::vector<float> values = tied_values(7 * 130 * 45, 9);
  for (std::size_t i = 3; i < values.size(); i += 11) values[i] = -0.0f;
  expect_non_zero_coordinates(values, core::element_type_f32, {7, 130, 45}, "f32 of 3 axes");
  std::vector<std::int32_t> integers(6 * 4096);
  for (std::size_t i = 0; i < integers.size(); ++i)
    integers[i] = i % 5 == 0 ? static_cast<std::int32_t>(i) : 0;
  expect_non_zero_coordinates(integers, core::element_type_i32, {6, 4096}, "i32");
  expect_non_zero_coordinates(std::vector<float>(40000, 0.0f), core::element_type_f32, {200, 200},
                              "no non-zero");
  expect_non_zero_coordinates(std::vector<float>{}, core::element_type_f32, {0, 5}, "no element");
}

// ---- Copies of the found coordinates.

graph::output_port i64_constant(const std::vector<std::int64_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

// The found coordinates [rank, count] of `data` as `make` moves them.
std::vector<std::int64_t> moved_coordinates(
    const std::function<graph::node_ptr(const graph::output_port&)>& make, std::vector<float>& data,
    const core::static_shape& shape, core::static_shape& out_shape, int threads) {
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  auto found = ops::make_non_zero_op(input->output_port(0), core::element_type_i64);
  const auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(make(found->output_port(0))->output_port(0))}, {input}, "moved");
  const scoped_thread_count count(threads);
  const auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
  tensor_list outputs(1);
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data())},
            outputs);
  out_shape = core::tensor_handle_shape(outputs[0]);
  return values_of<std::int64_t>(outputs[0]);
}

TEST(SelectionKernels, TransposesOfFoundCoordinatesMoveEveryOne) {
  const core::static_shape shape{40, 30, 50};
  std::vector<float> data = tied_values(count_of(shape), 4);
  const std::vector<std::int64_t> columns = expected_coordinates(data, shape);
  const std::uint64_t n = columns.size() / 3;
  // The coordinates as rows [n, 3]: every element moves.
  std::vector<std::int64_t> rows(columns.size());
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t a = 0; a < 3; ++a) rows[j * 3 + a] = columns[a * n + j];
  }
  struct transpose_case {
    const char* name;
    std::function<graph::node_ptr(const graph::output_port&)> make;
    core::static_shape shape;
    const std::vector<std::int64_t>* want;
  };
  const std::vector<transpose_case> cases = {
      {"rows",
       [](const graph::output_port& y) {
         return ops::make_transpose_op(y, i64_constant({1, 0}));
       },
       {n, 3},
       &rows},
      {"reversed by an empty order",
       [](const graph::output_port& y) { return ops::make_transpose_op(y, i64_constant({})); },
       {n, 3},
       &rows},
      // A unit axis moved in front: the elements stay in their order.
      {"a unit axis first",
       [](const graph::output_port& y) {
         auto three = ops::make_insert_unit_axes_op(y, i64_constant({2}));
         return ops::make_transpose_op(three->output_port(0), i64_constant({2, 0, 1}));
       },
       {1, 3, n},
       &columns},
      {"rows with a unit axis",
       [](const graph::output_port& y) {
         auto three = ops::make_insert_unit_axes_op(y, i64_constant({2}));
         return ops::make_transpose_op(three->output_port(0), i64_constant({1, 2, 0}));
       },
       {n, 1, 3},
       &rows},
  };
  for (const transpose_case& c : cases) {
    for (const int threads : thread_counts) {
      core::static_shape got_shape;
      EXPECT_EQ(moved_coordinates(c.make, data, shape, got_shape, threads), *c.want)
          << c.name << " on " << threads << " threads";
      EXPECT_EQ(got_shape, c.shape) << c.name;
    }
  }
}

TEST(SelectionKernels, ConcatenationsOfFoundCoordinatesJoinThemInOrder) {
  // Three searches of other counts (one finds nothing), joined along the found axis and, as rows,
  // along the first; the last one has many rows, which several threads share.
  for (const std::uint64_t length : {std::uint64_t{90}, std::uint64_t{60000}}) {
    std::vector<std::shared_ptr<graph::graph_input_node>> inputs;
    graph::output_port_list found, as_rows;
    for (int k = 0; k < 3; ++k) {
      inputs.push_back(graph::make_graph_input_node(core::element_type_f32,
                                                    core::partial_shape_from_static_shape({2, length})));
      auto coordinates = ops::make_non_zero_op(inputs.back()->output_port(0), core::element_type_i64);
      found.push_back(coordinates->output_port(0));
      as_rows.push_back(
          ops::make_transpose_op(coordinates->output_port(0), i64_constant({1, 0}))->output_port(0));
    }
    std::vector<std::vector<float>> data = {tied_values(2 * length, 1), std::vector<float>(2 * length, 0.0f),
                                            tied_values(2 * length, 2)};
    std::vector<std::vector<std::int64_t>> columns;
    for (const auto& d : data) columns.push_back(expected_coordinates(d, {2, length}));
    std::vector<std::int64_t> along_found, along_rows;
    for (std::uint64_t a = 0; a < 2; ++a) {
      for (const auto& c : columns) {
        const std::uint64_t n = c.size() / 2;
        along_found.insert(along_found.end(), c.begin() + static_cast<std::ptrdiff_t>(a * n),
                           c.begin() + static_cast<std::ptrdiff_t>((a + 1) * n));
      }
    }
    for (const auto& c : columns) {
      const std::uint64_t n = c.size() / 2;
      for (std::uint64_t j = 0; j < n; ++j) along_rows.insert(along_rows.end(), {c[j], c[n + j]});
    }
    const std::uint64_t total = along_found.size() / 2;
    for (const bool rows : {false, true}) {
      const auto model = graph::model::construct_results_parameters(
          {graph::make_result_node(
              ops::make_concatenation_op(rows ? as_rows : found, rows ? 0 : -1)->output_port(0))},
          {inputs[0], inputs[1], inputs[2]}, "joined");
      for (const int threads : thread_counts) {
        const scoped_thread_count count(threads);
        const auto plan = execution_plan::build(model);
        plan_workspace workspace(*plan);
        EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
        tensor_list in, out(1);
        for (auto& d : data)
          in.push_back(core::tensor_handle_wrap_memory(core::element_type_f32, {2, length}, d.data()));
        plan->run(workspace, in, out);
        EXPECT_EQ(core::tensor_handle_shape(out[0]),
                  (rows ? core::static_shape{total, 2} : core::static_shape{2, total}));
        EXPECT_EQ(values_of<std::int64_t>(out[0]), rows ? along_rows : along_found)
            << (rows ? "rows" : "columns") << " of " << length << " on " << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace inferium::compute
