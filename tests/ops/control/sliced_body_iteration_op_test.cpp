/*
 * Builds small body graphs, binds them to a looping operation through input and output
 * descriptions, and checks the iteration count, port shapes, error texts and evaluated values that
 * follow. An input description ties an outer input index to a body parameter index, and an output
 * description ties a body result index to an outer output index. The shape tests attach the body
 * and input sources, push descriptions, and then call run_validation, which writes the parameter
 * shapes and the count they read back. The evaluation tests compare against a loop written out by
 * hand, and against a substitute runner taken from the context.
 */
#include "inferium/ops/control/sliced_body_iteration_op.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/core/partial_shape.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/control/body_port_ops.hpp"
#include "inferium/ops/reference/loop_body_evaluation.hpp"
#include "inferium/ops/shape/concatenation_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using inferium::testing::error_text;
using inferium::testing::tensor_of;
// In the shape text, ? is an unknown length, ... is an unknown rank and [] is a scalar.
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

graph::output_port input_of(core::element_type type, const char* shape) {
  return graph::make_graph_input_node(type, ps(shape))->output_port(0);
}

// Body: one parameter x; result 0 is x joined with itself along its last axis, result 1 is x.
struct body_case {
  // Declared with unknown rank so that validation can write in the shape the input description
  // implies; the tests read that shape back from here.
  std::shared_ptr<graph::graph_input_node> x =
      graph::make_graph_input_node(core::element_type_f32, ps("..."));
  std::shared_ptr<graph::model> body;
  // Starts with no descriptions. Each test adds its own, which also lets a test build a wrong or
  // incomplete set.
  std::shared_ptr<sliced_body_iteration_op> op = std::make_shared<sliced_body_iteration_op>();
  // `plain`: result 0 is x as well (for scalar parameters, which cannot be joined).
  explicit body_case(const graph::output_port& input, bool plain = false) {
    graph::output_port first = x->output_port(0);
    if (!plain) {
      // Doubles the last axis, so a [2,1,4] slice gives a [2,1,8] result. The two results then
      // have different shapes, and a mix-up of result indices shows.
      first = std::make_shared<concatenation_op>(
                  graph::output_port_list{x->output_port(0), x->output_port(0)}, -1)
                  ->output_port(0);
    }
    // The order here fixes the indices used by the helpers below: result 0 is the joined value,
    // result 1 is x, and parameter 0 is x.
    body = graph::model::construct_results_parameters(
        {graph::make_result_node(first), graph::make_result_node(x->output_port(0))}, {x});
    op->set_first_body(body);
    op->set_input_sources({input});
  }
  // Binds outer input 0 to parameter 0 with a fixed stride of 1. Nothing is checked at this point;
  // a bad range, part size or axis shows up in run_validation.
  void slice(std::int64_t start, std::int64_t part, std::int64_t end, std::int64_t axis) {
    op->input_descriptions()[0].push_back(
        std::make_shared<sliced_input_description>(0, 0, start, 1, part, end, axis));
  }
  // Hands the whole of input 0 to the body in each iteration, so it contributes nothing to the
  // iteration count.
  void invariant() {
    op->input_descriptions()[0].push_back(std::make_shared<invariant_input_description>(0, 0));
  }
  // Output indices are given explicitly, so a test can choose which output a refusal has to name.
  void join(std::uint64_t result, std::uint64_t output, std::int64_t start, std::int64_t part,
            std::int64_t end, std::int64_t axis) {
    op->output_descriptions()[0].push_back(
        std::make_shared<concat_output_description>(result, output, start, 1, part, end, axis));
  }
  // The -1 selects the value of the final iteration.
  void last(std::uint64_t result, std::uint64_t output) {
    op->output_descriptions()[0].push_back(std::make_shared<body_output_description>(result, output, -1));
  }
  std::string out(std::uint64_t i) const { return core::partial_shape_to_text(op->output_partial_shape(i)); }
};

TEST(SlicedBodyIterationOp, SlicesFeedTheBodyAndOutputsJoinThem) {
  struct row {
    const char* input;
    std::int64_t start, end;
    const char* parameter;
    std::int64_t iterations;
    const char* joined;
  };
  // A slice range includes both ends and negative positions count from the end. For length 10, the
  // range -1 to 0 runs from 9 to 0, which is 10 slices, and 2 to 5 gives 5 - 2 + 1 = 4. In the
  // last row the sliced length is unknown, so the count is -1 and the joined length stays unknown,
  // while the parameter still has length 1 on that axis from the part size.
  const row rows[] = {
      {"[2,10,4]", 0, -1, "[2,1,4]", 10, "[2,10,8]"},
      {"[2,10,4]", -1, 0, "[2,1,4]", 10, "[2,10,8]"},
      {"[2,10,4]", 2, 5, "[2,1,4]", 4, "[2,4,8]"},
      {"[2,?,4]", 0, -1, "[2,1,4]", -1, "[2,?,8]"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.input);
    body_case c(input_of(core::element_type_f32, r.input));
    c.slice(r.start, 1, r.end, 1);
    // The range 0 to -1 covers the whole output whatever its length, so the length has to come
    // from the slices: 4 iterations of part size 1 give [2,4,8].
    c.join(0, 0, 0, 1, -1, 1);
    c.last(1, 1);
    c.op->run_validation();
    EXPECT_EQ(core::partial_shape_to_text(c.x->output_partial_shape(0)), r.parameter);
    EXPECT_EQ(c.op->num_iterations, r.iterations);
    EXPECT_EQ(c.out(0), r.joined);
    // Output 1 is a single iteration's value, so it keeps the parameter's shape and does not grow
    // with the count.
    EXPECT_EQ(c.out(1), r.parameter);
    EXPECT_EQ(c.op->output_element_type(0), core::element_type_f32);
  }
}

TEST(SlicedBodyIterationOp, DynamicRankInputGivesDynamicParameter) {
  // With the rank unknown, axis 1 cannot be checked against it. Validation has to accept the slice
  // and pass the unknown rank on to the parameter and the joined output.
  body_case c(input_of(core::element_type_f32, "..."));
  c.slice(0, 1, -1, 1);
  c.join(1, 0, 0, 1, -1, 0);
  c.op->run_validation();
  EXPECT_FALSE(core::partial_shape_rank_is_static(c.x->output_partial_shape(0)));
  EXPECT_FALSE(core::partial_shape_rank_is_static(c.op->output_partial_shape(0)));
}

TEST(SlicedBodyIterationOp, IterationCountFromJoinedOutputWithoutSlices) {
  body_case c(input_of(core::element_type_f32, "[3,5]"));
  c.invariant();
  // With no slice to count, the range 0 to 6 in parts of 2 gives 6 / 2 = 3 iterations. Unlike the
  // end of a slice range, the 6 here is not itself counted as a position.
  c.join(1, 0, 0, 2, 6, 0);
  c.last(1, 1);
  c.op->run_validation();
  EXPECT_EQ(c.op->num_iterations, 3);
  // The joined length follows the description, 3 parts of 2, and not the body value, whose axis 0
  // is itself 3 long.
  EXPECT_EQ(c.out(0), "[6,5]");
  EXPECT_EQ(c.out(1), "[3,5]");
}

TEST(SlicedBodyIterationOp, ScalarBodyValueJoinsAlongAxisZeroOnly) {
  body_case c(input_of(core::element_type_f32, "[]"), true);
  c.invariant();
  // A scalar has no axis to join along, so each of the 4 values counts as one element of a new
  // axis 0.
  c.join(1, 0, 0, 1, 4, 0);
  c.op->run_validation();
  EXPECT_EQ(c.out(0), "[4]");
  body_case bad(input_of(core::element_type_f32, "[]"), true);
  bad.invariant();
  bad.last(1, 0);
  // The faulty join is output 1, behind a valid output 0, so the message must carry the real
  // output index and not just the first one.
  bad.join(1, 1, 0, 1, 4, 1);
  const std::string text = error_text([&] { bad.op->run_validation(); });
  EXPECT_NE(text.find("output 1 names axis 1"), std::string::npos) << text;
}

// A part size of 0 (or below) would leave the iteration count undefined: refused, naming the node.
TEST(SlicedBodyIterationOp, PartSizeBelowOneIsRefused) {
  // Zero has no defined quotient, and a negative size would turn the count negative; both must be
  // caught before the division.
  for (std::int64_t part : {0, -2}) {
    SCOPED_TRACE(part);
    body_case sliced(input_of(core::element_type_f32, "[2,10,4]"));
    sliced.slice(0, part, -1, 1);
    sliced.last(1, 0);
    const std::string a = error_text([&] { sliced.op->run_validation(); });
    EXPECT_NE(a.find("sliced input 0 has a part size of " + std::to_string(part)), std::string::npos) << a;
    EXPECT_NE(a.find("sliced_iteration"), std::string::npos) << a;
    body_case joined(input_of(core::element_type_f32, "[3,5]"));
    // An invariant input leaves the join as the one source of the count, so its part size is
    // reached and checked.
    joined.invariant();
    joined.join(1, 0, 0, part, 6, 0);
    const std::string b = error_text([&] { joined.op->run_validation(); });
    EXPECT_NE(b.find("joined output 0 has a part size of " + std::to_string(part)), std::string::npos) << b;
  }
}

TEST(SlicedBodyIterationOp, StructureFailures) {
  // Each case below breaks one rule, and the expected text tells which check fired. Here the input
  // has no description at all.
  body_case count(input_of(core::element_type_f32, "[2]"));
  count.last(1, 0);
  EXPECT_NE(error_text([&] { count.op->run_validation(); }).find("1 inputs but 0 input descriptions"),
            std::string::npos);
  body_case parameter(input_of(core::element_type_f32, "[2]"));
  // The body has a single parameter, so index 3 is out of range.
  parameter.op->input_descriptions()[0].push_back(std::make_shared<invariant_input_description>(0, 3));
  EXPECT_NE(error_text([&] { parameter.op->run_validation(); }).find("body parameter 3"), std::string::npos);
  body_case result(input_of(core::element_type_f32, "[2]"));
  result.invariant();
  // The body has two results, so index 5 is out of range.
  result.last(5, 0);
  EXPECT_NE(error_text([&] { result.op->run_validation(); }).find("body result 5"), std::string::npos);
  body_case output(input_of(core::element_type_f32, "[2]"));
  output.invariant();
  // One output description can define output 0 only, so naming output 4 is refused.
  output.last(1, 4);
  EXPECT_NE(error_text([&] { output.op->run_validation(); }).find("names output 4"), std::string::npos);
  body_case axis(input_of(core::element_type_f32, "[2,3]"));
  // Axis 2 is one past the last axis of a rank 2 input. The test asks for an exception but not for
  // a certain text.
  axis.slice(0, 1, -1, 2);
  EXPECT_THROW(axis.op->run_validation(), std::exception);
  body_case extreme(input_of(core::element_type_f32, "[2,3]"));
  extreme.invariant();
  // The distance between the two 64-bit limits is 2^64 - 1, which a signed 64-bit count cannot
  // hold. It must be refused and not computed with overflow.
  extreme.join(1, 0, std::numeric_limits<std::int64_t>::min(), 1, std::numeric_limits<std::int64_t>::max(),
               0);
  EXPECT_NE(error_text([&] { extreme.op->run_validation(); }).find("more iterations than 64 bits"),
            std::string::npos);
}

TEST(SlicedBodyIterationOp, NestedOperationFailsTheBodyWalk) {
  body_case inner(input_of(core::element_type_f32, "[2]"));
  inner.invariant();
  inner.last(1, 0);
  // Validated alone first, so the failure expected below belongs to the outer walk and not to a
  // malformed inner operation.
  inner.op->run_validation();
  auto p = graph::make_graph_input_node(core::element_type_f32, ps("[2]"));
  // Rewires the inner operation to p, which is then listed as the outer body's parameter. Its
  // earlier source would be a graph input that the outer body does not list.
  inner.op->set_input_sources({p->output_port(0)});
  auto body =
      graph::model::construct_results_parameters({graph::make_result_node(inner.op->output_port(0))}, {p});
  auto outer = std::make_shared<sliced_body_iteration_op>();
  outer->set_first_body(body);
  outer->set_input_sources({input_of(core::element_type_f32, "[2]")});
  outer->input_descriptions()[0].push_back(std::make_shared<invariant_input_description>(0, 0));
  outer->output_descriptions()[0].push_back(std::make_shared<body_output_description>(0, 0, -1));
  const std::string text = error_text([&] { outer->run_validation(); });
  EXPECT_NE(text.find("not supported"), std::string::npos) << text;
}

TEST(SlicedBodyIterationOp, CopyRevalidatesAndVisitsItsLists) {
  body_case c(input_of(core::element_type_f32, "[2,10,4]"));
  c.slice(0, 1, -1, 1);
  c.join(0, 0, 0, 1, -1, 1);
  c.last(1, 1);
  c.op->run_validation();
  // The copy gets a sliced axis of 6 in place of 10. No run_validation call follows, so the count
  // of 6 and the [2,6,8] shape show that cloning validates by itself.
  auto copy =
      as_sliced_body_iteration_op(c.op->clone_on_inputs({input_of(core::element_type_f32, "[2,6,4]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->output_count(), 2U);
  EXPECT_EQ(copy->num_iterations, 6);
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(0)), "[2,6,8]");
  // The copy needs a body of its own: validation writes shapes into the body's parameters, so a
  // shared body would let one operation change the other.
  EXPECT_NE(copy->body(0), c.op->body(0));
  EXPECT_EQ(c.op->num_iterations, 10);
  // The cast gives null for a node of another kind, which is how callers tell the two apart.
  EXPECT_EQ(as_sliced_body_iteration_op(c.x), nullptr);
  inferium::testing::recording_attribute_visitor visitor;
  EXPECT_TRUE(c.op->visit_attributes(visitor));
  EXPECT_EQ(visitor.others, (std::vector<std::string>{"body", "input_descriptions", "output_descriptions"}));
}

// Body: x (a slice of input 0), y (invariant input 1), acc (merged input 2, next value acc + x);
// results x + y and acc + x. Compared with the same loop written out over the slices.
TEST(SlicedBodyIterationOp, EvaluationEqualsAWrittenOutLoop) {
  constexpr std::int64_t B = 2, L = 4, C = 3;
  std::vector<float> xs(B * L * C), ys(B * C), zeros(B * C, 0.0F);
  // Both formulas give multiples of 0.5 of small size, which float holds exactly. The sums are
  // exact too, so the results can be compared with plain equality.
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i) * 0.5F - 3.0F;
  for (std::size_t i = 0; i < ys.size(); ++i) ys[i] = 100.0F + static_cast<float>(i);
  struct row {
    std::int64_t start, stride, end, join_stride;
  };
  // With length 4 the slice positions are 0 1 2 3 in the first row, 3 2 1 0 in the next two, and 1
  // 2 in the last. Rows two and three differ just in the direction of the join.
  const row rows[] = {{0, 1, -1, 1}, {-1, -1, 0, 1}, {-1, -1, 0, -1}, {1, 1, 2, 1}};
  for (const row& r : rows) {
    // Packs the row into one number for the failure message, such as 0 * 100 + 10 + 1 = 11 for the
    // first row; the four rows give different numbers.
    SCOPED_TRACE(r.start * 100 + r.stride * 10 + r.join_stride);
    auto x = graph::make_graph_input_node(core::element_type_f32, ps("..."));
    auto y = graph::make_graph_input_node(core::element_type_f32, ps("..."));
    auto acc = graph::make_graph_input_node(core::element_type_f32, ps("..."));
    auto sum = make_element_wise_add_op(x->output_port(0), y->output_port(0));
    auto next = make_element_wise_add_op(acc->output_port(0), x->output_port(0));
    // The list orders set the indices in the descriptions: parameters x, y, acc are 0, 1, 2, and
    // results sum, next are 0, 1.
    auto body = graph::model::construct_results_parameters(
        {graph::make_result_node(sum->output_port(0)), graph::make_result_node(next->output_port(0))},
        {x, y, acc});
    auto op = std::make_shared<sliced_body_iteration_op>();
    op->set_first_body(body);
    op->set_input_sources({input_of(core::element_type_f32, "[2,4,3]"),
                           input_of(core::element_type_f32, "[2,1,3]"),
                           input_of(core::element_type_f32, "[2,1,3]")});
    // Each description starts with the input index and then the parameter index. The final 1 of
    // the merged one is the body result that becomes acc in the next iteration; input 2 supplies
    // its first value.
    op->input_descriptions()[0] = {
        std::make_shared<sliced_input_description>(0, 0, r.start, r.stride, 1, r.end, 1),
        std::make_shared<invariant_input_description>(1, 1),
        std::make_shared<merged_input_description>(2, 2, 1)};
    op->output_descriptions()[0] = {
        std::make_shared<concat_output_description>(0, 0, 0, r.join_stride, 1, -1, 1),
        std::make_shared<body_output_description>(1, 1, -1)};
    op->run_validation();
    // Resolves negative positions against the length, then sorts the two ends. A start of -1 and
    // an end of 0 become 3 and 0, so lo is 0 and hi is 3.
    const std::int64_t lo = std::min(r.start < 0 ? r.start + L : r.start, r.end < 0 ? r.end + L : r.end);
    const std::int64_t hi = std::max(r.start < 0 ? r.start + L : r.start, r.end < 0 ? r.end + L : r.end);
    const std::int64_t n = hi - lo + 1;
    ASSERT_EQ(op->num_iterations, n);

    // The loop written out: slice positions in iteration order, results appended in that order.
    std::vector<std::vector<float>> sums;
    // Starts from the same zeros that are passed as input 2, the first value of acc.
    std::vector<float> total(zeros);
    for (std::int64_t j = 0; j < n; ++j) {
      // A negative stride visits the same positions from the high end down.
      const std::int64_t p = r.stride > 0 ? lo + j : hi - j;
      std::vector<float> s(B * C);
      for (std::int64_t b = 0; b < B; ++b) {
        for (std::int64_t c = 0; c < C; ++c) {
          // Row-major offset into the [2,4,3] input: b = 1, p = 2, c = 0 gives (1 * 4 + 2) * 3 =
          // 18.
          const float v = xs[(b * L + p) * C + c];
          s[b * C + c] = v + ys[b * C + c];
          total[b * C + c] = total[b * C + c] + v;
        }
      }
      sums.push_back(s);
    }
    // A negative join stride puts the first iteration's result last. In the third row this undoes
    // the backward slicing, so the output lies in input order again.
    if (r.join_stride < 0) std::reverse(sums.begin(), sums.end());
    std::vector<float> joined;
    // Joining on axis 1 puts the slices next to each other within each b. Appending whole results
    // one after another would be a join on axis 0.
    for (std::int64_t b = 0; b < B; ++b) {
      for (std::int64_t j = 0; j < n; ++j) {
        for (std::int64_t c = 0; c < C; ++c) joined.push_back(sums[j][b * C + c]);
      }
    }

    // Allocated with the placeholder shape {1}; the shape checks below prove that evaluation gives
    // the outputs their real shape.
    graph::tensor_list outputs{
        core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator()),
        core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator())};
    ASSERT_TRUE(op->evaluate_on_host(outputs, {tensor_of<float>(core::element_type_f32, {2, 4, 3}, xs),
                                               tensor_of<float>(core::element_type_f32, {2, 1, 3}, ys),
                                               tensor_of<float>(core::element_type_f32, {2, 1, 3}, zeros)}));
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]),
              (core::static_shape{2, static_cast<std::uint64_t>(n), 3}));
    EXPECT_EQ(core::tensor_handle_shape(outputs[1]), (core::static_shape{2, 1, 3}));
    const auto* got = static_cast<const float*>(core::tensor_handle_data(outputs[0]));
    EXPECT_EQ(std::vector<float>(got, got + joined.size()), joined);
    const auto* last = static_cast<const float*>(core::tensor_handle_data(outputs[1]));
    EXPECT_EQ(std::vector<float>(last, last + total.size()), total);
  }
}

TEST(SlicedBodyIterationOp, EvaluationRefusesUnsupportedSlicing) {
  body_case c(input_of(core::element_type_f32, "[2,4]"), true);
  // Stride 2 with part size 1 would skip every second position. Validation accepts this, so the
  // refusal must come from evaluation.
  c.op->input_descriptions()[0].push_back(std::make_shared<sliced_input_description>(0, 0, 0, 2, 1, -1, 1));
  c.last(1, 0);
  c.op->run_validation();
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_f32, {1}, core::make_default_allocator())};
  const std::vector<float> values(8, 1.0F);
  const std::string stride = error_text([&] {
    c.op->evaluate_on_host(outputs, {tensor_of<float>(core::element_type_f32, {2, 4}, values)});
  });
  EXPECT_NE(stride.find("stride must be plus or minus the part size 1, not 2"), std::string::npos) << stride;
  // The operation has one input, so an empty input list must throw.
  EXPECT_THROW(c.op->evaluate_on_host(outputs, {}), std::exception);
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// Whatever runs a model runs the operation through its evaluation once it has a body.
TEST(SlicedBodyIterationOp, SaysItEvaluatesOnceItHasABody) {
  sliced_body_iteration_op op;
  EXPECT_FALSE(op.has_evaluate());
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1]"));
  // No input sources, descriptions or validation are set; the body alone changes the answer.
  op.set_first_body(
      graph::model::construct_results_parameters({graph::make_result_node(x->output_port(0))}, {x}));
  EXPECT_TRUE(op.has_evaluate());
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

// A runner that counts the bodies it runs and gives every result the value 7.
struct counting_runner final : body_runner {
  // Mutable because run is const, and the runner is handed over as a pointer to const.
  mutable int runs = 0;
  // Ignores the body and its inputs, so a 7 in the final output can only have passed through here.
  // The outputs must already be allocated, and the cast below requires them to be f32.
  void run(graph::model&, graph::tensor_list& outputs, const graph::tensor_list&) const override {
    ++runs;
    for (auto& out : outputs) {
      auto* p = static_cast<float*>(core::tensor_handle_data(out));
      for (std::uint64_t i = 0; i < core::tensor_handle_element_count(out); ++i) p[i] = 7.0F;
    }
  }
};

// The body evaluations of the operation go to the context's body runner, once per slice.
TEST(SlicedBodyIterationOp, BodiesRunThroughTheContextsRunner) {
  auto part = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,2]"));
  auto body =
      graph::model::construct_results_parameters({graph::make_result_node(part->output_port(0))}, {part});
  auto op = std::make_shared<sliced_body_iteration_op>();
  op->set_first_body(body);
  // These helpers take the body's parameter and result themselves, where the descriptions above
  // take indices. The trailing numbers are start, stride, part size, end and axis.
  body_set_sliced_input(*op, part,
                        testing::input_of(core::element_type_f32, core::partial_shape_from_text("[3,2]")), 0,
                        1, 1, -1, 0);
  body_get_concatenated_slices(*op, part->output_port(0), 0, 1, 1, -1, 0);
  std::vector<float> x = {1, 2, 3, 4, 5, 6};
  graph::tensor_list outputs = {
      core::tensor_handle_allocate(core::element_type_f32, {3, 2}, core::make_default_allocator())};
  auto runner = std::make_shared<counting_runner>();
  core::property_map context;
  // Stored as a pointer to the const base, not to counting_runner. The test keeps its own shared
  // pointer so it can read the count afterwards.
  context[body_runner_key] = core::make_any_value(std::shared_ptr<const body_runner>(runner));
  ASSERT_TRUE(op->evaluate_on_host_with_context(
      outputs, {core::tensor_handle_wrap_memory(core::element_type_f32, {3, 2}, x.data())}, context));
  // Axis 0 has length 3 and the part size is 1, so the body runs three times.
  EXPECT_EQ(runner->runs, 3);
  EXPECT_EQ(testing::values_of<float>(outputs[0]), (std::vector<float>(6, 7.0F)));
  // Without a runner the body's own nodes evaluate: the slices come back as they were.
  ASSERT_TRUE(op->evaluate_on_host(
      outputs, {core::tensor_handle_wrap_memory(core::element_type_f32, {3, 2}, x.data())}));
  // The outputs still held sevens from the first run, so getting x back shows that they were
  // written again.
  EXPECT_EQ(testing::values_of<float>(outputs[0]), x);
}

}  // namespace
}  // namespace inferium::ops
