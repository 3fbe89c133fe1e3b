/*
 * Covers the three versions of the k-selection node, from shape inference and argument checks to
 * evaluation on host tensors. Shape tests give the count k as a constant, as an interval through
 * bounded_k, or as an unknown input, and compare the inferred text. Evaluation tests build a node
 * with evaluator, whose k is left open, and pass the real count as a tensor through run, which
 * returns the value and index outputs. Expected results are worked by hand or computed by numpy,
 * with ties ordered by position.
 */
#include "inferium/ops/selection/k_selection_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }
using mode = k_selection_mode;
using order = result_order;

// The empty product is 1, so a scalar shape {} counts one element; any zero length makes the count
// 0.
std::uint64_t count_of(const core::static_shape& s) {
  std::uint64_t n = 1;
  for (std::uint64_t l : s) n *= l;
  return n;
}

// Fills the whole shape with k. The default shape {} gives the scalar that the node asks for,
// while {1} is used to provoke a refusal.
graph::output_port k_constant(std::int64_t k, core::element_type type = core::element_type_i64,
                              const core::static_shape& shape = {}) {
  return make_constant_node_from_int64_values(type, shape, std::vector<std::int64_t>(count_of(shape), k))
      ->output_port(0);
}

// Makes a scalar count whose exact value is unknown but whose range is: value tensor 1 carries the
// lower bound and value tensor 2 the upper one. They are set on the port's descriptor, where shape
// inference finds them when a node is built on the port.
graph::output_port bounded_k(std::int64_t lo, std::int64_t hi) {
  graph::output_port port = input_of(core::element_type_i64, ps("[]"));
  port.descriptor().set_value_tensor_1(tensor_of(core::element_type_i64, {}, std::vector<std::int64_t>{lo}));
  port.descriptor().set_value_tensor_2(tensor_of(core::element_type_i64, {}, std::vector<std::int64_t>{hi}));
  return port;
}

std::string out_text(const graph::node_base& node, std::uint64_t i) {
  return core::partial_shape_to_text(node.output_partial_shape(i));
}

TEST(KSelectionShapeTest, CountsExactIntervalOrUnknown) {
  struct row {
    const char* data;
    std::int64_t axis;
    graph::output_port k;
    const char* expected;
  };
  // A constant count replaces the axis length even when it is larger, as 12 over 10 shows; the
  // limit is enforced at evaluation instead. For a bounded count the results are the smaller of
  // the two lower ends and of the two upper ends: 4..20 with 2..6 gives 2..6, and with 10..30 it
  // stays 4..20. An axis without an upper end keeps it open, so 4.. with 2..6 gives 2.. and not
  // 2..6. An unknown count can be anything down to 0, hence ..20.
  const row rows[] = {
      {"[8,10]", -1, k_constant(3), "[8,3]"},
      {"[8,10]", 1, k_constant(12), "[8,12]"},
      {"[8,?]", 1, input_of(core::element_type_i64, ps("[]")), "[8,?]"},
      {"[8,2..20]", 1, input_of(core::element_type_i64, ps("[]")), "[8,..20]"},
      {"[8,4..20]", 1, bounded_k(2, 6), "[8,2..6]"},
      {"[8,4..20]", 1, bounded_k(10, 30), "[8,4..20]"},
      {"[8,4..]", 1, bounded_k(2, 6), "[8,2..]"},
      // A count without an upper bound keeps the data's.
      {"[8,4..20]", 1, bounded_k(3, std::numeric_limits<std::int64_t>::max()), "[8,3..20]"},
      {"...", 0, k_constant(3), "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    auto node = make_k_selection_op_v3(input_of(core::element_type_f32, ps(r.data)), r.k, r.axis,
                                       mode::largest, order::by_value, core::element_type_i64, false);
    // Values and indices share one shape, so both outputs are held to the same text.
    EXPECT_EQ(out_text(*node, 0), r.expected);
    EXPECT_EQ(out_text(*node, 1), r.expected);
    EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
    EXPECT_EQ(node->output_element_type(1), core::element_type_i64);
  }
}

TEST(KSelectionShapeTest, RejectedInputs) {
  struct row {
    const char* data;
    std::int64_t axis;
    graph::output_port k;
    core::element_type index_type;
    const char* message;
  };
  // Each row breaks one rule and leaves the other arguments valid, so the message found belongs to
  // that rule. A count of shape [1] is refused even though it holds a single element, and axis 3
  // is one past the last axis of rank 3 data.
  const row rows[] = {
      {"[]", 0, k_constant(1), core::element_type_i32, "rank 1 or more"},
      {"[4]", 0, k_constant(1, core::element_type_i64, {1}), core::element_type_i32, "scalar"},
      {"[4]", 0, k_constant(-1), core::element_type_i32, "-1"},
      {"[4]", 0, k_constant(1), core::element_type_i16, "i16"},
      {"[2,4,4]", 3, k_constant(1), core::element_type_i32, "axis"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    const std::string text = error_text([&] {
      make_k_selection_op_v2(input_of(core::element_type_f32, ps(r.data)), r.k, r.axis, mode::largest,
                             order::none, r.index_type);
    });
    EXPECT_NE(text.find(r.message), std::string::npos) << text;
  }
}

TEST(KSelectionOpTest, CountTypesByVersionAndStability) {
  auto data = [] { return input_of(core::element_type_f32, ps("[4,5]")); };
  for (core::element_type t : {core::element_type_i16, core::element_type_u8}) {
    const std::string v1 = error_text([&] {
      // Version 1 accepts fewer integral types for k than the later ones: i16 and u8 fail here and
      // pass in versions 2 and 3 with otherwise equal arguments.
      make_k_selection_op_v1(data(), k_constant(2, t), 1, mode::largest, order::none, core::element_type_i32);
    });
    EXPECT_NE(v1.find("version 1"), std::string::npos) << v1;
    EXPECT_NO_THROW(make_k_selection_op_v2(data(), k_constant(2, t), 1, mode::largest, order::none,
                                           core::element_type_i32));
    EXPECT_NO_THROW(make_k_selection_op_v3(data(), k_constant(2, t), 1, mode::largest, order::none,
                                           core::element_type_i32, false));
  }
  const std::string real = error_text([&] {
    make_k_selection_op_v2(data(), input_of(core::element_type_f32, ps("[]")), 1, mode::largest, order::none,
                           core::element_type_i32);
  });
  EXPECT_NE(real.find("integral type, not f32"), std::string::npos) << real;
  // Stability is a promise about the order of equal elements, so asking for it together with order
  // none is refused, while by_index is accepted.
  const std::string unstable = error_text([&] {
    make_k_selection_op_v3(data(), k_constant(2), 1, mode::largest, order::none, core::element_type_i32,
                           true);
  });
  EXPECT_NE(unstable.find("not none"), std::string::npos) << unstable;
  EXPECT_NO_THROW(make_k_selection_op_v3(data(), k_constant(2), 1, mode::largest, order::by_index,
                                         core::element_type_i32, true));
}

TEST(KSelectionOpTest, AxisAndCountQueries) {
  auto rank3 = make_k_selection_op_v3(input_of(core::element_type_f32, ps("[2,3,4]")), k_constant(5), -1,
                                      mode::largest, order::none, core::element_type_i32, false);
  EXPECT_EQ(rank3->normalized_axis(), 2);
  // The constant is reported as given, although the chosen axis has only 4 elements.
  EXPECT_EQ(rank3->k(), 5u);
  auto open = make_k_selection_op_v3(input_of(core::element_type_f32, ps("...")), k_constant(5), -1,
                                     mode::largest, order::none, core::element_type_i32, false);
  // A negative axis needs the rank to be resolved, and "..." leaves the rank unknown.
  EXPECT_THROW(open->normalized_axis(), graph::node_check_error);
  auto zero = make_k_selection_op_v2(input_of(core::element_type_f32, ps("[2,7]")), k_constant(0), 1,
                                     mode::largest, order::none, core::element_type_i32);
  // A constant count of 0 means the whole axis, so the query answers with its length 7.
  EXPECT_EQ(zero->k(), 7u);
  auto computed = make_k_selection_op_v2(input_of(core::element_type_f32, ps("[2,?]")),
                                         input_of(core::element_type_i32, ps("[]")), 1, mode::largest,
                                         order::none, core::element_type_i32);
  // Here 0 stands for a count that is not known while the graph is built. It cannot be confused
  // with a constant 0 in the case above, which is turned into the axis length.
  EXPECT_EQ(computed->k(), 0u);
  // A copy keeps the axis as given, not its normalized form.
  auto copy = std::static_pointer_cast<k_selection_op_base>(
      rank3->clone_on_inputs({input_of(core::element_type_i32, ps("[3,3]")), k_constant(1)}));
  EXPECT_EQ(copy->axis(), -1);
  // Axis -1 resolves anew against the rank 2 input and picks its last dimension. Had the copy
  // stored the normalized 2, it would be out of range here.
  EXPECT_EQ(out_text(*copy, 0), "[3,1]");
  // The copy is made through the base class, so the type name shows that the version survived.
  EXPECT_EQ(copy->node_type_info().name, rank3->node_type_info().name);
  EXPECT_THROW(rank3->clone_on_inputs({k_constant(1)}), core::general_error);
}

TEST(KSelectionOpTest, AttributeVisitingAndDefaults) {
  k_selection_op_v3 fresh;
  EXPECT_EQ(fresh.axis(), 0);
  EXPECT_EQ(fresh.mode(), mode::largest);
  EXPECT_EQ(fresh.order(), order::none);
  EXPECT_EQ(fresh.index_element_type(), core::element_type_i32);
  EXPECT_FALSE(fresh.stable());
  recording_attribute_visitor visitor;
  // Upper-case text is understood for the mode, and the order below is given in lower case.
  visitor.store_texts[k_selection_mode_name] = "MIN";
  visitor.store_texts[k_selection_order_name] = "value";
  fresh.visit_attributes(visitor);
  EXPECT_EQ(visitor.calls.size(), 15u);  // five attributes, three calls each
  EXPECT_EQ(fresh.mode(), mode::smallest);
  EXPECT_EQ(fresh.order(), order::by_value);
  auto v2 = make_k_selection_op_v2(input_of(core::element_type_f32, ps("[4]")), k_constant(1), 0,
                                   mode::largest, order::none, core::element_type_i32);
  recording_attribute_visitor four;
  v2->visit_attributes(four);
  // Version 2 lacks the stability flag: four attributes at three calls each.
  EXPECT_EQ(four.calls.size(), 12u);
  recording_attribute_visitor bad;
  bad.store_texts[k_selection_mode_name] = "middle";
  // A text that names no mode is refused rather than leaving the old mode in place.
  EXPECT_ANY_THROW(v2->visit_attributes(bad));
}

// Evaluates the node once on the given data and count. The outputs start as scalars and receive
// their real shape from the evaluation, so callers can check the shape too. Success goes to ok,
// which must be tested before the outputs are read; when the evaluation throws, ok keeps its
// earlier value.
template <typename T>
graph::tensor_list run(const k_selection_op_base& node, core::element_type type,
                       const core::static_shape& shape, const std::vector<T>& data, std::int64_t k,
                       core::element_type index_type, bool* ok) {
  graph::tensor_list outputs{core::tensor_handle_allocate(type, {}, core::make_default_allocator()),
                             core::tensor_handle_allocate(index_type, {}, core::make_default_allocator())};
  *ok = node.evaluate_on_host(
      outputs, {tensor_of<T>(type, shape, data), tensor_of<std::int64_t>(core::element_type_i64, {}, {k})});
  return outputs;
}

// The count is a plain input without a value, so the same node can be run with different counts.
// The result is always version 3 with the stability flag off.
std::shared_ptr<k_selection_op_v3> evaluator(core::element_type type, const char* shape, std::int64_t axis,
                                             mode m, order o,
                                             core::element_type index_type = core::element_type_i64) {
  return make_k_selection_op_v3(input_of(type, ps(shape)), input_of(core::element_type_i64, ps("[]")), axis,
                                m, o, index_type, false);
}

TEST(KSelectionEvaluationTest, HandWorkedLines) {
  const std::vector<std::int32_t> data{3, 1, 2, 5, 5, 4};
  struct row {
    mode m;
    order o;
    std::int64_t k;
    std::vector<std::int32_t> values;
    std::vector<std::int64_t> indices;
  };
  // The data forms the lines {3, 1, 2} and {5, 5, 4}. For the two largest by value, the tied fives
  // keep their positions 0 and 1. For the two smallest by index, the second line selects 4 and the
  // first 5, then lists them by position as 5, 4. A count of 0 returns full sorted lines. Taking
  // all 3 with order none leaves the lines as they were.
  const row rows[] = {
      {mode::largest, order::by_value, 2, {3, 2, 5, 5}, {0, 2, 0, 1}},
      {mode::smallest, order::by_index, 2, {1, 2, 5, 4}, {1, 2, 0, 2}},
      {mode::largest, order::by_value, 0, {3, 2, 1, 5, 5, 4}, {0, 2, 1, 0, 1, 2}},
      {mode::largest, order::none, 3, {3, 1, 2, 5, 5, 4}, {0, 1, 2, 0, 1, 2}},
  };
  for (const row& r : rows) {
    for (core::element_type index_type : {core::element_type_i32, core::element_type_i64}) {
      auto node = evaluator(core::element_type_i32, "[2,3]", -1, r.m, r.o, index_type);
      bool ok = false;
      const graph::tensor_list out =
          run<std::int32_t>(*node, core::element_type_i32, {2, 3}, data, r.k, index_type, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(values_of<std::int32_t>(out[0]), r.values);
      std::vector<std::int64_t> indices;
      // The i32 indices are widened so that both index types are held to the same expected
      // numbers.
      if (index_type == core::element_type_i32) {
        for (std::int32_t v : values_of<std::int32_t>(out[1])) indices.push_back(v);
      } else {
        indices = values_of<std::int64_t>(out[1]);
      }
      EXPECT_EQ(indices, r.indices);
    }
  }
}

TEST(KSelectionEvaluationTest, UnsignedAndSignedComparisons) {
  bool ok = false;
  auto u = evaluator(core::element_type_u32, "[3]", 0, mode::largest, order::by_value);
  // Read as signed, 4294967295 would be -1 and lose to 7.
  const graph::tensor_list uo = run<std::uint32_t>(*u, core::element_type_u32, {3}, {1, 4294967295u, 7}, 1,
                                                   core::element_type_i64, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint32_t>(uo[0]), std::vector<std::uint32_t>{4294967295u});
  auto s = evaluator(core::element_type_i32, "[3]", 0, mode::smallest, order::by_value);
  // Read as unsigned, -1 would be the largest value and the two smallest would come out as 0 and
  // 2.
  const graph::tensor_list so =
      run<std::int32_t>(*s, core::element_type_i32, {3}, {0, -1, 2}, 2, core::element_type_i64, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<std::int32_t>(so[0]), (std::vector<std::int32_t>{-1, 0}));
  EXPECT_EQ(values_of<std::int64_t>(so[1]), (std::vector<std::int64_t>{1, 0}));
}

TEST(KSelectionEvaluationTest, MatchesNumpyStableArgsort) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  // The fixed seed gives the same data on every run.
  std::mt19937 rng(7);
  struct eval_case {
    core::static_shape shape;
    std::int64_t axis;
    std::int64_t k;
    mode m;
    order o;
    std::vector<float> data;
  };
  // The cases vary the axis position (first, middle, last), the mode and the order, and include a
  // full line of 70. Data is left empty here and filled in the loop below.
  std::vector<eval_case> cases = {
      {{4, 50}, 1, 7, mode::largest, order::by_value, {}},
      {{4, 50}, 1, 7, mode::smallest, order::by_value, {}},
      {{40, 3}, 0, 33, mode::largest, order::by_index, {}},
      {{3, 5, 6}, 1, 5, mode::smallest, order::by_value, {}},
      {{2, 3, 70}, -1, 70, mode::largest, order::by_value, {}},
  };
  std::string program;
  for (eval_case& c : cases) {
    // Few distinct values, so that ties (ordered by position) are common.
    std::uniform_int_distribution<int> pick(-4, 4);
    // The nine possible values run from -2 to 2 in steps of 0.5. Halves are exact in binary, so
    // the trip through text loses nothing.
    c.data.resize(count_of(c.shape));
    for (float& v : c.data) v = static_cast<float>(pick(rng)) * 0.5f;
    const std::string a =
        "np.array(" + python_list(c.data) + ", dtype=np.float32).reshape(" + python_list(c.shape) + ")";
    // Negating the key makes an ascending stable sort deliver the largest first while ties stay in
    // position order. Reversing an ascending result would turn the ties around.
    const std::string key = c.m == mode::largest ? "-a" : "a";
    const std::string ax = std::to_string(c.axis);
    program += "a = " + a + "\n";
    // Keeps the first k positions along the axis.
    program += "i = np.argsort(" + key + ", axis=" + ax + ", kind='stable').take(range(" +
               std::to_string(c.k) + "), axis=" + ax + ")\n";
    // Sorting comes after the cut to k: it rearranges the chosen positions without changing which
    // ones were chosen. The values are then gathered through i and follow the same order.
    if (c.o == order::by_index) program += "i = np.sort(i, axis=" + ax + ")\n";
    program += "out(np.take_along_axis(a, i, axis=" + ax + "))\nout(i)\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // Each case prints two lines, values then indices, so case n is found at 2 * n and 2 * n + 1.
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const eval_case& c = cases[n];
    // Stability is requested so that the indices of equal values are defined and can be compared
    // with numpy's stable sort.
    auto node = make_k_selection_op_v3(
        input_of(core::element_type_f32, core::partial_shape_from_static_shape(c.shape)),
        input_of(core::element_type_i64, ps("[]")), c.axis, c.m, c.o, core::element_type_i32, true);
    bool ok = false;
    const graph::tensor_list out =
        run<float>(*node, core::element_type_f32, c.shape, c.data, c.k, core::element_type_i32, &ok);
    ASSERT_TRUE(ok);
    const numpy_array values = parse_numpy_line(lines[2 * n]);
    const numpy_array indices = parse_numpy_line(lines[2 * n + 1]);
    EXPECT_EQ(core::tensor_handle_shape(out[0]), values.shape);
    const std::vector<float> got = values_of<float>(out[0]);
    // Parsed numpy results are doubles; widening float is exact, so plain equality is enough.
    EXPECT_EQ(std::vector<double>(got.begin(), got.end()), values.values);
    const std::vector<std::int32_t> got_indices = values_of<std::int32_t>(out[1]);
    EXPECT_EQ(std::vector<double>(got_indices.begin(), got_indices.end()), indices.values);
  }
}

TEST(KSelectionEvaluationTest, NanLinesStayInBoundsAndOrderNanLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Every third element from 0 to 99 is NaN, which makes 34 NaNs and 66 numbers. Comparisons with
  // NaN are false, so a bare less-than is no strict weak ordering, and a standard sort given one
  // has undefined behavior.
  std::vector<float> data(100);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = i % 3 == 0 ? nan : static_cast<float>((i * 37) % 11);
  for (mode m : {mode::largest, mode::smallest}) {
    auto node = evaluator(core::element_type_f32, "[100]", 0, m, order::by_value);
    bool ok = false;
    const graph::tensor_list out =
        run<float>(*node, core::element_type_f32, {100}, data, 100, core::element_type_i64, &ok);
    ASSERT_TRUE(ok);
    const std::vector<float> values = values_of<float>(out[0]);
    const std::vector<std::int64_t> indices = values_of<std::int64_t>(out[1]);
    // Numbers first, in order; then the 34 NaNs by position.
    for (std::size_t i = 0; i + 1 < 66; ++i) {
      // Any comparison with NaN is false, so a NaN among the first 66 places fails here as well.
      EXPECT_TRUE(m == mode::largest ? values[i] >= values[i + 1] : values[i] <= values[i + 1]);
    }
    for (std::size_t i = 66; i < 100; ++i) {
      EXPECT_TRUE(std::isnan(values[i]));
      // The NaNs sat at 0, 3, 6 and so on, so place 66 holds index 0, place 67 index 3 and place
      // 99 index 99, in both modes.
      EXPECT_EQ(indices[i], static_cast<std::int64_t>(3 * (i - 66)));
    }
  }
}

TEST(KSelectionEvaluationTest, CountsBeyondTheAxisAndUnsupportedTypes) {
  auto node = evaluator(core::element_type_f32, "[2,3]", 1, mode::largest, order::by_value);
  bool ok = false;
  const std::string text = error_text([&] {
    run<float>(*node, core::element_type_f32, {2, 3}, {1, 2, 3, 4, 5, 6}, 4, core::element_type_i64, &ok);
  });
  // Shape inference lets a count exceed the axis, so evaluation is where 4 elements from lines of
  // 3 are refused, with an exception and not with a false result.
  EXPECT_NE(text.find("cannot be taken from lines of 3"), std::string::npos) << text;
  // f64 data has no kernel and no promotion.
  auto wide = evaluator(core::element_type_f64, "[3]", 0, mode::largest, order::by_value);
  // An f64 node can be built and its shapes inferred; only evaluation is unavailable, and it
  // reports false without throwing.
  EXPECT_FALSE(wide->has_evaluate());
  run<double>(*wide, core::element_type_f64, {3}, {1, 2, 3}, 1, core::element_type_i64, &ok);
  EXPECT_FALSE(ok);
  // Half-precision data runs through 32-bit floats.
  auto half = evaluator(core::element_type_f16, "[4]", 0, mode::largest, order::by_value);
  EXPECT_TRUE(half->has_evaluate());
  // Half values travel as their 16-bit patterns, and the results are compared as patterns too: 4.0
  // from position 2, then 1.5 from position 0.
  const std::vector<std::uint16_t> halves{core::f32_to_f16(1.5f), core::f32_to_f16(-2.0f),
                                          core::f32_to_f16(4.0f), core::f32_to_f16(0.25f)};
  const graph::tensor_list out =
      run<std::uint16_t>(*half, core::element_type_f16, {4}, halves, 2, core::element_type_i64, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(values_of<std::uint16_t>(out[0]),
            (std::vector<std::uint16_t>{core::f32_to_f16(4.0f), core::f32_to_f16(1.5f)}));
  EXPECT_EQ(values_of<std::int64_t>(out[1]), (std::vector<std::int64_t>{2, 0}));
  // The output count is checked.
  graph::tensor_list one{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  // Inputs and count are valid for this node, so the throw comes from the output list holding one
  // tensor where two are needed.
  EXPECT_THROW(
      node->evaluate_on_host(one, {tensor_of<float>(core::element_type_f32, {2, 3}, {1, 2, 3, 4, 5, 6}),
                                   tensor_of<std::int64_t>(core::element_type_i64, {}, {1})}),
      core::check_failure_error);
}

}  // namespace
}  // namespace inferium::ops
