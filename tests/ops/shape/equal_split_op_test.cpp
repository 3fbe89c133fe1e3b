/*
 * Checks a node that cuts a tensor into equal parts along one axis, from shape inference down to
 * the bytes it writes. Building a node already validates it, so the shape tests read output shapes
 * or error texts straight from the builder. The evaluation tests hand output and input tensors to
 * evaluate_on_host and then read back the shapes and values it left there. Whole-byte types are
 * compared with worked values and with numpy, packed types with bytes written out by hand. The
 * last test covers copies and attribute visits, where a bad part count passes the visit and is
 * refused once validate_node runs.
 */
#include "inferium/ops/shape/equal_split_op.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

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

// The empty shape makes this constant a scalar, which is the rank the axis input must have.
graph::output_port axis_constant(std::int64_t axis) {
  return make_constant_node_from_int64_values(core::element_type_i64, {}, {axis})->output_port(0);
}

TEST(EqualSplitOpTest, ShapeRuleTable) {
  struct row {
    const char* data;
    std::int64_t axis;
    std::uint64_t parts;
    const char* expected;  // every part's shape; nullptr: rejected
    const char* message;   // part of the error text when rejected
  };
  // Both bounds of an interval are divided rounding down: 3..10 over 4 parts gives 3 / 4 = 0 and
  // 10 / 4 = 2, printed as ..2. An interval whose upper bound is below the part count, such as
  // 2..3 over 4, is refused. A fixed length has to divide without remainder, so 7 over 2 fails,
  // while 0 over 5 is accepted and gives empty parts. The last row uses the first count above the
  // limit.
  const row rows[] = {
      {"[2,6]", 1, 3, "[2,2]", nullptr},
      {"[2,6]", -1, 2, "[2,3]", nullptr},
      {"[2,6]", 2, 2, nullptr, "axis"},
      {"[7,2]", 0, 2, nullptr, "multiple"},
      {"[3..10,2]", 0, 4, "[..2,2]", nullptr},
      {"[2..3,2]", 0, 4, nullptr, "cannot hold 4 parts"},
      {"[4..,2]", 0, 2, "[2..,2]", nullptr},
      // Bounds beyond 2^24 divide exactly (single precision would give 11184812..11184816).
      {"[33554435..33554447,2]", 0, 3, "[11184811..11184815,2]", nullptr},
      {"[?,6]", 0, 3, "[?,6]", nullptr},
      {"...", 0, 2, "...", nullptr},
      {"[]", 0, 1, nullptr, "scalar"},
      {"[0,3]", 0, 5, "[0,3]", nullptr},
      {"[2,6]", 1, 0, nullptr, "at least one part"},
      {"[2,6]", 1, equal_split_part_limit + 1, nullptr, "limit"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " axis " + std::to_string(r.axis) + " parts " +
                 std::to_string(r.parts));
    // Kept as a lambda because a rejected row throws inside the builder, and the call has to run
    // where the throw can be caught.
    auto make = [&] {
      return make_equal_split_op(input_of(core::element_type_f32, ps(r.data)), axis_constant(r.axis),
                                 r.parts);
    };
    if (r.expected == nullptr) {
      // A rejected row is built twice: here for its message, then again for the exception type,
      // which the text alone does not prove.
      const std::string text = error_text([&] { make(); });
      EXPECT_NE(text.find(r.message), std::string::npos) << text;
      EXPECT_THROW(make(), graph::node_check_error);
      continue;
    }
    auto node = make();
    // A wrong count ends the test here, so the loop below cannot ask for an output the node does
    // not have.
    ASSERT_EQ(node->output_count(), r.parts);
    for (std::uint64_t i = 0; i < r.parts; ++i) {
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(i)), r.expected);
      EXPECT_EQ(node->output_element_type(i), core::element_type_f32);
    }
  }
}

TEST(EqualSplitOpTest, UnknownAxisGivesDynamicPartsOfTheDataRank) {
  // The axis input has a type and a rank but no value, so the cut could fall on either dimension
  // and both become unknown. The rank survives, since a split does not change it.
  auto node = make_equal_split_op(input_of(core::element_type_f32, ps("[2,6]")),
                                  input_of(core::element_type_i32, ps("[]")), 2);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(1)), "[?,?]");
  // An axis input of dynamic rank passes the scalar check.
  auto open = make_equal_split_op(input_of(core::element_type_f32, ps("[2,6]")),
                                  input_of(core::element_type_i32, ps("...")), 2);
  EXPECT_EQ(core::partial_shape_to_text(open->output_partial_shape(0)), "[?,?]");
  // Shape [1] also holds a single element, yet it has rank one and is refused: the rule is about
  // rank, not element count.
  const std::string text = error_text([] {
    make_equal_split_op(input_of(core::element_type_f32, ps("[2,6]")),
                        input_of(core::element_type_i32, ps("[1]")), 2);
  });
  EXPECT_NE(text.find("scalar"), std::string::npos) << text;
  // The rank is valid here, which leaves the element type as the cause of the error.
  const std::string typed = error_text([] {
    make_equal_split_op(input_of(core::element_type_f32, ps("[2,6]")),
                        input_of(core::element_type_f32, ps("[]")), 2);
  });
  EXPECT_NE(typed.find("integral"), std::string::npos) << typed;
}

TEST(EqualSplitOpTest, HostEvaluationCutsEqualColumnBlocks) {
  auto node = make_equal_split_op(input_of(core::element_type_i32, ps("[2,6]")), axis_constant(1), 3);
  std::vector<std::int32_t> data(12);
  std::iota(data.begin(), data.end(), 0);
  graph::tensor_list outputs;
  // The outputs start as scalars, so evaluation itself has to give them their [2,2] shape.
  for (int i = 0; i < 3; ++i)
    outputs.push_back(
        core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator()));
  // The tensor says -1 where the node was built with axis 1. On rank 2 both name the column axis,
  // so this also covers negative axes at evaluation.
  const graph::tensor_list inputs{tensor_of<std::int32_t>(core::element_type_i32, {2, 6}, data),
                                  tensor_of<std::int64_t>(core::element_type_i64, {}, {-1})};
  ASSERT_TRUE(node->evaluate_on_host(outputs, inputs));
  // Row-major [2,6]: part i holds columns 2i and 2i + 1 of both rows.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(core::tensor_handle_shape(outputs[i]), (core::static_shape{2, 2}));
    // A row is 6 values long, so the second row's values lie 6 above the first row's. Part 1 is
    // therefore 2, 3, 8, 9.
    EXPECT_EQ(values_of<std::int32_t>(outputs[i]),
              (std::vector<std::int32_t>{2 * i, 2 * i + 1, 6 + 2 * i, 7 + 2 * i}));
  }
  // Two outputs for three parts: the list has to match the part count.
  graph::tensor_list two(2);
  EXPECT_THROW(node->evaluate_on_host(two, inputs), core::check_failure_error);
  // A float axis tensor is refused without writing.
  const graph::tensor_list float_axis{inputs[0], tensor_of<float>(core::element_type_f32, {}, {1.0f})};
  EXPECT_FALSE(node->evaluate_on_host(outputs, float_axis));
  // Output tensors of another element type would be written with the wrong width.
  graph::tensor_list narrow;
  for (int i = 0; i < 3; ++i)
    narrow.push_back(core::tensor_handle_allocate(core::element_type_i8, {}, core::make_default_allocator()));
  EXPECT_THROW(node->evaluate_on_host(narrow, inputs), core::check_failure_error);
  // A part count changed past validation is refused, not divided by.
  node->set_part_count(0);
  // An empty list agrees with the new count of zero, so a check of the list size would find
  // nothing wrong and the count itself must be caught. The exception type also differs from the
  // one for a wrong number of outputs.
  graph::tensor_list none;
  EXPECT_THROW(node->evaluate_on_host(none, inputs), graph::node_check_error);
}

TEST(EqualSplitOpTest, HostEvaluationCutsPackedElements) {
  // Bytes written out by hand in each type's layout: u1 keeps its first element in the top bit,
  // u2 its first in the top two bits, the 4-bit types their first in the low nibble.
  struct packed_case {
    core::element_type type;
    core::static_shape data;
    std::int64_t axis;
    std::uint64_t parts;
    std::vector<std::uint8_t> bytes;
    std::vector<std::vector<std::uint8_t>> expected;
  };
  // A part need not start on a byte boundary. In the i4 case the second row begins at element 3,
  // the high nibble of byte 1, so its nibbles 4, B, 6 have to be repacked, low nibble first, as B4
  // 06. The high nibble left over in the last byte must be zero. The splits along axis 1 gather
  // pieces from two rows into one byte, as D0 does with 11 and 01.
  const std::vector<packed_case> cases = {
      // u1 [16] = 1011 0010 0110 1101 into 2: each part one byte.
      {core::element_type_u1, {16}, 0, 2, {0xB2, 0x6D}, {{0xB2}, {0x6D}}},
      // u1 [2, 4] = rows 1100 and 0101 split along axis 1: parts 11 / 01 and 00 / 01.
      {core::element_type_u1, {2, 4}, 1, 2, {0xC5}, {{0xD0}, {0x10}}},
      // u1 [3] into 3: one bit each, the rest of the byte zero.
      {core::element_type_u1, {3}, 0, 3, {0xA0}, {{0x80}, {0x00}, {0x80}}},
      // u4 [6] = 1 2 3 4 5 6 into 3: (1 2), (3 4), (5 6).
      {core::element_type_u4, {6}, 0, 3, {0x21, 0x43, 0x65}, {{0x21}, {0x43}, {0x65}}},
      // i4 [2, 3] = rows (-1 2 -3) and (4 -5 6) along axis 0: one row of three nibbles each.
      {core::element_type_i4, {2, 3}, 0, 2, {0x2F, 0x4D, 0x6B}, {{0x2F, 0x0D}, {0xB4, 0x06}}},
      // u4 [2, 2] = rows (7 8) and (9 10) along axis 1: columns (7 9) and (8 10).
      {core::element_type_u4, {2, 2}, 1, 2, {0x87, 0xA9}, {{0x97}, {0xA8}}},
      // u2 [4] = 3 0 2 1 into 2: (3 0) in the top bits, (2 1).
      {core::element_type_u2, {4}, 0, 2, {0xC9}, {{0xC0}, {0x90}}},
  };
  for (const packed_case& c : cases) {
    SCOPED_TRACE(core::element_type_name(c.type) + " " + ::testing::PrintToString(c.data));
    auto node = make_equal_split_op(input_of(c.type, core::partial_shape_from_static_shape(c.data)),
                                    axis_constant(c.axis), c.parts);
    // Packed types must be reported as supported before evaluation is tried.
    ASSERT_TRUE(node->has_evaluate());
    graph::tensor_list outputs;
    // Eight elements are at least as many as any part in the table holds. The output must come
    // back with the part's own size: a u4 part of two elements takes one byte, not the four
    // allocated here.
    for (std::uint64_t i = 0; i < c.parts; ++i) {
      // Filled with ones so that a bit the split forgets to clear shows.
      outputs.push_back(core::tensor_handle_allocate(c.type, {8}, core::make_default_allocator()));
      std::memset(core::tensor_handle_data(outputs.back()), 0xFF,
                  core::tensor_handle_byte_size(outputs.back()));
    }
    const core::tensor_handle data =
        core::tensor_handle_allocate(c.type, c.data, core::make_default_allocator());
    // A table row with the wrong number of bytes ends the test here, before the copy below could
    // run past a buffer.
    ASSERT_EQ(core::tensor_handle_byte_size(data), c.bytes.size());
    std::memcpy(core::tensor_handle_data(data), c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(node->evaluate_on_host(
        outputs, {data, tensor_of<std::int64_t>(core::element_type_i64, {}, {c.axis})}));
    for (std::uint64_t i = 0; i < c.parts; ++i) {
      SCOPED_TRACE(i);
      const auto* out = static_cast<const std::uint8_t*>(core::tensor_handle_data(outputs[i]));
      // Comparing whole bytes covers the padding bits and the byte count as well as the elements.
      EXPECT_EQ(std::vector<std::uint8_t>(out, out + core::tensor_handle_byte_size(outputs[i])),
                c.expected[i]);
    }
  }
}

TEST(EqualSplitOpTest, HostEvaluationMatchesNumpySplit) {
  if (!numpy_available()) GTEST_SKIP() << "numpy is not available";
  struct eval_case {
    core::static_shape data;
    std::int64_t axis;
    std::uint64_t parts;
  };
  // The largest case has 3 * 4 * 6 = 72 elements, so the values 0 to 71 fit in u8. Splitting
  // [2,0,3] along axis 1 gives parts without elements that must still have the shape [2,0,3].
  const eval_case cases[] = {
      {{2, 6}, 1, 3}, {{4, 3, 2}, 0, 4}, {{3, 4, 6}, -1, 2}, {{2, 0, 3}, 1, 2}, {{5}, 0, 1}};
  std::string program;
  for (const eval_case& c : cases) {
    std::uint64_t count = 1;
    for (std::uint64_t l : c.data) count *= l;
    // arange counts up in row-major order, just as iota fills the node's input below, so both
    // sides split the same data.
    program += "for p in np.split(np.arange(" + std::to_string(count) + ").reshape(" + python_list(c.data) +
               "), " + std::to_string(c.parts) + ", axis=" + std::to_string(c.axis) + "): out(p)\n";
  }
  const std::vector<std::string> lines = run_numpy_program(program);
  // Runs on across the cases, because numpy prints one sequence of 3 + 4 + 2 + 2 + 1 = 12 parts.
  // The second loop must therefore visit cases and parts in the order in which the program was
  // written.
  std::size_t line = 0;
  for (const eval_case& c : cases) {
    auto node =
        make_equal_split_op(input_of(core::element_type_u8, core::partial_shape_from_static_shape(c.data)),
                            axis_constant(c.axis), c.parts);
    std::uint64_t count = 1;
    for (std::uint64_t l : c.data) count *= l;
    std::vector<std::uint8_t> data(count);
    std::iota(data.begin(), data.end(), 0);
    graph::tensor_list outputs;
    for (std::uint64_t i = 0; i < c.parts; ++i) {
      outputs.push_back(
          core::tensor_handle_allocate(core::element_type_u8, {}, core::make_default_allocator()));
    }
    ASSERT_TRUE(
        node->evaluate_on_host(outputs, {tensor_of<std::uint8_t>(core::element_type_u8, c.data, data),
                                         tensor_of<std::int64_t>(core::element_type_i64, {}, {c.axis})}));
    for (const core::tensor_handle& out : outputs) {
      ASSERT_LT(line, lines.size());
      const numpy_array expected = parse_numpy_line(lines[line++]);
      EXPECT_EQ(core::tensor_handle_shape(out), expected.shape);
      const std::vector<std::uint8_t> got = values_of<std::uint8_t>(out);
      // Widened to double because the parsed numpy values are doubles.
      EXPECT_EQ(std::vector<double>(got.begin(), got.end()), expected.values);
    }
  }
  // Lines left over would mean that numpy made more parts than were compared.
  EXPECT_EQ(line, lines.size());
}

TEST(EqualSplitOpTest, CopyAndAttributeVisiting) {
  auto node = make_equal_split_op(input_of(core::element_type_f32, ps("[4,6]")), axis_constant(0), 2);
  // Type and shape of the copy come from the new inputs, the part count from the original node: 8
  // rows in 2 parts give 4.
  auto copy = std::static_pointer_cast<equal_split_op>(
      node->clone_on_inputs({input_of(core::element_type_f16, ps("[8,1]")), axis_constant(0)}));
  EXPECT_EQ(copy->part_count(), 2u);
  EXPECT_EQ(copy->output_count(), 2u);
  EXPECT_EQ(core::partial_shape_to_text(copy->output_partial_shape(1)), "[4,1]");
  EXPECT_EQ(copy->output_element_type(0), core::element_type_f16);
  EXPECT_THROW(node->clone_on_inputs({axis_constant(0)}), core::general_error);
  recording_attribute_visitor visitor;
  // The visitor records the value it is shown and then replaces it with the stored one, so 2 is
  // recorded while the node ends up with 3.
  visitor.store_ints[equal_split_parts_name] = 3;
  node->visit_attributes(visitor);
  EXPECT_EQ(visitor.calls, (std::vector<std::string>{std::string("begin ") + equal_split_parts_name,
                                                     std::string("int64 ") + equal_split_parts_name,
                                                     std::string("end ") + equal_split_parts_name}));
  EXPECT_EQ(visitor.ints[equal_split_parts_name], 2);
  // The node's 4 rows do not divide by 3, yet the visit accepts the count, as it does not check it
  // against the data.
  EXPECT_EQ(node->part_count(), 3u);
  // A negative count read back is refused by validation rather than wrapped into a huge one.
  visitor.store_ints[equal_split_parts_name] = -1;
  node->visit_attributes(visitor);
  EXPECT_THROW(node->validate_node(), graph::node_check_error);
}

}  // namespace
}  // namespace inferium::ops
