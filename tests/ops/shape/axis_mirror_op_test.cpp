/*
 * Checks the node that reverses data along chosen axes, where the choice is a list of axis numbers
 * or a boolean mask with one entry per axis. Construction refuses what the known shapes, types and
 * constants already rule out; evaluation repeats the axis checks on real tensors. Evaluation has
 * two ways to decline: it throws for bad values or input counts and returns false for element
 * types it does not handle. The mirror() helper builds its node on fully dynamic inputs, so errors
 * seen through it come from evaluation. A final test compares random cases with numpy.
 */
#include "inferium/ops/shape/axis_mirror_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/recording_attribute_visitor.hpp"
#include "tests/support/typed_value_tensors.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_doubles;
using testing::tensor_from_doubles;
using M = axis_mirror_mode;

// In this notation "?" is an unknown length and "..." an unknown rank.
core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }

// Evaluates one mirror operation and returns the result as doubles. Both inputs are declared with
// unknown shapes, so construction has nothing to refuse and the axis checks run during evaluation.
// The selection is passed as a rank-one tensor of its own length, which may be 0. `ok`, when
// given, receives what the evaluation returned.
std::vector<double> mirror(core::element_type type, const core::static_shape& shape,
                           const std::vector<double>& values, M mode, core::element_type selection_type,
                           const std::vector<double>& selection, bool* ok = nullptr) {
  const auto node = make_axis_mirror_op(input_of(type, core::partial_shape_make_dynamic()),
                                        input_of(selection_type, core::partial_shape_make_dynamic()), mode);
  // The output starts with rank zero, so evaluation itself has to give it the data's shape; the
  // check below relies on that.
  graph::tensor_list outputs{core::tensor_handle_allocate(type, {}, core::make_default_allocator())};
  const bool result =
      node->evaluate_on_host(outputs, {tensor_from_doubles(type, shape, values),
                                       tensor_from_doubles(selection_type, {selection.size()}, selection)});
  if (ok != nullptr) *ok = result;
  if (result) {
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), shape);
  }
  return tensor_doubles(outputs[0]);
}

// Read as shape [2,3], the rows are 1 2 3 and 4 5 6.
const std::vector<double> grid = {1, 2, 3, 4, 5, 6};

TEST(AxisMirror, IndexListAndMaskExamples) {
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  // Axis 1 reverses inside each row. Naming both axes, as in the next check, reverses the whole
  // element order.
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::index_list, i64, {1}), (std::vector<double>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::index_list, i64, {0, 1}), (std::vector<double>{6, 5, 4, 3, 2, 1}));
  // A negative axis counts from the end: -1 + 2 = 1, hence the same result as axis 1.
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::index_list, core::element_type_i8, {-1}),
            (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // A repeated axis counts once. Reversing twice would have given the input back.
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::index_list, core::element_type_u16, {1, 1}),
            (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // An empty list selects no axis and leaves the data as it was; it does not mean all axes.
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::index_list, i64, {}), grid);
  // Mask entry 0 is true, so axis 0 is reversed and the two rows change places.
  EXPECT_EQ(mirror(core::element_type_i16, {2, 3}, grid, M::axis_mask, core::element_type_boolean, {1, 0}),
            (std::vector<double>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(mirror(core::element_type_u8, {2, 3}, grid, M::axis_mask, core::element_type_boolean, {0, 0}),
            grid);
  // Shape [2,0] has no elements. The evaluation must still succeed with that shape, which mirror()
  // checks on its way out.
  EXPECT_TRUE(mirror(f32, {2, 0}, {}, M::index_list, i64, {1}).empty());
}

// Bad axis values throw, while unsupported element types make evaluation return false. Callers
// have to handle both.
TEST(AxisMirror, EvaluationRefusals) {
  const auto f32 = core::element_type_f32;
  // An axis outside the rank, and a mask entry beyond the data's rank.
  EXPECT_THROW(mirror(f32, {2, 3}, grid, M::index_list, core::element_type_i64, {2}),
               graph::node_check_error);
  // For rank 2 the accepted axes run from -2 to 1; -3 + 2 = -1 is still below zero.
  EXPECT_THROW(mirror(f32, {2, 3}, grid, M::index_list, core::element_type_i64, {-3}),
               graph::node_check_error);
  // A scalar has no axes, so even axis 0 is out of range. The empty list in the next check is the
  // selection that works for it.
  EXPECT_THROW(mirror(f32, {}, {7}, M::index_list, core::element_type_i64, {0}), graph::node_check_error);
  EXPECT_EQ(mirror(f32, {}, {7}, M::index_list, core::element_type_i64, {}), (std::vector<double>{7}));
  // Entry 2 is true but the data has axes 0 and 1 alone. The text is matched to tell this refusal
  // from the other axis errors.
  EXPECT_NE(testing::error_text([&] {
              mirror(f32, {2, 3}, grid, M::axis_mask, core::element_type_boolean, {0, 0, 1});
            }).find("beyond the data's rank"),
            std::string::npos);
  // A mask of false entries past the rank selects nothing.
  EXPECT_EQ(mirror(f32, {2, 3}, grid, M::axis_mask, core::element_type_boolean, {0, 1, 0}),
            (std::vector<double>{3, 2, 1, 6, 5, 4}));
  // Packed and text data are not moved as bytes; the packed index types are not read.
  const auto node = make_axis_mirror_op(input_of(core::element_type_u4, ps("...")),
                                        input_of(core::element_type_i64, ps("[1]")), M::index_list);
  EXPECT_FALSE(node->has_evaluate());
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_u4, {}, core::make_default_allocator())};
  // Evaluation agrees with has_evaluate(): for a type it does not support it returns false instead
  // of throwing.
  EXPECT_FALSE(node->evaluate_on_host(
      outputs, {core::tensor_handle_allocate(core::element_type_u4, {4}, core::make_default_allocator()),
                tensor_from_doubles(core::element_type_i64, {1}, {0})}));
  const auto text = make_axis_mirror_op(input_of(core::element_type_string, ps("[2]")),
                                        input_of(core::element_type_i64, ps("[1]")), M::index_list);
  EXPECT_FALSE(text->has_evaluate());
  // The data type f32 is supported here, so the i4 axes alone are what rules evaluation out.
  const auto packed_axes = make_axis_mirror_op(input_of(core::element_type_f32, ps("[2]")),
                                               input_of(core::element_type_i4, ps("[1]")), M::index_list);
  EXPECT_FALSE(packed_axes->has_evaluate());
  graph::tensor_list f32_out{core::tensor_handle_allocate(f32, {}, core::make_default_allocator())};
  EXPECT_FALSE(packed_axes->evaluate_on_host(
      f32_out, {tensor_from_doubles(f32, {2}, {1, 2}),
                core::tensor_handle_allocate(core::element_type_i4, {1}, core::make_default_allocator())}));
  // The input count is checked ahead of the type support: with the right count this node returns
  // false, with none it throws.
  EXPECT_THROW(packed_axes->evaluate_on_host(f32_out, {}), core::check_failure_error);
  const auto mask = make_axis_mirror_op(input_of(f32, ps("[2]")),
                                        input_of(core::element_type_boolean, ps("[1]")), M::axis_mask);
  EXPECT_TRUE(mask->has_evaluate());
}

// These refusals happen at construction, from whatever the inputs reveal there: types, ranks,
// lengths and constant values.
TEST(AxisMirror, ValidationRules) {
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  // A constant, so that the node can read the axis values while it is being built.
  auto axes = [&](const std::vector<std::int64_t>& v) {
    return graph::make_constant_node_from_values(i64, {v.size()}, v)->output_port(0);
  };
  EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")), axes({2}), M::index_list),
               graph::node_check_error);
  EXPECT_NO_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")), axes({-1}), M::index_list));
  // With the data's rank unknown there is no bound to hold axis 7 against, so it is accepted at
  // this stage.
  EXPECT_NO_THROW(make_axis_mirror_op(input_of(f32, ps("...")), axes({7}), M::index_list));
  // The mask's values are unknown, but its length of 3 already exceeds rank 2 and is refused.
  // Evaluation is more lenient: there a longer mask passes as long as the extra entries are false.
  const graph::output_port mask3 = input_of(core::element_type_boolean, ps("[3]"));
  EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")), mask3, M::axis_mask), graph::node_check_error);
  EXPECT_NO_THROW(make_axis_mirror_op(input_of(f32, ps("...")), mask3, M::axis_mask));
  // In both modes the selection must have rank one, so [1,1] fails although it holds a single
  // element.
  for (M mode : {M::index_list, M::axis_mask}) {
    const core::element_type t = mode == M::axis_mask ? core::element_type_boolean : i64;
    EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")), input_of(t, ps("[1,1]")), mode),
                 graph::node_check_error);
  }
  // The mask mode takes boolean and nothing looser: i8 fails, and so does a type that is still
  // dynamic. The index mode in turn refuses boolean.
  EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")), input_of(core::element_type_i8, ps("[2]")),
                                   M::axis_mask),
               graph::node_check_error);
  EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")),
                                   input_of(core::element_type_dynamic, ps("[2]")), M::axis_mask),
               graph::node_check_error);
  EXPECT_THROW(make_axis_mirror_op(input_of(f32, ps("[2,3]")),
                                   input_of(core::element_type_boolean, ps("[2]")), M::index_list),
               graph::node_check_error);
  const auto node =
      make_axis_mirror_op(input_of(core::element_type_i32, ps("[?,3]")), axes({0}), M::index_list);
  // The output takes the data's type and shape unchanged, unknown lengths included, since
  // mirroring moves elements without adding or dropping them.
  EXPECT_EQ(node->output_element_type(0), core::element_type_i32);
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[?,3]");
}

TEST(AxisMirror, ModeNamesAttributesAndCopies) {
  // Parsing ignores letter case: "MASK" and "Index" both match.
  EXPECT_EQ(axis_mirror_mode_from_text("MASK"), M::axis_mask);
  EXPECT_EQ(axis_mirror_mode_from_text("Index"), M::index_list);
  EXPECT_EQ(axis_mirror_mode_to_text(M::index_list).size(), 5u);
  EXPECT_EQ(axis_mirror_mode_to_text(M::axis_mask).size(), 4u);
  EXPECT_EQ(axis_mirror_mode_names().type_name().size(), 21u);
  // The error must quote the text it could not match.
  EXPECT_NE(testing::error_text([] { axis_mirror_mode_from_text("flip"); }).find("flip"), std::string::npos);
  // 7 is neither enumerator; the conversion has to refuse it instead of returning some text.
  EXPECT_THROW(axis_mirror_mode_to_text(static_cast<M>(7)), core::check_failure_error);
  const auto node = make_axis_mirror_op(input_of(core::element_type_f32, ps("[2,3]")),
                                        input_of(core::element_type_boolean, ps("[2]")), M::axis_mask);
  testing::recording_attribute_visitor visitor;
  node->visit_attributes(visitor);
  EXPECT_EQ(visitor.texts["mode"], "mask");
  // The copy gets new shapes but keeps the mode. The second input must stay boolean, because the
  // copied mask mode is validated against it.
  const auto copy = std::dynamic_pointer_cast<axis_mirror_op>(node->clone_on_inputs(
      {input_of(core::element_type_f32, ps("[4]")), input_of(core::element_type_boolean, ps("[1]"))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mode(), M::axis_mask);
  EXPECT_THROW(node->clone_on_inputs({}), graph::node_check_error);
  EXPECT_EQ(axis_mirror_op().mode(), M::index_list);
}

// Random shapes and axis sets against np.flip.
TEST(AxisMirror, RandomShapesMatchNumpy) {
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  // A fixed seed gives the same 60 cases on each run, so a failing index can be reproduced.
  std::mt19937 random(134);
  std::ostringstream program;
  struct table_case {
    core::static_shape shape;
    std::vector<double> axes;
  };
  std::vector<table_case> cases;
  for (int n = 0; n < 60; ++n) {
    table_case c;
    // Ranks and lengths both run from 1 to 4, which keeps a case to at most 4^4 = 256 elements.
    const std::size_t rank = 1 + random() % 4;
    for (std::size_t j = 0; j < rank; ++j) c.shape.push_back(1 + random() % 4);
    std::vector<std::int64_t> unique;
    for (std::size_t j = 0; j < rank; ++j) {
      // Each axis is taken about half the time, so the set can be empty and has no repeats.
      if (random() % 2 == 0) continue;
      unique.push_back(static_cast<std::int64_t>(j));
      // The same axis goes to numpy as j and to the node as j or j - rank, for example 1 or -2 for
      // rank 3. Both spellings must give one result.
      c.axes.push_back(random() % 2 == 0 ? static_cast<double>(j)
                                         : static_cast<double>(j) - static_cast<double>(rank));
    }
    // The cases share one program with one output line each, so numpy starts once. tuple() matters
    // for an empty set: an empty tuple flips nothing, whereas axis=None would flip every axis.
    program << "out(np.flip(np.arange(" << shape_element_count(c.shape) << ").reshape("
            << testing::python_list(c.shape) << "), axis=tuple(" << testing::python_list(unique) << ")))\n";
    cases.push_back(c);
  }
  const std::vector<std::string> lines = testing::run_numpy_program(program.str());
  // Guards the indexing of lines[n] below, which pairs results with cases by position.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    std::vector<double> input(shape_element_count(cases[n].shape));
    // Repeats np.arange: element i holds i, so a misplaced element shows up as a wrong value.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<double>(i);
    EXPECT_EQ(mirror(core::element_type_i64, cases[n].shape, input, M::index_list, core::element_type_i32,
                     cases[n].axes),
              testing::parse_numpy_line(lines[n]).values)
        << n;
  }
}

}  // namespace
}  // namespace inferium::ops
