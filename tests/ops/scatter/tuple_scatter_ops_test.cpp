/*
 * Runs tuple-addressed scatter nodes on small host tensors and compares the results with
 * hand-worked tables, then with numpy on random ones. Most tests build a node through make_node
 * and evaluate it through scatter, which carries values in and out as doubles whatever the element
 * type. The last dimension of the indices is the tuple length k: a tuple picks a position on the
 * first k data axes, and the matching updates slice covers the remaining axes. Shape and type
 * rules are tested twice, at node construction when the shapes are known and at evaluation when
 * they are dynamic.
 */
#include "inferium/ops/scatter/tuple_scatter_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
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
using R = tuple_scatter_reduction;

core::partial_shape ps(const core::static_shape& s) { return core::partial_shape_from_static_shape(s); }

// Data and updates share one element type here, so the tests of mismatched or merged types call
// the factory directly.
std::shared_ptr<tuple_scatter_op_v2> make_node(core::element_type data_type, core::element_type index_type,
                                               const core::partial_shape& data,
                                               const core::partial_shape& indices,
                                               const core::partial_shape& updates, R reduction) {
  return make_tuple_scatter_op_v2(input_of(data_type, data), input_of(index_type, indices),
                                  input_of(data_type, updates), reduction);
}

// The shapes come from the tensors passed in, not from the node, so a node built with dynamic
// shapes can be evaluated with many different ones. When evaluation throws, the shape check and
// the read-back are not reached, and the exception goes to the caller.
std::vector<double> scatter(const graph::node_base& node, core::element_type data_type,
                            core::element_type index_type, const core::static_shape& data_shape,
                            const std::vector<double>& data, const core::static_shape& indices_shape,
                            const std::vector<double>& indices, const core::static_shape& updates_shape,
                            const std::vector<double>& updates, bool* ok = nullptr) {
  // The output starts with an empty shape, and the later shape check therefore requires evaluation
  // to give it the data's shape.
  graph::tensor_list outputs{core::tensor_handle_allocate(data_type, {}, core::make_default_allocator())};
  const bool result =
      node.evaluate_on_host(outputs, {tensor_from_doubles(data_type, data_shape, data),
                                      tensor_from_doubles(index_type, indices_shape, indices),
                                      tensor_from_doubles(data_type, updates_shape, updates)});
  if (ok != nullptr) *ok = result;
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), data_shape);
  return tensor_doubles(outputs[0]);
}

// A 4 by 3 table in row-major order where row r, column c holds 10r + c, so a misplaced write is
// easy to recognise.
const std::vector<double> rows = {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32};

TEST(TupleScatter, RowsWithEachReduction) {
  // Indices {{1}, {-1}}: rows 1 and 3; updates U0 = {1, 2, 3}, U1 = {4, 5, 6}.
  struct row_case {
    R reduction;
    std::vector<double> expected;
  };
  // Row 1 is {10, 11, 12} and row 3 is {30, 31, 32}. Subtracting gives 10-1, 11-2, 12-3 = 9
  // throughout row 1, and the product in row 3 is 30*4, 31*5, 32*6. Every update is smaller than
  // the value it meets, so the minimum matches the plain write and the maximum leaves the table
  // unchanged.
  const std::vector<row_case> cases = {
      {R::none, {0, 1, 2, 1, 2, 3, 20, 21, 22, 4, 5, 6}},
      {R::sum, {0, 1, 2, 11, 13, 15, 20, 21, 22, 34, 36, 38}},
      {R::subtract, {0, 1, 2, 9, 9, 9, 20, 21, 22, 26, 26, 26}},
      {R::product, {0, 1, 2, 10, 22, 36, 20, 21, 22, 120, 155, 192}},
      {R::minimum, {0, 1, 2, 1, 2, 3, 20, 21, 22, 4, 5, 6}},
      {R::maximum, rows},
  };
  for (const row_case& c : cases) {
    const auto node = make_node(core::element_type_i32, core::element_type_i64, ps({4, 3}), ps({2, 1}),
                                ps({2, 3}), c.reduction);
    EXPECT_EQ(scatter(*node, core::element_type_i32, core::element_type_i64, {4, 3}, rows, {2, 1}, {1, -1},
                      {2, 3}, {1, 2, 3, 4, 5, 6}),
              c.expected)
        << static_cast<int>(c.reduction);
  }
}

// Both tuples name row 1. A plain write keeps the last slice {4, 5, 6}, while the sum must take in
// both: 10+1+4 = 15, 11+2+5 = 18 and 12+3+6 = 21. An implementation that reads the original row
// for each tuple would lose the first slice.
TEST(TupleScatter, RepeatedTuplesAreAppliedInOrder) {
  const auto none =
      make_node(core::element_type_i32, core::element_type_i32, ps({4, 3}), ps({2, 1}), ps({2, 3}), R::none);
  EXPECT_EQ(scatter(*none, core::element_type_i32, core::element_type_i32, {4, 3}, rows, {2, 1}, {1, 1},
                    {2, 3}, {1, 2, 3, 4, 5, 6}),
            (std::vector<double>{0, 1, 2, 4, 5, 6, 20, 21, 22, 30, 31, 32}));
  const auto sum =
      make_node(core::element_type_i32, core::element_type_i32, ps({4, 3}), ps({2, 1}), ps({2, 3}), R::sum);
  EXPECT_EQ(scatter(*sum, core::element_type_i32, core::element_type_i32, {4, 3}, rows, {2, 1}, {1, 1},
                    {2, 3}, {1, 2, 3, 4, 5, 6}),
            (std::vector<double>{0, 1, 2, 15, 18, 21, 20, 21, 22, 30, 31, 32}));
}

TEST(TupleScatter, ElementTuplesAndEmptyTuples) {
  const auto node =
      make_node(core::element_type_f32, core::element_type_i64, ps({2, 2}), ps({2, 2}), ps({2}), R::none);
  // Tuples as long as the data's rank address single elements: (0, 1) is flat position 1 and
  // receives 7, and (1, 0) is flat position 2 and receives 8.
  EXPECT_EQ(scatter(*node, core::element_type_f32, core::element_type_i64, {2, 2}, {0, 0, 0, 0}, {2, 2},
                    {0, 1, 1, 0}, {2}, {7, 8}),
            (std::vector<double>{0, 7, 8, 0}));
  // Tuples of length 0 address the whole data: the second slice stays.
  const auto whole = make_node(core::element_type_f32, core::element_type_i64, ps({2, 2}), ps({2, 0}),
                               ps({2, 2, 2}), R::none);
  // The indices hold no values, yet their leading dimension still counts two tuples, so the
  // updates supply 2 * 4 = 8 elements.
  EXPECT_EQ(scatter(*whole, core::element_type_f32, core::element_type_i64, {2, 2}, {0, 0, 0, 0}, {2, 0}, {},
                    {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}),
            (std::vector<double>{5, 6, 7, 8}));
  // One tuple of full length with a one-element updates tensor.
  const auto single =
      make_node(core::element_type_i64, core::element_type_i32, ps({4, 3}), ps({2}), ps({1}), R::sum);
  std::vector<double> expected = rows;
  // The tuple (3, 2) is flat position 3*3 + 2 = 11, where 32 becomes 132.
  expected[3 * 3 + 2] += 100;
  EXPECT_EQ(
      scatter(*single, core::element_type_i64, core::element_type_i32, {4, 3}, rows, {2}, {3, 2}, {1}, {100}),
      expected);
}

// The four positions cover all pairs of current value and update, so each expected list is a full
// truth table. Sum and maximum act as or, product and minimum as and, subtract as exclusive or,
// and the plain write copies the update.
TEST(TupleScatter, BooleanReductionsAreLogical) {
  struct bool_case {
    R reduction;
    std::vector<double> expected;
  };
  // Data {0, 1, 0, 1} at every position, updates {1, 1, 0, 0}: (0,1), (1,1), (0,0), (1,0).
  const std::vector<bool_case> cases = {{R::sum, {1, 1, 0, 1}},     {R::subtract, {1, 0, 0, 1}},
                                        {R::product, {0, 1, 0, 0}}, {R::minimum, {0, 1, 0, 0}},
                                        {R::maximum, {1, 1, 0, 1}}, {R::none, {1, 1, 0, 0}}};
  for (const bool_case& c : cases) {
    const auto node = make_node(core::element_type_boolean, core::element_type_i32, ps({4}), ps({4, 1}),
                                ps({4}), c.reduction);
    EXPECT_EQ(scatter(*node, core::element_type_boolean, core::element_type_i32, {4}, {0, 1, 0, 1}, {4, 1},
                      {0, 1, 2, 3}, {4}, {1, 1, 0, 0}),
              c.expected)
        << static_cast<int>(c.reduction);
  }
}

// NaN is tried on both sides: as the update at position 0 and as the current value at position 1.
// Any ordered comparison with NaN is false, so the current value must be the one kept when the
// comparison fails. Swapping the operands, or using std::fmin, would change one of these results.
TEST(TupleScatter, FloatMinimumAndMaximumKeepTheCurrentValueAgainstNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (R r : {R::minimum, R::maximum}) {
    const auto node =
        make_node(core::element_type_f32, core::element_type_i32, ps({2}), ps({2, 1}), ps({2}), r);
    const std::vector<double> out = scatter(*node, core::element_type_f32, core::element_type_i32, {2},
                                            {1, nan}, {2, 1}, {0, 1}, {2}, {nan, 5});
    EXPECT_EQ(out[0], 1);
    // NaN never equals itself, so this position cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(out[1]));
  }
}

TEST(TupleScatter, HalfPrecisionThroughPromotionAndHasEvaluate) {
  const auto node =
      make_node(core::element_type_f16, core::element_type_i32, ps({3}), ps({1, 1}), ps({1}), R::sum);
  EXPECT_TRUE(node->has_evaluate());
  bool ok = false;
  // 3 + 0.5 = 3.5 is exactly representable in half precision, so an exact comparison works.
  EXPECT_EQ(scatter(*node, core::element_type_f16, core::element_type_i32, {3}, {1, 2, 3}, {1, 1}, {2}, {1},
                    {0.5}, &ok),
            (std::vector<double>{1, 2, 3.5}));
  EXPECT_TRUE(ok);
  // Support depends on the element types: an unresolved index type or i16 data makes has_evaluate
  // false, while u64 data is accepted.
  EXPECT_FALSE(
      make_node(core::element_type_f32, core::element_type_dynamic, ps({3}), ps({1, 1}), ps({1}), R::none)
          ->has_evaluate());
  EXPECT_FALSE(
      make_node(core::element_type_i16, core::element_type_i32, ps({3}), ps({1, 1}), ps({1}), R::none)
          ->has_evaluate());
  EXPECT_TRUE(make_node(core::element_type_u64, core::element_type_i64, ps({3}), ps({1, 1}), ps({1}), R::none)
                  ->has_evaluate());
}

// Tuples that would write out of place or out of bounds, short updates and tuple lengths beyond
// the data's rank are refused before anything is written.
TEST(TupleScatter, BadTuplesAndShortUpdatesAreCheckFailures) {
  // With fully dynamic shapes, construction has nothing to reject, so the bad cases below reach
  // the checks made during evaluation.
  const auto node =
      make_node(core::element_type_i32, core::element_type_i64, core::partial_shape_make_dynamic(),
                core::partial_shape_make_dynamic(), core::partial_shape_make_dynamic(), R::none);
  // Returns the error text of one evaluation. Data and updates are zero-filled to the size of
  // their own shapes, so short updates are a well-formed tensor that is merely too small for the
  // tuples.
  auto run = [&](const core::static_shape& data, const core::static_shape& indices,
                 const std::vector<double>& values, const core::static_shape& updates) {
    return testing::error_text([&] {
      scatter(*node, core::element_type_i32, core::element_type_i64, data,
              std::vector<double>(shape_element_count(data)), indices, values, updates,
              std::vector<double>(shape_element_count(updates)));
    });
  };
  // An axis of length 4 takes indices from -4 to 3, so 4 and -5 are the nearest values outside on
  // either side.
  EXPECT_NE(run({4, 3}, {1, 1}, {4}, {1, 3}).find("outside its axis"), std::string::npos);
  EXPECT_NE(run({4, 3}, {1, 1}, {-5}, {1, 3}).find("outside its axis"), std::string::npos);
  // (0, 3) on [4, 3] lands inside the buffer at row 1 but is not a valid position.
  EXPECT_NE(run({4, 3}, {1, 2}, {0, 3}, {1}).find("outside its axis"), std::string::npos);
  EXPECT_NE(run({4, 3}, {1, 3}, {0, 0, 0}, {1}).find("longer than the data's rank"), std::string::npos);
  // One full-length tuple needs one element and gets none. In the next case two row tuples need 2
  // * 3 = 6 elements and get 3.
  EXPECT_NE(run({4, 3}, {2}, {0, 0}, {0}).find("fewer elements"), std::string::npos);
  EXPECT_NE(run({4, 3}, {2, 1}, {0, 1}, {1, 3}).find("fewer elements"), std::string::npos);
  // Scalar indices have no last dimension, so no tuple length can be read from them.
  EXPECT_NE(run({4, 3}, {}, {0}, {3}).find("rank 1 or more"), std::string::npos);
  graph::tensor_list outputs;
  EXPECT_THROW(node->evaluate_on_host(outputs, {}), core::check_failure_error);
}

TEST(TupleScatter, ValidationRules) {
  const auto i32 = core::element_type_i32;
  // Despite its name, the lambda only builds the node. Validation happens during construction, so
  // each EXPECT_THROW below is about this call.
  auto ok = [&](const char* d, const char* i, const char* u, core::element_type it = core::element_type_i64) {
    return make_node(i32, it, core::partial_shape_from_text(d), core::partial_shape_from_text(i),
                     core::partial_shape_from_text(u), R::none);
  };
  // The updates shape must be the indices shape without its last dimension, followed by the data
  // axes the tuple leaves free. Here that is [2] + [3]; with [2,2] indices no axis is free, so [2]
  // passes and [2,1] does not.
  EXPECT_NO_THROW(ok("[4,3]", "[2,1]", "[2,3]"));
  EXPECT_NO_THROW(ok("[4,3]", "[2,2]", "[2]"));
  EXPECT_THROW(ok("[4,3]", "[2,2]", "[2,1]"), graph::node_check_error);
  // A single full-length tuple writes one element, and the rule would give an empty updates shape.
  // One-element updates of a higher rank, [1] or [1,1], are accepted as well.
  EXPECT_NO_THROW(ok("[4,3]", "[2]", "[1]"));
  EXPECT_NO_THROW(ok("[4,3]", "[2]", "[1,1]"));
  // The tuple length 3 exceeds the data's rank of 2. The two cases after it refuse scalar indices
  // and scalar data.
  EXPECT_THROW(ok("[4,3]", "[3,3]", "[3]"), graph::node_check_error);
  EXPECT_THROW(ok("[4,3]", "[]", "[3]"), graph::node_check_error);
  EXPECT_THROW(ok("[]", "[1,0]", "[1]"), graph::node_check_error);
  // First the trailing dimension disagrees with the data (4 against 3), then the leading one with
  // the indices (3 against 2).
  EXPECT_THROW(ok("[4,3]", "[2,1]", "[2,4]"), graph::node_check_error);
  EXPECT_THROW(ok("[4,3]", "[2,1]", "[3,3]"), graph::node_check_error);
  // Floating-point and u32 indices are refused, but a dynamic index type passes because it may
  // still resolve to an accepted one.
  EXPECT_THROW(ok("[4,3]", "[2,1]", "[2,3]", core::element_type_f32), graph::node_check_error);
  EXPECT_THROW(ok("[4,3]", "[2,1]", "[2,3]", core::element_type_u32), graph::node_check_error);
  EXPECT_NO_THROW(ok("[4,3]", "[2,1]", "[2,3]", core::element_type_dynamic));
  // Indices of unknown rank give no tuple length, so even [9,9,9] updates cannot be ruled out. The
  // output takes the data's shape, unknown dimension included.
  const auto dynamic = ok("[4,?]", "...", "[9,9,9]");
  EXPECT_EQ(core::partial_shape_to_text(dynamic->output_partial_shape(0)), "[4,?]");
  EXPECT_THROW(make_tuple_scatter_op(input_of(i32, ps({4})), input_of(core::element_type_i64, ps({1, 1})),
                                     input_of(core::element_type_f32, ps({1}))),
               graph::node_check_error);
  // An unknown data type is filled in from the updates, so the output is i32.
  const auto merged =
      make_tuple_scatter_op(input_of(core::element_type_dynamic, ps({4})),
                            input_of(core::element_type_i64, ps({1, 1})), input_of(i32, ps({1})));
  EXPECT_EQ(merged->output_element_type(0), i32);
}

TEST(TupleScatter, AttributesCopiesAndNames) {
  const auto node =
      make_node(core::element_type_f32, core::element_type_i64, ps({4}), ps({1, 1}), ps({1}), R::subtract);
  testing::recording_attribute_visitor visitor;
  // The visitor records the current text and also writes this one back. One visit therefore shows
  // "sub" for the old value and leaves the node at maximum, which also proves that upper-case
  // names are read.
  visitor.store_texts["reduction"] = "MAX";
  node->visit_attributes(visitor);
  EXPECT_EQ(visitor.texts["reduction"], "sub");
  EXPECT_EQ(node->reduction(), R::maximum);
  // The new inputs have other shapes and another index type, so the copy must be validated afresh,
  // and the reduction set through the visitor must carry over.
  const auto copy = std::dynamic_pointer_cast<tuple_scatter_op_v2>(node->clone_on_inputs(
      {input_of(core::element_type_f32, ps({5})), input_of(core::element_type_i32, ps({2, 1})),
       input_of(core::element_type_f32, ps({2}))}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->reduction(), R::maximum);
  EXPECT_THROW(node->clone_on_inputs({}), graph::node_check_error);
  const core::enum_text_table& names = tuple_scatter_reduction_names();
  EXPECT_EQ(names.type_name().size(), 35u);
  EXPECT_EQ(core::enum_value_to_name(names, 2).size(), 3u);
  // A value without an entry in the table throws instead of yielding an empty name.
  EXPECT_THROW(core::enum_value_to_name(names, 6), core::check_failure_error);
  EXPECT_EQ(tuple_scatter_op_v2().reduction(), R::none);
}

// Random tables against numpy: fancy assignment in tuple order for the plain write, np.<ufunc>.at
// with the tuples as an index tuple for the reductions.
TEST(TupleScatter, RandomTablesMatchNumpy) {
  // The reference values come from a Python process, so the test is skipped, not failed, where
  // numpy cannot be used.
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  struct type_case {
    core::element_type type;
    const char* numpy;
    bool is_unsigned;
  };
  const std::vector<type_case> types = {{core::element_type_i32, "np.int32", false},
                                        {core::element_type_f32, "np.float32", false},
                                        {core::element_type_i64, "np.int64", false},
                                        {core::element_type_u32, "np.uint32", true},
                                        {core::element_type_u64, "np.uint64", true}};
  const std::vector<std::pair<R, const char*>> reductions = {
      {R::none, "none"},        {R::sum, "add"},         {R::subtract, "subtract"},
      {R::product, "multiply"}, {R::minimum, "minimum"}, {R::maximum, "maximum"}};
  struct table_case {
    core::element_type type;
    core::element_type index_type;
    R reduction;
    core::static_shape data_shape, indices_shape, updates_shape;
    std::vector<double> data, indices, updates;
  };
  // The fixed seed makes every run build the same tables. Adding, removing or reordering a
  // random() call changes all the cases after it.
  std::mt19937 random(163);
  std::ostringstream program;
  // The reference flattens the indices to one tuple per row and adds the axis length to negative
  // entries. The plain write is a loop, so the last of several repeated tuples wins. The
  // reductions use ufunc.at because it applies repeated positions one after another, where o[i] +=
  // s would count them once.
  program << "def ref(d, ix, u, red):\n"
             "  o = d.copy()\n"
             "  k = ix.shape[-1]\n"
             "  t = ix.reshape(-1, k)\n"
             "  t = np.where(t < 0, t + np.array(d.shape[:k], dtype=np.int64), t)\n"
             "  s = u.reshape((t.shape[0],) + d.shape[k:])\n"
             "  if red == 'none':\n"
             "    for i in range(t.shape[0]):\n"
             "      o[tuple(t[i])] = s[i]\n"
             "  else:\n"
             "    getattr(np, red).at(o, tuple(t.T), s)\n"
             "  return o\n";
  std::vector<table_case> cases;
  for (int n = 0; n < 180; ++n) {
    table_case c;
    // The type changes with every case and the reduction with every fifth, so 30 cases cover each
    // pairing once and 180 cover it six times.
    const type_case& type = types[n % types.size()];
    c.type = type.type;
    c.index_type = n % 2 == 0 ? core::element_type_i32 : core::element_type_i64;
    const auto& reduction = reductions[(n / 5) % reductions.size()];
    c.reduction = reduction.first;
    const std::size_t rank = 1 + random() % 3;
    for (std::size_t j = 0; j < rank; ++j) c.data_shape.push_back(1 + random() % 4);
    // The tuple length is at least 1, since the reference's reshape(-1, k) cannot infer a
    // dimension when k is 0.
    const std::size_t k = 1 + random() % rank;
    const std::size_t leading = random() % 3;
    for (std::size_t j = 0; j < leading; ++j) c.indices_shape.push_back(1 + random() % 3);
    c.indices_shape.push_back(k);
    // Follows the shape rule that validation enforces: data [4,3,2] with indices [2,1] gives
    // updates [2,3,2].
    c.updates_shape.assign(c.indices_shape.begin(), c.indices_shape.end() - 1);
    for (std::size_t j = k; j < rank; ++j) c.updates_shape.push_back(c.data_shape[j]);
    // Signed types draw from -4 to 4 and unsigned ones from 0 to 8. The cast comes before the
    // subtraction because random() is unsigned, and 0 - 4 would wrap to a huge number.
    for (std::uint64_t e = 0; e < shape_element_count(c.data_shape); ++e)
      c.data.push_back(type.is_unsigned ? random() % 9 : static_cast<double>(random() % 9) - 4);
    for (std::uint64_t e = 0; e < shape_element_count(c.indices_shape); ++e) {
      // The last indices dimension is k, so flat element e is component e % k of its tuple and
      // must fit that data axis.
      const auto d = static_cast<std::int64_t>(c.data_shape[e % k]);
      const auto value = static_cast<std::int64_t>(random() % d);
      // Shifting by 0 or by the whole axis length reaches both spellings of a position. With d = 4
      // and value 1, the result is 1 or -3.
      const auto shift = static_cast<std::int64_t>(random() % 2) * d;
      c.indices.push_back(static_cast<double>(value - shift));
    }
    for (std::uint64_t e = 0; e < shape_element_count(c.updates_shape); ++e)
      c.updates.push_back(type.is_unsigned ? random() % 9 : static_cast<double>(random() % 9) - 4);
    // Each case adds one output statement, and the results are later matched to the cases by
    // position. The reference always uses int64 indices, because the index width must not affect
    // the result.
    program << "out(ref(np.array(" << testing::python_list(c.data) << ", dtype=" << type.numpy << ").reshape("
            << testing::python_list(c.data_shape) << "), np.array(" << testing::python_list(c.indices)
            << ", dtype=np.int64).reshape(" << testing::python_list(c.indices_shape) << "), np.array("
            << testing::python_list(c.updates) << ", dtype=" << type.numpy << ").reshape("
            << testing::python_list(c.updates_shape) << "), '" << reduction.second << "'))\n";
    // The move empties the case's vectors, so it has to come after the program text has been
    // written from them.
    cases.push_back(std::move(c));
  }
  const std::vector<std::string> lines = testing::run_numpy_program(program.str());
  // Stops the test if the program printed too few or too many lines, since the loop below indexes
  // lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const table_case& c = cases[n];
    const auto node = make_node(c.type, c.index_type, ps(c.data_shape), ps(c.indices_shape),
                                ps(c.updates_shape), c.reduction);
    const std::vector<double> got = scatter(*node, c.type, c.index_type, c.data_shape, c.data,
                                            c.indices_shape, c.indices, c.updates_shape, c.updates);
    // Exact equality holds for f32 too. At most nine tuples can hit one position, so a signed
    // product stays within 4^10 = 1048576, which a float stores exactly.
    EXPECT_EQ(got, testing::parse_numpy_line(lines[n]).values)
        << "case " << n << " type " << c.type << " reduction " << static_cast<int>(c.reduction);
  }
}

}  // namespace
}  // namespace inferium::ops
