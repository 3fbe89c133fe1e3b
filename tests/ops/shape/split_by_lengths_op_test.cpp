/*
 * Checks the operation that cuts a tensor along one axis into pieces of listed lengths, both in
 * shape inference and in host evaluation. The shape tests feed it constants, whose values the
 * shape rule can read, or plain inputs, of which only the element type and shape are known. The
 * numpy test joins its cases into one Python program, runs it once, and reads the result lines
 * back in the order of the cases and their pieces. The last test separates the inputs that
 * evaluation declines by returning false from those that make it throw.
 */
#include "inferium/ops/shape/split_by_lengths_op.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// An empty shape with one value gives a scalar, the usual form of the axis here; a shape of {n}
// gives a list of n lengths.
graph::output_port i64_constant(const core::static_shape& shape, const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, shape, values)->output_port(0);
}

TEST(SplitByLengthsOpTest, ShapeRuleTable) {
  struct row {
    const char* data;
    std::int64_t axis;
    std::vector<std::int64_t> lengths;
    std::vector<const char*> expected;  // empty: rejected
    // A fragment looked for in the error text. It is null only in rows with expected shapes, where
    // it is not read.
    const char* message;
  };
  // A length of -1 takes what the others leave: in the first row 6 - 1 - 2 = 3. On an axis of
  // unknown length that piece stays unknown. The remainder may be 0, as in the last row, but not
  // negative.
  const row rows[] = {
      {"[6,4]", 0, {1, -1, 2}, {"[1,4]", "[3,4]", "[2,4]"}, nullptr},
      {"[6,4]", -1, {4}, {"[6,4]"}, nullptr},
      {"[6,?]", 1, {2, -1}, {"[6,2]", "[6,?]"}, nullptr},
      {"[6,4]", 0, {2, 2}, {}, "add up to 4"},
      {"[6,4]", 0, {-1, -1}, {}, "at 0 and 1"},
      {"[6,4]", 0, {3, -2}, {}, "not -2"},
      // The fixed lengths already exceed the axis: the -1 entry would become negative.
      {"[6,4]", 0, {5, 3, -1}, {}, "leaves nothing"},
      {"[6,4]", 2, {6}, {}, "axis"},
      {"[0,4]", 0, {0, -1}, {"[0,4]", "[0,4]"}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.data);
    // A lambda, because rejected rows build the node twice: once for the message and once for the
    // exception type.
    auto make = [&] {
      return make_split_by_lengths_op(input_of(core::element_type_f32, ps(r.data)),
                                      i64_constant({}, {r.axis}),
                                      i64_constant({r.lengths.size()}, r.lengths));
    };
    if (r.expected.empty()) {
      const std::string text = error_text([&] { make(); });
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
      EXPECT_THROW(make(), graph::node_check_error);
      continue;
    }
    auto node = make();
    // An ASSERT, since the loop below indexes the outputs by the expected list and must not run
    // past them.
    ASSERT_EQ(node->output_count(), r.expected.size());
    for (std::size_t j = 0; j < r.expected.size(); ++j) {
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(j)), r.expected[j]);
      EXPECT_EQ(node->output_element_type(j), core::element_type_f32);
    }
  }
}

TEST(SplitByLengthsOpTest, UnknownValuesAndBadShapes) {
  // The lengths have a static shape but no values, so the node knows that there are three pieces
  // but not how long each is on axis 1.
  auto unknown_lengths =
      make_split_by_lengths_op(input_of(core::element_type_f32, ps("[6,4]")), i64_constant({1}, {1}),
                               input_of(core::element_type_i64, ps("[3]")));
  ASSERT_EQ(unknown_lengths->output_count(), 3u);
  EXPECT_EQ(core::partial_shape_to_text(unknown_lengths->output_partial_shape(2)), "[6,?]");
  // With the axis unknown, either dimension could be the one that is cut, so both become unknown,
  // although lengths 3 and 3 add up only to the 6 of axis 0.
  auto unknown_axis =
      make_split_by_lengths_op(input_of(core::element_type_f32, ps("[6,4]")),
                               input_of(core::element_type_i64, ps("[]")), i64_constant({2}, {3, 3}));
  EXPECT_EQ(core::partial_shape_to_text(unknown_axis->output_partial_shape(1)), "[?,?]");
  // The axis may be a scalar or a list of one element, as in the first node of this test; two
  // elements are refused.
  const std::string two_axes = error_text([] {
    make_split_by_lengths_op(input_of(core::element_type_f32, ps("[6,4]")), i64_constant({2}, {0, 1}),
                             i64_constant({1}, {6}));
  });
  EXPECT_NE(two_axes.find("one-element list"), std::string::npos) << two_axes;
  const std::string matrix = error_text([] {
    make_split_by_lengths_op(input_of(core::element_type_f32, ps("[6,4]")), i64_constant({}, {0}),
                             input_of(core::element_type_i64, ps("[2,2]")));
  });
  EXPECT_NE(matrix.find("rank 2"), std::string::npos) << matrix;
  // A lengths input of dynamic shape sets no output type.
  auto open = make_split_by_lengths_op(input_of(core::element_type_f32, ps("[6,4]")), i64_constant({}, {0}),
                                       input_of(core::element_type_i64, ps("[?]")));
  // The entry count of the lengths sets the number of outputs; with that count unknown the node
  // has a single output.
  EXPECT_EQ(open->output_count(), 1u);
  EXPECT_EQ(open->output_element_type(0), core::element_type_dynamic);
}

TEST(SplitByLengthsOpTest, HostEvaluationMatchesNumpySplit) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct eval_case {
    core::static_shape data;
    std::int64_t axis;
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> cuts;  // numpy's split indices: the running sums
  };
  // numpy takes cut positions, not lengths, and its last piece runs to the end, so the final sum
  // is left out: lengths 1, 3, 2 give the cuts 1 and 4. A repeated cut, as in {2, 2}, gives an
  // empty piece.
  const eval_case cases[] = {
      {{6, 4}, 0, {1, -1, 2}, {1, 4}},
      {{6, 4}, 0, {0, 6}, {0}},
      {{2, 3, 5}, -1, {2, 0, 3}, {2, 2}},
      {{2, 3, 5}, 1, {-1, 1}, {2}},
  };
  std::string program;
  for (const eval_case& c : cases) {
    const std::uint64_t count =
        std::accumulate(c.data.begin(), c.data.end(), std::uint64_t{1}, std::multiplies<>());
    // Each piece goes to out separately, so a case with n lengths adds n result lines, in piece
    // order.
    program += "for p in np.split(np.arange(" + std::to_string(count) + ").reshape(" + python_list(c.data) +
               "), " + python_list(c.cuts) + ", axis=" + std::to_string(c.axis) + "): out(p)\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // Runs on across all cases and is not reset, because the whole program shares one list of lines.
  std::size_t line = 0;
  for (const eval_case& c : cases) {
    // No input carries values here, so the axis and lengths can come only from the tensors given
    // to the evaluation. The axis is 32-bit while the lengths are 64-bit.
    auto node = make_split_by_lengths_op(
        input_of(core::element_type_i16, core::partial_shape_from_static_shape(c.data)),
        input_of(core::element_type_i32, ps("[]")), input_of(core::element_type_i64, ps("[?]")));
    std::vector<std::int16_t> data(
        std::accumulate(c.data.begin(), c.data.end(), std::uint64_t{1}, std::multiplies<>()));
    // Matches np.arange: each element holds its flat index. The largest case has 30 elements, well
    // within 16 bits.
    std::iota(data.begin(), data.end(), 0);
    graph::tensor_list outputs;
    for (std::size_t j = 0; j < c.lengths.size(); ++j) {
      // The outputs start out as scalars; evaluation has to give them the shape of their piece,
      // which is compared below.
      outputs.push_back(
          core::tensor_handle_allocate(core::element_type_i16, {}, core::make_default_allocator()));
    }
    const graph::tensor_list inputs{
        tensor_of<std::int16_t>(core::element_type_i16, c.data, data),
        tensor_of<std::int32_t>(core::element_type_i32, {}, {static_cast<std::int32_t>(c.axis)}),
        tensor_of<std::int64_t>(core::element_type_i64, {c.lengths.size()}, c.lengths)};
    ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
    for (const core::tensor_handle& out : outputs) {
      ASSERT_LT(line, lines.size());
      const numpy_array expected = parse_numpy_line(lines[line++]);
      EXPECT_EQ(core::tensor_handle_shape(out), expected.shape);
      const std::vector<std::int16_t> got = values_of<std::int16_t>(out);
      // The parsed numpy values are compared as doubles, which hold every 16-bit integer exactly.
      EXPECT_EQ(std::vector<double>(got.begin(), got.end()), expected.values);
    }
  }
  // A line left over would mean that numpy produced more pieces than the node.
  EXPECT_EQ(line, lines.size());
}

TEST(SplitByLengthsOpTest, HostEvaluationRefusals) {
  auto node = make_split_by_lengths_op(input_of(core::element_type_u4, ps("[4]")), i64_constant({}, {0}),
                                       i64_constant({2}, {2, 2}));
  EXPECT_FALSE(node->has_evaluate());
  graph::tensor_list two{
      core::tensor_handle_allocate(core::element_type_u4, {}, core::make_default_allocator()),
      core::tensor_handle_allocate(core::element_type_u4, {}, core::make_default_allocator())};
  // Packed 4-bit data is not cut by whole bytes.
  EXPECT_FALSE(node->evaluate_on_host(
      two, {core::tensor_handle_allocate(core::element_type_u4, {4}, core::make_default_allocator()),
            tensor_of<std::int64_t>(core::element_type_i64, {}, {0}),
            tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 2})}));
  // Float lengths are refused without a write; a wrong output count raises.
  const graph::tensor_list data{tensor_of<float>(core::element_type_f32, {4}, {1, 2, 3, 4}),
                                tensor_of<std::int64_t>(core::element_type_i64, {}, {0}),
                                tensor_of<float>(core::element_type_f32, {2}, {2, 2})};
  EXPECT_FALSE(node->evaluate_on_host(two, data));
  graph::tensor_list one{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  // Two lengths need two outputs and only one is passed.
  EXPECT_THROW(node->evaluate_on_host(
                   one, {data[0], data[1], tensor_of<std::int64_t>(core::element_type_i64, {2}, {2, 2})}),
               core::check_failure_error);
  // Lengths that overrun the data tensor fail the shape rule before any copy.
  graph::tensor_list pair{
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator()),
      core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  // 3 + 3 = 6 is more than the 4 elements of the data.
  EXPECT_THROW(node->evaluate_on_host(
                   pair, {data[0], data[1], tensor_of<std::int64_t>(core::element_type_i64, {2}, {3, 3})}),
               graph::node_check_error);
  // The copy derives its outputs from the new inputs alone: lengths 1 and 1 on axis 1 of [4,2]
  // give [4,1] twice, whatever the original's data shape was.
  auto copy = node->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[4,2]")), i64_constant({}, {1}), i64_constant({2}, {1, 1})});
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(1)), "[4,1]");
  // The operation takes three inputs, so a single one is refused.
  EXPECT_THROW(node->clone_on_inputs({i64_constant({}, {1})}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
