// The reduction and softmax kernels on shapes the operation table lacks: long reduced and kept
// axes, reduced and kept axes interleaved, length-1 axes, every axis reduced, kept axes as length
// 1. Float results are checked against sums taken here in double precision, element by element
// over the coordinates, within the op table's default tolerance (the kernels' summation order
// differs); integer results must be exact, wrapping on overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "inferium/compute/execution_plan.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/activation/normalized_exponential_ops.hpp"
#include "inferium/ops/reduction/abs_sum_reduction_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/product_reduction_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/reduce_min_op.hpp"
#include "inferium/ops/reduction/root_sum_square_reduction_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "tests/compute/kernel_test_values.hpp"

namespace inferium::compute {
namespace {

using testing::count_of;

// The tests fill input data, work out the expected result with plain loops over coordinates, run a
// model of one op and compare the two. A kind picks the op in reduction_of as well as the start
// value and step in the reference loops, so those switches and conditions have to agree. Float and
// integer reductions share reduction_cases, targets and run_reduction, which evaluates the op
// through a plan and on the host. Softmax goes through a plan alone. Float results end in
// expect_close, while integer results are compared as whole vectors.
enum class kind { sum, mean, max, min, prod, l1, l2 };

const char* kind_name(kind k) {
  switch (k) {
    case kind::sum:
      return "sum";
    case kind::mean:
      return "mean";
    case kind::max:
      return "max";
    case kind::min:
      return "min";
    case kind::prod:
      return "prod";
    case kind::l1:
      return "l1";
    case kind::l2:
      return "l2";
  }
  // Reached only by a value that is no enumerator. With no default case in the switch, a compiler
  // can still warn when a new kind is left out.
  return "?";
}

graph::node_ptr reduction_of(kind k, const graph::output_port& data, const graph::output_port& axes,
                             bool keep) {
  switch (k) {
    case kind::sum:
      return ops::make_sum_reduction_op(data, axes, keep);
    case kind::mean:
      return ops::make_mean_reduction_op(data, axes, keep);
    case kind::max:
      return ops::make_reduce_max_op(data, axes, keep);
    case kind::min:
      return ops::make_reduce_min_op(data, axes, keep);
    case kind::prod:
      return ops::make_product_reduction_op(data, axes, keep);
    case kind::l1:
      return ops::make_abs_sum_reduction_op(data, axes, keep);
    case kind::l2:
      return ops::make_root_sum_square_reduction_op(data, axes, keep);
  }
  // run_reduction dereferences the returned node at once, so a new kind needs its case here before
  // a test can use it.
  return nullptr;
}

// Values in [lo, hi) from a fixed linear congruential sequence.
std::vector<float> floats(std::uint64_t n, float lo, float hi, std::uint32_t seed) {
  return testing::uniform_floats(n, lo, hi, seed);
}

// For each data offset, the output offset (row-major over the kept axes).
std::vector<std::uint64_t> targets(const core::static_shape& shape, const std::set<std::uint64_t>& axes) {
  // With a zero-length axis n is 0 and the loop below never runs, which also keeps rest % shape[a]
  // from dividing by zero.
  const std::uint64_t n = count_of(shape);
  std::vector<std::uint64_t> out(n);
  std::vector<std::uint64_t> coord(shape.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t rest = i;
    // Peels coordinates off from the last axis to the first; the test a-- > 0 lets an unsigned
    // index count down through 0. In shape {3, 200, 5, 40}, offset 40241 becomes (1, 1, 1, 1).
    for (std::size_t a = shape.size(); a-- > 0;) {
      coord[a] = rest % shape[a];
      rest /= shape[a];
    }
    // Rebuilds an offset from the kept coordinates alone. For (1, 1, 1, 1) in {3, 200, 5, 40} with
    // axes {1, 3} reduced, it is 1 * 5 + 1 = 6. With every axis reduced it stays 0, the single
    // output.
    std::uint64_t o = 0;
    for (std::size_t a = 0; a < shape.size(); ++a) {
      if (axes.count(a) == 0) o = o * shape[a] + coord[a];
    }
    out[i] = o;
  }
  return out;
}

// Takes axes already made non-negative, since they are matched against unsigned axis numbers. The
// keep flag is not needed: kept axes of length 1 leave row-major offsets unchanged.
std::vector<double> expected_floats(kind k, const std::vector<float>& x, const core::static_shape& shape,
                                    const std::set<std::uint64_t>& axes) {
  const std::vector<std::uint64_t> to = targets(shape, axes);
  std::uint64_t outs = 1;
  for (std::size_t a = 0; a < shape.size(); ++a) {
    if (axes.count(a) == 0) outs *= shape[a];
  }
  // The start value is also the expected result of an empty group. Shape {5, 0, 3} over axis 1 has
  // 15 outputs and no inputs, so a sum must give 0, a product 1, a maximum the lowest finite float
  // and a minimum infinity.
  double init = 0;
  if (k == kind::max) init = std::numeric_limits<float>::lowest();
  if (k == kind::min) init = std::numeric_limits<float>::infinity();
  if (k == kind::prod) init = 1;
  std::vector<double> r(outs, init);
  for (std::uint64_t i = 0; i < x.size(); ++i) {
    double& y = r[to[i]];
    const double v = x[i];
    switch (k) {
      case kind::sum:
      case kind::mean:
        y += v;
        break;
      case kind::max:
        y = std::max(y, v);
        break;
      case kind::min:
        y = std::min(y, v);
        break;
      case kind::prod:
        y *= v;
        break;
      case kind::l1:
        y += std::fabs(v);
        break;
      case kind::l2:
        y += v * v;
        break;
    }
  }
  // Every output collects equally many inputs, so the division is exact: 120000 / 600 = 200 for
  // {3, 200, 5, 40} over axis 1. The guard covers a kept axis of length 0, where there are no
  // outputs. Where outputs exist but the groups are empty, group is 0 and the mean becomes 0 / 0,
  // a NaN that the kernels must give too.
  const double group = outs == 0 ? 0.0 : static_cast<double>(x.size() / outs);
  for (double& y : r) {
    if (k == kind::mean) y /= group;
    if (k == kind::l2) y = std::sqrt(y);
  }
  return r;
}

// The axes may be negative, counting from the end. The op receives them as written, and only the
// reference loops use the normalized set, so the op's own handling of negative axes is tested.
struct reduction_case {
  core::static_shape shape;
  std::vector<std::int64_t> axes;
  bool keep;
};

std::string case_text(kind k, const reduction_case& c) {
  std::string s = std::string(kind_name(k)) + " of [";
  for (std::uint64_t d : c.shape) s += std::to_string(d) + ",";
  s += "] over {";
  for (std::int64_t a : c.axes) s += std::to_string(a) + ",";
  return s + (c.keep ? "} keeping" : "}");
}

// With rank 4, axis -1 becomes 3. The set drops the order of the axes and any repeats, so the
// reference loops need only ask whether an axis is in it.
std::set<std::uint64_t> normalized(const std::vector<std::int64_t>& axes, std::size_t rank) {
  std::set<std::uint64_t> out;
  for (std::int64_t a : axes)
    out.insert(static_cast<std::uint64_t>(a < 0 ? a + static_cast<std::int64_t>(rank) : a));
  return out;
}

// Runs the one-op model of the reduction through a plan and, separately, through the node's host
// evaluation; returns both outputs.
template <typename T>
std::pair<std::vector<T>, std::vector<T>> run_reduction(kind k, core::element_type type,
                                                        const reduction_case& c, std::vector<T>& data) {
  auto input = graph::make_graph_input_node(type, core::partial_shape_from_static_shape(c.shape));
  auto axes = std::make_shared<graph::constant_node>(core::element_type_i64,
                                                     core::static_shape{c.axes.size()}, c.axes);
  graph::node_ptr op = reduction_of(k, input->output_port(0), axes->output_port(0), c.keep);
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "reduction");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  // Both result buffers are sized by the shape the op inferred. An inferred shape with the wrong
  // number of elements therefore shows up as a size mismatch when the results are compared.
  const core::static_shape out_shape = core::partial_shape_to_lengths(op->output_partial_shape(0));
  std::vector<T> planned(count_of(out_shape)), hosted(count_of(out_shape));
  // The handle writes straight into the vector's memory, so planned must not be resized or moved
  // before the run is over. The same holds for hosted below.
  tensor_list out{core::tensor_handle_wrap_memory(type, out_shape, planned.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(type, c.shape, data.data())}, out);

  // The plan finds the axes in the constant node, but the host evaluation takes them as a second
  // input tensor. The copy supplies writable memory for that handle, as c is const.
  std::vector<std::int64_t> axis_values = c.axes;
  graph::tensor_list host_out{core::tensor_handle_wrap_memory(type, out_shape, hosted.data())};
  graph::tensor_list host_in{
      core::tensor_handle_wrap_memory(type, c.shape, data.data()),
      core::tensor_handle_wrap_memory(core::element_type_i64, {axis_values.size()}, axis_values.data())};
  // An EXPECT because gtest's ASSERT macros need a function returning void. After a failure here
  // the comparison with hosted still runs.
  EXPECT_TRUE(op->evaluate_on_host(host_out, host_in));
  return {planned, hosted};
}

// Built once, on first use, and shared by the float and integer tests. The odd length 100003
// leaves a remainder for any even vector width. The two shapes with a zero differ: reducing axis 1
// leaves 15 outputs of empty groups, while reducing axis 0 leaves no outputs at all.
const std::vector<reduction_case>& reduction_cases() {
  static const std::vector<reduction_case> cases = {
      {{64, 1024}, {1}, false},
      {{64, 1024}, {0}, true},
      {{3, 200, 5, 40}, {1}, false},
      {{3, 200, 5, 40}, {1, 3}, true},
      {{3, 200, 5, 40}, {0, 2}, false},
      {{3, 200, 5, 40}, {-1}, false},
      {{3, 200, 5, 40}, {0, 1, 2, 3}, false},
      {{2, 1, 7, 1, 9}, {1, 2}, true},
      {{2, 1, 7, 1, 9}, {0, 4}, false},
      {{2, 100003}, {1}, false},
      {{100003, 3}, {0}, false},
      {{5, 0, 3}, {1}, false},
      {{5, 0, 3}, {0}, true},
  };
  return cases;
}

// A failed ASSERT returns from this function only. One bad result is reported at its first wrong
// finite element, and the calling test goes on to its next case.
void expect_close(const std::vector<float>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Non-finite values can't go through the tolerance test. For an expected infinity the
    // tolerance is infinite, so any finite result would pass, while a correct infinity would fail
    // because infinity minus infinity is NaN.
    if (std::isnan(want[i]) || std::isinf(want[i])) {
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
      } else {
        EXPECT_EQ(static_cast<double>(got[i]), want[i]) << what << " at " << i;
      }
      continue;
    }
    // The absolute part matters for results near zero, the relative part for large ones: an
    // expected 200 allows a difference of about 0.002.
    const double tolerance = 1e-6 + 1e-5 * std::fabs(want[i]);
    ASSERT_LE(std::fabs(static_cast<double>(got[i]) - want[i]), tolerance)
        << what << " at " << i << ": got " << got[i] << ", want " << want[i];
  }
}

TEST(ReduceKernels, FloatReductionsAgreeWithDoublePrecisionSums) {
  for (kind k : {kind::sum, kind::mean, kind::max, kind::min, kind::prod, kind::l1, kind::l2}) {
    for (const reduction_case& c : reduction_cases()) {
      std::vector<float> data = floats(count_of(c.shape), -1.0f, 1.0f, 7);
      if (k == kind::prod) {
        // Products of long groups: signs, and factors 2 and 1/2 in turn, so that every product is
        // exact in floats and stays within their range.
        for (std::size_t i = 0; i < data.size(); ++i) {
          const float sign = data[i] < 0 ? -1.0f : 1.0f;
          // Only every 61st value has a magnitude other than 1: index 0 gets 2, index 61 gets 1/2,
          // index 122 gets 2 again. The random data contributes nothing but the signs.
          data[i] = i % 61 == 0 ? sign * ((i / 61) % 2 == 0 ? 2.0f : 0.5f) : sign;
        }
      }
      const std::set<std::uint64_t> axes = normalized(c.axes, c.shape.size());
      const std::vector<double> want = expected_floats(k, data, c.shape, axes);
      auto [planned, hosted] = run_reduction<float>(k, core::element_type_f32, c, data);
      expect_close(planned, want, "plan: " + case_text(k, c));
      expect_close(hosted, want, "host evaluation: " + case_text(k, c));
    }
  }
}

TEST(ReduceKernels, FloatMaximumAndMinimumSkipNaN) {
  reduction_case c{{4, 300}, {1}, false};
  std::vector<float> data = floats(1200, -1.0f, 1.0f, 11);
  // Rows are 300 long, so a step of 7 puts 42 or 43 NaNs in each of the four rows and leaves
  // plenty of numbers.
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> clean = data;
  for (float& x : clean) {
    if (std::isnan(x)) x = 0.0f;
  }
  std::vector<float> base = floats(1200, -1.0f, 1.0f, 11);
  for (kind k : {kind::max, kind::min}) {
    // The start values -2 and 2 lie outside the data's range of [-1, 1), so the first number of a
    // row always replaces them.
    std::vector<double> want(4, k == kind::max ? -2.0 : 2.0);
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (std::isnan(data[i])) continue;
      double& w = want[i / 300];
      w = k == kind::max ? std::max(w, double{data[i]}) : std::min(w, double{data[i]});
    }
    auto [planned, hosted] = run_reduction<float>(k, core::element_type_f32, c, data);
    expect_close(planned, want, std::string("plan: ") + kind_name(k) + " with NaN");
    expect_close(hosted, want, std::string("host evaluation: ") + kind_name(k) + " with NaN");
  }
}

// The reference accumulates in the unsigned type U, where overflow wraps by definition; in T it
// would be undefined behaviour. Values return to T for comparisons and for the final result.
template <typename T>
void check_integer_reductions(core::element_type type) {
  using U = std::make_unsigned_t<T>;
  for (kind k : {kind::sum, kind::mean, kind::max, kind::min, kind::prod}) {
    for (const reduction_case& c : reduction_cases()) {
      const std::uint64_t n = count_of(c.shape);
      std::vector<T> data(n);
      // Restarting from the same number for every case gives each kind the same data on a given
      // shape, so a failure can be reproduced.
      std::uint32_t s = 3;
      for (T& x : data) {
        s = s * 1664525u + 1013904223u;
        // Large values, so that sums and products wrap.
        x = static_cast<T>(static_cast<U>(s) * static_cast<U>(2654435761u));
      }
      const std::set<std::uint64_t> axes = normalized(c.axes, c.shape.size());
      const std::vector<std::uint64_t> to = targets(c.shape, axes);
      std::uint64_t outs = 1;
      for (std::size_t a = 0; a < c.shape.size(); ++a) {
        if (axes.count(a) == 0) outs *= c.shape[a];
      }
      U init = 0;
      if (k == kind::max) init = static_cast<U>(std::numeric_limits<T>::lowest());
      if (k == kind::min) init = static_cast<U>(std::numeric_limits<T>::max());
      if (k == kind::prod) init = 1;
      std::vector<U> want(outs, init);
      for (std::uint64_t i = 0; i < n; ++i) {
        U& w = want[to[i]];
        const U v = static_cast<U>(data[i]);
        if (k == kind::sum || k == kind::mean) w = static_cast<U>(w + v);
        if (k == kind::prod) w = static_cast<U>(w * v);
        // The comparison is made in T because the order differs in U: a 32-bit -1 is 4294967295
        // there and would beat every positive value.
        if (k == kind::max) w = static_cast<T>(v) > static_cast<T>(w) ? v : w;
        if (k == kind::min) w = static_cast<T>(v) < static_cast<T>(w) ? v : w;
      }
      std::vector<T> expected(outs);
      const std::int64_t group = outs == 0 ? 0 : static_cast<std::int64_t>(n / outs);
      for (std::uint64_t o = 0; o < outs; ++o) {
        expected[o] = static_cast<T>(want[o]);
        // The mean divides the sum after it has wrapped, and truncates toward zero: -7 over a
        // group of 2 gives -3. An empty group skips the division and stays 0, where the float mean
        // is NaN.
        if (k == kind::mean && group != 0) {
          expected[o] = static_cast<T>(static_cast<std::int64_t>(expected[o]) / group);
        }
      }
      auto [planned, hosted] = run_reduction<T>(k, type, c, data);
      EXPECT_EQ(planned, expected) << case_text(k, c);
      EXPECT_EQ(hosted, expected) << case_text(k, c);
    }
  }
}

TEST(ReduceKernels, IntegerReductionsAreExactAndWrap) {
  check_integer_reductions<std::int32_t>(core::element_type_i32);
  check_integer_reductions<std::int64_t>(core::element_type_i64);
}

// ---- softmax

std::vector<double> expected_softmax(const std::vector<float>& x, const core::static_shape& shape,
                                     std::size_t axis) {
  // Splits the shape around the axis, so that element c of a row lies at (o * len + c) * inner +
  // i. For {2, 3, 50, 7} and axis 2, outer is 6, len 50 and inner 7, and neighbours along the axis
  // are 7 apart.
  std::uint64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < axis; ++a) outer *= shape[a];
  for (std::size_t a = axis + 1; a < shape.size(); ++a) inner *= shape[a];
  const std::uint64_t len = shape[axis];
  std::vector<double> y(x.size());
  for (std::uint64_t o = 0; o < outer; ++o)
    for (std::uint64_t i = 0; i < inner; ++i) {
      // Subtracting the maximum keeps every exponent at or below 0, so nothing overflows and a
      // finite row's sum is at least 1. A row of only -inf computes -inf minus -inf, which is NaN.
      // A NaN element is passed over by this std::max but reaches the whole row through the sum.
      double top = -std::numeric_limits<double>::infinity();
      for (std::uint64_t c = 0; c < len; ++c) top = std::max(top, double{x[(o * len + c) * inner + i]});
      double sum = 0;
      for (std::uint64_t c = 0; c < len; ++c) sum += std::exp(x[(o * len + c) * inner + i] - top);
      for (std::uint64_t c = 0; c < len; ++c) {
        const std::uint64_t at = (o * len + c) * inner + i;
        y[at] = std::exp(x[at] - top) / sum;
      }
    }
  return y;
}

// The input must be the node that op was built on. The shape comes from the caller and not from
// the op, which lets the dynamic-shape test use this function too.
std::vector<float> run_softmax(const graph::node_ptr& op,
                               const std::shared_ptr<graph::graph_input_node>& input,
                               std::vector<float>& data, const core::static_shape& shape) {
  auto model = graph::model::construct_results_parameters({graph::make_result_node(op->output_port(0))},
                                                          {input}, "softmax");
  auto plan = execution_plan::build(model);
  plan_workspace workspace(*plan);
  std::vector<float> y(data.size());
  tensor_list out{core::tensor_handle_wrap_memory(core::element_type_f32, shape, y.data())};
  plan->run(workspace, {core::tensor_handle_wrap_memory(core::element_type_f32, shape, data.data())}, out);
  return y;
}

TEST(SoftmaxKernels, AgreeWithDoublePrecisionOnLongAndInnerAxes) {
  struct softmax_case {
    core::static_shape shape;
    std::int64_t axis;
  };
  // Axis -2 of {3, 1, 5} is the axis of length 1, where each element is its own maximum and every
  // output must be 1.
  for (const softmax_case& c : std::vector<softmax_case>{{{256, 1000}, 1},
                                                         {{256, 1000}, -1},
                                                         {{2, 3, 50, 7}, 2},
                                                         {{2, 3, 50, 7}, 0},
                                                         {{4, 70000}, 1},
                                                         {{3, 1, 5}, -2},
                                                         {{12, 3, 197}, -1},
                                                         {{5, 3}, 1}}) {
    const std::string what = "softmax over axis " + std::to_string(c.axis) + " of " +
                             std::to_string(c.shape.size()) + " axes, " + std::to_string(count_of(c.shape)) +
                             " elements";
    std::vector<float> data = floats(count_of(c.shape), -20.0f, 20.0f, 5);
    // The reference and the v1 op take this non-negative axis, while the v2 op is given c.axis as
    // written, negative or not.
    const std::size_t axis =
        static_cast<std::size_t>(c.axis < 0 ? c.axis + static_cast<std::int64_t>(c.shape.size()) : c.axis);
    const std::vector<double> want = expected_softmax(data, c.shape, axis);
    auto input =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.shape));
    expect_close(run_softmax(ops::make_normalized_exponential_op_v2(input->output_port(0), c.axis), input,
                             data, c.shape),
                 want, "opset8 " + what);
    // A second input node gives the v1 op a graph of its own, separate from the model already
    // built around the first.
    auto input1 =
        graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(c.shape));
    expect_close(run_softmax(ops::make_normalized_exponential_op_v1(input1->output_port(0), axis), input1,
                             data, c.shape),
                 want, "opset1 " + what);
  }
}

TEST(SoftmaxKernels, MaskedRowsGiveZerosAndANaNSpoilsOnlyItsRow) {
  // Rows of 19 values (two groups of eight and a tail): an attention mask's -inf gives exactly 0;
  // a row wholly masked, or holding a NaN, is NaN throughout, as e^(x - max) is there.
  const core::static_shape shape{5, 19};
  std::vector<float> data = floats(count_of(shape), -8.0f, 8.0f, 11);
  const float minus_infinity = -std::numeric_limits<float>::infinity();
  // Columns 0 and 5 fall in the first group of eight, 16 and 18 in the tail of three, so both
  // paths meet masked values.
  for (std::size_t c : {0, 5, 16, 18}) data[c] = minus_infinity;
  for (std::size_t c = 19; c < 38; ++c) data[c] = minus_infinity;
  data[2 * 19 + 17] = std::numeric_limits<float>::quiet_NaN();
  // The other values of this row are below 8, so their terms are under e^-142, about 2e-62. The
  // smallest positive float is about 1.4e-45, hence the exact 1 expected below. Row 4 stays
  // ordinary.
  data[3 * 19 + 3] = 150.0f;  // the others' e^(x - max) fall far below the least float
  auto input =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_static_shape(shape));
  const std::vector<float> got =
      run_softmax(ops::make_normalized_exponential_op_v2(input->output_port(0), 1), input, data, shape);
  const std::vector<double> want = expected_softmax(data, shape, 1);
  expect_close(got, want, "masked softmax rows");
  // Checked again for equality, because expect_close would let a masked value be off by 1e-6.
  for (std::size_t c : {0, 5, 16, 18}) EXPECT_EQ(got[c], 0.0f) << "masked value " << c;
  EXPECT_EQ(got[3 * 19 + 3], 1.0f);
}

// Both lengths are unknown when the op and the plan are built; the 3 and 40 arrive only with the
// tensors given to the run.
TEST(SoftmaxKernels, DynamicShapesRunThroughTheHostEvaluation) {
  auto input = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[?,?]"));
  auto op = ops::make_normalized_exponential_op_v2(input->output_port(0), 1);
  std::vector<float> data = floats(3 * 40, -5.0f, 5.0f, 9);
  const core::static_shape shape{3, 40};
  expect_close(run_softmax(op, input, data, shape), expected_softmax(data, shape, 1), "dynamic softmax");
}

}  // namespace
}  // namespace inferium::compute
