// Slices and reductions of data whose shape the plan learns only when it runs (the indices and
// boxes a detector keeps), and a detector's tail of element-wise steps on the coordinates a
// non-zero search found, on one thread and on several: the slices must pick the elements of
// Python's slicing rule, the maxima those of the operation's rule (the lowest finite float to
// start with, a NaN never replacing the running value), and no step of these plans may run host
// evaluation. Bad slice arguments at run time are errors of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/compute/run_threads.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/elementwise_maximum_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/comparison/greater_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/indexing/non_zero_op.hpp"
#include "inferium/ops/math/exponential_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/shape/slice_op.hpp"

namespace inferium::compute {
namespace {

// Expected values are worked out once per case and compared under each of these counts, so a
// result that depended on how the work is divided would fail.
const std::vector<int> thread_counts = {1, 3, 8};
// The two extremes stand for an open end in the slice cases. Going backwards, a stop of -1 means
// the last element, so a stop of int64_min is what lets a slice reach position 0.
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// An empty shape gives 1, the single element of a scalar, and a dimension of 0 gives 0. The tests
// rely on both.
std::uint64_t count_of(const core::static_shape& shape) {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

// Only the rank is fixed. Each dimension stays dynamic, so building the plan cannot depend on a
// length.
std::shared_ptr<graph::graph_input_node> run_time_input(core::element_type type, std::size_t rank) {
  return graph::make_graph_input_node(
      type,
      core::partial_shape_dynamic_of_rank(core::dimension_from_length(static_cast<std::int64_t>(rank))));
}

graph::output_port i64_constant(const std::vector<std::int64_t>& v) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{v.size()}, v)
      ->output_port(0);
}

// T must match the tensor's element type, because the cast is not checked. The elements are copied
// into the returned vector.
template <typename T>
std::vector<T> values_of(const core::tensor_handle& t) {
  const T* p = static_cast<const T*>(core::tensor_handle_data(t));
  return std::vector<T>(p, p + core::tensor_handle_element_count(t));
}

// The positions Python's slice(start, stop, step) picks from an axis of `length`.
std::vector<std::int64_t> python_slice(std::int64_t length, std::int64_t start, std::int64_t stop,
                                       std::int64_t step) {
  // Bounds are clamped to [0, length] going forwards and to [-1, length - 1] going backwards,
  // where -1 is the exclusive stop just before position 0.
  const std::int64_t lower = step > 0 ? 0 : -1, upper = step > 0 ? length : length - 1;
  const auto bound = [&](std::int64_t v) {
    if (v < 0) {
      // Anything below -length clamps to the lower end and other negatives count from the end.
      // With length 37, start -1, stop int64_min and step -1, the bounds become 36 and -1, so
      // positions 36 down to 0 are picked.
      v = v < -length ? lower : v + length;
      return std::max(v, lower);
    }
    return std::min(v, upper);
  };
  std::vector<std::int64_t> picked;
  // The step must not be 0, or i would never advance. With length 30, start 100, stop -100 and
  // step -2, the bounds are 29 and -1, which picks 29, 27, ..., 1, or 15 positions. A start
  // already at or beyond the stop in the direction of travel picks nothing.
  for (std::int64_t i = bound(start); step > 0 ? i < bound(stop) : i > bound(stop); i += step)
    picked.push_back(i);
  return picked;
}

struct slice_case {
  const char* name;
  core::static_shape shape;
  // Entry k of each list belongs together: starts[k], stops[k] and steps[k] apply to axis axes[k],
  // in whatever order the axes are given. The lists must have equal lengths, since the test
  // indexes them all by k.
  std::vector<std::int64_t> starts, stops, steps, axes;
};

TEST(RunTimeSlice, PicksWhatPythonSlicingPicks) {
  // NegativeAxisAndBoth, for example, takes columns 2, 4, 6, 8 (axis -1 is axis 1, and -7 + 9 = 2)
  // and rows 1 to 4, giving a [4, 4] output. ManyParts gives 296 x 399 elements, far more than the
  // other cases.
  const std::vector<slice_case> cases = {
      // A detector's first 300 of its kept indices.
      {"FirstRows", {1854}, {0}, {300}, {1}, {0}},
      {"FromTheEndToPastTheEnd", {50}, {-5}, {int64_max}, {1}, {0}},
      {"ReversedWhole", {37}, {-1}, {int64_min}, {-1}, {0}},
      {"EveryThird", {40}, {1}, {39}, {3}, {0}},
      {"StartPastTheEnd", {10}, {12}, {20}, {1}, {0}},
      {"BackwardsByTwoClamped", {30}, {100}, {-100}, {-2}, {0}},
      {"EmptyBackwards", {30}, {3}, {10}, {-1}, {0}},
      {"NegativeAxisAndBoth", {6, 9}, {-7, 1}, {int64_max, 5}, {2, 1}, {-1, 0}},
      {"TwoAxesOfThree", {4, 5, 6}, {3, -1}, {int64_min, 0}, {-2, -3}, {0, 2}},
      {"ManyParts", {300, 400}, {2, 399}, {298, 0}, {1, -1}, {0, 1}},
  };
  for (const slice_case& c : cases) {
    const std::size_t rank = c.shape.size();
    auto data = run_time_input(core::element_type_i64, rank);
    auto op = ops::make_slice_op(data->output_port(0), i64_constant(c.starts), i64_constant(c.stops),
                                 i64_constant(c.steps), i64_constant(c.axes));
    auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                            {data}, "slice");
    std::vector<std::int64_t> x(count_of(c.shape));
    // The values are all distinct, so an element taken from a wrong position cannot match by
    // chance.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<std::int64_t>(i) * 7 - 1000;
    // The picked positions of every axis (all of an axis not listed), and the output they make.
    std::vector<std::vector<std::int64_t>> picked(rank);
    for (std::size_t a = 0; a < rank; ++a) {
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(c.shape[a]); ++i) picked[a].push_back(i);
    }
    // A listed axis has its full range of positions replaced. Negative axes count from the rank,
    // as they do for the operation.
    for (std::size_t k = 0; k < c.axes.size(); ++k) {
      const auto a =
          static_cast<std::size_t>(c.axes[k] < 0 ? c.axes[k] + static_cast<std::int64_t>(rank) : c.axes[k]);
      picked[a] = python_slice(static_cast<std::int64_t>(c.shape[a]), c.starts[k], c.stops[k], c.steps[k]);
    }
    core::static_shape out_shape;
    for (const auto& p : picked) out_shape.push_back(p.size());
    std::vector<std::int64_t> want;
    // The current coordinates in the output, advanced like an odometer with the last axis fastest,
    // so that want fills in row-major order.
    std::vector<std::size_t> at(rank, 0);
    // When some axis picks nothing the count is 0 and the body never runs, so an empty picked list
    // is never indexed.
    for (std::uint64_t i = 0; i < count_of(out_shape); ++i) {
      std::uint64_t source = 0;
      for (std::size_t a = 0; a < rank; ++a)
        source = source * c.shape[a] + static_cast<std::uint64_t>(picked[a][at[a]]);
      want.push_back(x[source]);
      // The test a-- > 0 compares before decrementing, so the unsigned index visits rank - 1 down
      // to 0 and stops without wrapping into the body.
      for (std::size_t a = rank; a-- > 0;) {
        if (++at[a] < out_shape[a]) break;
        at[a] = 0;
      }
    }
    for (int threads : thread_counts) {
      // Declared ahead of the build so that both building and running the plan happen while this
      // count is in force.
      const scoped_thread_count count(threads);
      const auto plan = execution_plan::build(model);
      EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << c.name;
      plan_workspace workspace(*plan);
      tensor_list outputs(1);
      plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_i64, c.shape, x.data())},
                outputs);
      // The shape is checked apart from the values because the flat lists alone cannot tell two
      // shapes of equal size apart, nor two different empty ones.
      EXPECT_EQ(core::tensor_handle_shape(outputs[0]), out_shape) << c.name;
      EXPECT_EQ(values_of<std::int64_t>(outputs[0]), want) << c.name << " on " << threads << " threads";
    }
  }
}

// Arguments known only at run time that name no slice: a step of 0, an axis twice or outside the
// data, lists of unequal lengths.
TEST(RunTimeSlice, BadArgumentsAreErrorsOfTheRun) {
  auto data = run_time_input(core::element_type_f32, 2);
  std::vector<std::shared_ptr<graph::graph_input_node>> lists;
  // The four lists are model inputs rather than constants, so their contents are unknown when the
  // plan is built and can be judged only by the run.
  for (int i = 0; i < 4; ++i) lists.push_back(run_time_input(core::element_type_i64, 1));
  auto op = ops::make_slice_op(data->output_port(0), lists[0]->output_port(0), lists[1]->output_port(0),
                               lists[2]->output_port(0), lists[3]->output_port(0));
  // This order of parameters (data, starts, stops, steps, axes) is the order in which the run
  // below must pass its tensors.
  auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(op->output_port(0))}, {data, lists[0], lists[1], lists[2], lists[3]}, "slice");
  // The build stands outside the expectation of a throw: it has to succeed, and only an error from
  // run satisfies the test.
  const auto plan = execution_plan::build(model);
  EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
  struct bad_case {
    const char* name;
    std::vector<std::int64_t> starts, stops, steps, axes;
  };
  // In AxisTwice, axes 1 and -1 are the same axis of rank-2 data. In AxisOutside, 2 is one past
  // the last valid axis. UnequalLists gives one stop for two starts.
  const std::vector<bad_case> cases = {
      {"ZeroStep", {0}, {3}, {0}, {0}},
      {"AxisTwice", {0, 0}, {3, 3}, {1, 1}, {1, -1}},
      {"AxisOutside", {0}, {3}, {1}, {2}},
      {"UnequalLists", {0, 1}, {3}, {1, 1}, {0, 1}},
  };
  std::vector<float> x(4 * 5, 1.0f);
  // Taken by value because cases is const while the list helper needs modifiable vectors to wrap.
  for (bad_case c : cases) {
    // Each case gets its own workspace, so a run that failed part way leaves no state there for
    // the next case. The plan itself is shared.
    plan_workspace workspace(*plan);
    tensor_list outputs(1);
    const auto list = [](std::vector<std::int64_t>& v) {
      return core::tensor_handle_wrap_memory(core::element_type_i64, {v.size()}, v.data());
    };
    EXPECT_ANY_THROW(plan->run(workspace,
                               {core::tensor_handle_wrap_memory(core::element_type_f32, {4, 5}, x.data()),
                                list(c.starts), list(c.stops), list(c.steps), list(c.axes)},
                               outputs))
        << c.name;
  }
}

// The maximum by the operation's rule: the lowest finite float to start with, and an element
// replaces the running value only when it is greater (never a NaN).
float rule_maximum(const std::vector<float>& values) {
  // An empty group returns this start value, and so does one holding only NaN and -inf: a
  // comparison with NaN is false, and -inf is not greater than the lowest finite float.
  float m = std::numeric_limits<float>::lowest();
  for (float v : values) {
    if (v > m) m = v;
  }
  return m;
}

TEST(RunTimeReduce, MaximaOfRunTimeShapes) {
  struct reduce_case {
    const char* name;
    core::static_shape shape;
    std::vector<std::int64_t> axes;
    // When true, a reduced axis stays in the output with length 1; otherwise it is dropped.
    bool keep;
  };
  const std::vector<reduce_case> cases = {
      {"WholeBoxes", {3000, 4}, {0, 1}, false},  // a detector's largest coordinate
      {"EachRowKept", {40000, 4}, {1}, true},   {"EachColumnNegativeAxis", {700, 33}, {-2}, false},
      {"MiddleAxis", {3, 50, 7}, {1}, false},   {"NoBoxes", {0, 4}, {0, 1}, false},
  };
  for (const reduce_case& c : cases) {
    const std::size_t rank = c.shape.size();
    auto data = run_time_input(core::element_type_f32, rank);
    auto op = ops::make_reduce_max_op(data->output_port(0), i64_constant(c.axes), c.keep);
    auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                            {data}, "reduce_max");
    std::vector<float> x(count_of(c.shape));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 0.37f) * 100.0f;
    // Spreads NaN over indices 3, 14, 25 and so on. The -inf pass comes second and wins where both
    // land, as at index 1015.
    for (std::size_t i = 3; i < x.size(); i += 11) x[i] = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = 5; i < x.size(); i += 101) x[i] = -std::numeric_limits<float>::infinity();
    // Every element of a row of 4 NaN or -inf somewhere: such an output is the lowest float.
    if (x.size() >= 48) {
      // In the [40000, 4] case these are the whole of rows 10 and 11, so those two outputs must be
      // the start value rather than NaN or -inf.
      for (std::size_t i = 40; i < 44; ++i) x[i] = std::numeric_limits<float>::quiet_NaN();
      for (std::size_t i = 44; i < 48; ++i) x[i] = -std::numeric_limits<float>::infinity();
    }
    // The output's elements: the data's elements grouped by their coordinates on the kept axes.
    std::vector<bool> reduced(rank, false);
    for (std::int64_t a : c.axes)
      reduced[static_cast<std::size_t>(a < 0 ? a + static_cast<std::int64_t>(rank) : a)] = true;
    // kept_shape leaves out the reduced axes and numbers the groups, while out_shape is what the
    // operation reports. Reducing axis 1 of [40000, 4] with keep gives [40000] and [40000, 1],
    // which have the same element count.
    core::static_shape out_shape, kept_shape;
    for (std::size_t a = 0; a < rank; ++a) {
      if (!reduced[a]) kept_shape.push_back(c.shape[a]);
      if (!reduced[a] || c.keep) out_shape.push_back(reduced[a] ? 1 : c.shape[a]);
    }
    // With every axis reduced kept_shape is empty and its count is 1, so NoBoxes still has one
    // group, an empty one, and expects one element.
    std::vector<std::vector<float>> groups(count_of(kept_shape));
    std::vector<std::uint64_t> at(rank, 0);
    for (std::uint64_t i = 0; i < x.size(); ++i) {
      std::uint64_t g = 0;
      for (std::size_t a = 0; a < rank; ++a) {
        // Row-major offset over the kept axes only. For [3, 50, 7] reduced on axis 1, the element
        // at (2, 10, 5) goes to group 2 * 7 + 5 = 19.
        if (!reduced[a]) g = g * c.shape[a] + at[a];
      }
      groups[g].push_back(x[i]);
      for (std::size_t a = rank; a-- > 0;) {
        if (++at[a] < c.shape[a]) break;
        at[a] = 0;
      }
    }
    std::vector<float> want;
    for (const auto& g : groups) want.push_back(rule_maximum(g));
    for (int threads : thread_counts) {
      const scoped_thread_count count(threads);
      const auto plan = execution_plan::build(model);
      EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{}) << c.name;
      plan_workspace workspace(*plan);
      tensor_list outputs(1);
      plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, c.shape, x.data())},
                outputs);
      EXPECT_EQ(core::tensor_handle_shape(outputs[0]), out_shape) << c.name;
      // Exact comparison works here even with NaN in the input, because rule_maximum never returns
      // a NaN, which would be unequal to itself.
      EXPECT_EQ(values_of<float>(outputs[0]), want) << c.name << " on " << threads << " threads";
    }
  }
}

// A detector's tail on the coordinates of the non-zero elements of an input: converted to floats,
// scaled, exponentiated, compared with a column of thresholds, bounded below, reduced to one
// maximum, and the first two coordinates sliced out. Every shape after the search is known only
// when the plan runs.
TEST(RunTimeElementwise, TailOnNonZeroCoordinatesRunsNoHostEvaluation) {
  const core::static_shape shape{37, 41};
  // The input's own shape is static here. What stays unknown until the run is the number of
  // elements found, n, in the [2, n] result of the search.
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  auto found = ops::make_non_zero_op(x->output_port(0));
  auto floats = ops::make_element_type_conversion_op(found->output_port(0), core::element_type_f32);
  // The scale is 0.125, a power of two, so the small integer coordinates are scaled without
  // rounding and the maximum can be compared exactly.
  auto half = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                     std::vector<float>{0.125f});
  auto scaled = ops::make_multiply_op(floats->output_port(0), half->output_port(0));
  auto e = ops::make_exponential_op(scaled->output_port(0));
  // Shape [2, 1] broadcasts against [2, n]: the row coordinates are compared with 3 and the column
  // coordinates with 20.
  auto thresholds = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{2, 1},
                                                           std::vector<float>{3.0f, 20.0f});
  auto above = ops::make_greater_op(e->output_port(0), thresholds->output_port(0));
  auto one = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{},
                                                    std::vector<float>{1.0f});
  auto bounded = ops::make_elementwise_maximum_op(scaled->output_port(0), one->output_port(0));
  auto largest = ops::make_reduce_max_op(bounded->output_port(0), i64_constant({0, 1}), false);
  // Takes positions 0 and 1 on axis 1, that is, the row and column coordinates of the first two
  // elements found, as a [2, 2] output.
  auto first = ops::make_slice_op(found->output_port(0), i64_constant({0}), i64_constant({2}),
                                  i64_constant({1}), i64_constant({1}));
  // The order of the results fixes the outputs: 0 is the comparison, 1 the maximum, 2 the slice.
  auto model = graph::model::construct_results_parameters(
      {graph::make_result_node(above->output_port(0)), graph::make_result_node(largest->output_port(0)),
       graph::make_result_node(first->output_port(0))},
      {x}, "detector_tail");
  std::vector<float> data(count_of(shape), 0.0f);
  std::vector<std::int64_t> rows, columns;
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    // Marks an irregular pattern of 336 elements. Walking i upwards records the coordinates in
    // row-major order, the order expected of the search; the first two are (0, 0) and (0, 3).
    if (i % 7 == 3 || i % 11 == 0) {
      data[i] = 1.0f;
      rows.push_back(static_cast<std::int64_t>(i / shape[1]));
      columns.push_back(static_cast<std::int64_t>(i % shape[1]));
    }
  }
  const std::uint64_t n = rows.size();
  std::vector<std::uint8_t> want_above;
  float want_largest = std::numeric_limits<float>::lowest();
  // All row coordinates come first, then all column coordinates, matching the row-major layout of
  // the [2, n] output.
  for (int axis = 0; axis < 2; ++axis) {
    for (std::uint64_t j = 0; j < n; ++j) {
      const float s = static_cast<float>(axis == 0 ? rows[j] : columns[j]) * 0.125f;
      // Computing in double is harmless because no value lies near a threshold: rows pass from 9
      // (exp(1.125) is about 3.08) and columns from 24 (exp(3) is about 20.09).
      want_above.push_back(std::exp(static_cast<double>(s)) > (axis == 0 ? 3.0 : 20.0) ? 1 : 0);
      // Column 40 is among those found, so the expected maximum is 40 * 0.125 = 5.
      want_largest = std::max(want_largest, std::max(s, 1.0f));
    }
  }
  const std::vector<std::int64_t> want_first{rows[0], rows[1], columns[0], columns[1]};
  for (int threads : thread_counts) {
    const scoped_thread_count count(threads);
    const auto plan = execution_plan::build(model);
    EXPECT_EQ(plan->host_evaluated_steps(), std::vector<std::string>{});
    plan_workspace workspace(*plan);
    tensor_list outputs(3);
    plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data())},
              outputs);
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, n}));
    // The comparison's booleans are read as one byte each, 1 for true and 0 for false.
    EXPECT_EQ(values_of<std::uint8_t>(outputs[0]), want_above) << threads << " threads";
    EXPECT_EQ(values_of<float>(outputs[1]), std::vector<float>{want_largest}) << threads << " threads";
    EXPECT_EQ(values_of<std::int64_t>(outputs[2]), want_first) << threads << " threads";
  }
}

}  // namespace
}  // namespace inferium::compute
