/*
 * Tests a node that writes slices of updates into a copy of the data along one axis, at positions
 * named by an index tensor. Evaluation tests mostly run through update, which uses a node with
 * unknown shapes so that bad shapes reach the checks made on the actual tensors. Validation tests
 * give static or partly known shapes and expect errors while the node is built. The rule behind
 * most cases is that the updates have the data's shape with the axis dimension replaced by the
 * whole index shape. The random comparison with numpy builds its inputs from the same rule.
 */
#include "inferium/ops/scatter/axis_slice_update_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_fill.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/reference/axis_slice_update_kernel.hpp"
#include "inferium/ops/reference/coordinate_iterator.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/error_text.hpp"
#include "tests/support/numpy_runner.hpp"
#include "tests/support/typed_value_tensors.hpp"

namespace inferium::ops {
namespace {

using testing::input_of;
using testing::tensor_doubles;
using testing::tensor_from_doubles;

core::partial_shape ps(const core::static_shape& s) { return core::partial_shape_from_static_shape(s); }

graph::output_port constant(core::element_type t, const core::static_shape& shape,
                            const std::vector<std::int64_t>& v) {
  return graph::make_constant_node_from_values(t, shape, v)->output_port(0);
}

// With data, indices and updates of unknown shape, construction has no dimensions to refuse, so
// one builder serves any data rank. Data and updates share one element type.
std::shared_ptr<axis_slice_update_op> dynamic_node(core::element_type type = core::element_type_f32) {
  return make_axis_slice_update_op(input_of(type, core::partial_shape_make_dynamic()),
                                   input_of(core::element_type_i64, core::partial_shape_make_dynamic()),
                                   input_of(type, core::partial_shape_make_dynamic()),
                                   input_of(core::element_type_i64, {}));
}

std::vector<double> update(core::element_type type, const core::static_shape& data_shape,
                           const std::vector<double>& data, core::element_type index_type,
                           const core::static_shape& indices_shape, const std::vector<double>& indices,
                           const core::static_shape& updates_shape, const std::vector<double>& updates,
                           std::int64_t axis, bool* ok = nullptr) {
  const auto node = dynamic_node(type);
  graph::tensor_list outputs{core::tensor_handle_allocate(type, {}, core::make_default_allocator())};
  // The axis tensor is i32 although the node declares an i64 input, so evaluation has to go by the
  // type of the tensor it receives.
  const bool result = node->evaluate_on_host(
      outputs,
      {tensor_from_doubles(type, data_shape, data), tensor_from_doubles(index_type, indices_shape, indices),
       tensor_from_doubles(type, updates_shape, updates),
       tensor_from_doubles(core::element_type_i32, {}, {static_cast<double>(axis)})});
  if (ok != nullptr) *ok = result;
  // A declined evaluation returns false and need not have shaped the output, so the shape is
  // checked only on success.
  if (result) {
    EXPECT_EQ(core::tensor_handle_shape(outputs[0]), data_shape);
  }
  return tensor_doubles(outputs[0]);
}

TEST(AxisSliceUpdate, WorkedExamples) {
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  // Rows 2 and 0 of [3, 2] take the two update rows.
  EXPECT_EQ(update(f32, {3, 2}, {1, 2, 3, 4, 5, 6}, i64, {2}, {2, 0}, {2, 2}, {10, 11, 12, 13}, 0),
            (std::vector<double>{12, 13, 3, 4, 10, 11}));
  // Columns 3 and 1 of [2, 4] along axis 1 and -1.
  for (std::int64_t axis : {1, -1}) {
    // Indices name destinations: column 3 takes the first column of the updates, 1 and 3, and
    // column 1 takes the second, 2 and 4. Axis -1 means the same axis, since -1 + 2 = 1.
    EXPECT_EQ(update(f32, {2, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, core::element_type_u16, {2}, {3, 1}, {2, 2},
                     {1, 2, 3, 4}, axis),
              (std::vector<double>{0, 2, 0, 1, 0, 4, 0, 3}));
  }
  // Indices [[0, 1], [2, 3]] on [4, 3]: row s takes updates[i, j, :].
  std::vector<double> updates(12);
  // The indices read 0, 1, 2, 3 in row-major order, so the update rows land in their own order and
  // the result equals the updates.
  for (int i = 0; i < 12; ++i) updates[i] = 100 + i;
  EXPECT_EQ(
      update(f32, {4, 3}, std::vector<double>(12, 0.0), i64, {2, 2}, {0, 1, 2, 3}, {2, 2, 3}, updates, 0),
      updates);
  // A trailing axis of length 1, and a scalar index replacing one row.
  EXPECT_EQ(update(f32, {3, 1}, {1, 2, 3}, i64, {2}, {2, 0}, {2, 1}, {7, 8}, 0),
            (std::vector<double>{8, 2, 7}));
  // A scalar index removes the axis from the updates, which leaves them with shape {4} for row 1.
  EXPECT_EQ(update(f32, {3, 4}, std::vector<double>(12, 0.0), i64, {}, {1}, {4}, {1, 2, 3, 4}, 0),
            (std::vector<double>{0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
  // Repeated indices: the later one wins.
  EXPECT_EQ(update(core::element_type_i8, {3}, {1, 2, 3}, i64, {2}, {1, 1}, {2}, {5, 6}, 0),
            (std::vector<double>{1, 6, 3}));
}

TEST(AxisSliceUpdate, UnsupportedTypesReturnFalse) {
  // Starts as true, so the check below shows that evaluation really returned false.
  bool ok = true;
  update(core::element_type_f32, {3}, {1, 2, 3}, core::element_type_f32, {1}, {0}, {1}, {9}, 0, &ok);
  EXPECT_FALSE(ok);
  // Packed data cannot move as whole bytes.
  const auto node = dynamic_node(core::element_type_u4);
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_u4, {}, core::make_default_allocator())};
  // At 4 bits an element can begin in the middle of a byte. The refusal is a false result and not
  // an exception, just as for the float indices above.
  EXPECT_FALSE(node->evaluate_on_host(
      outputs, {core::tensor_handle_allocate(core::element_type_u4, {4}, core::make_default_allocator()),
                tensor_from_doubles(core::element_type_i64, {1}, {0}),
                core::tensor_handle_allocate(core::element_type_u4, {1}, core::make_default_allocator()),
                tensor_from_doubles(core::element_type_i64, {}, {0})}));
}

// Indices outside the axis, updates of the wrong shape, an empty axis tensor and a non-integer
// axis are refused before anything is written.
TEST(AxisSliceUpdate, BadInputsAtEvaluation) {
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  const std::vector<double> data = {1, 2, 3, 4, 5, 6};
  // The axis has length 3. Negative indices are not counted from the end in this node, so -1 is as
  // much outside as 3, even though a negative axis is accepted.
  for (double bad : {3.0, -1.0}) {
    EXPECT_NE(testing::error_text([&] {
                update(f32, {3, 2}, data, i64, {1}, {bad}, {1, 2}, {0, 0}, 0);
              }).find("outside the axis"),
              std::string::npos);
  }
  // The expected shape in the message comes from one index followed by the kept data dimension 2,
  // hence [1,2].
  EXPECT_NE(testing::error_text([&] {
              update(f32, {3, 2}, data, i64, {1}, {0}, {1, 3}, {0, 0, 0}, 0);
            }).find("expected [1,2]"),
            std::string::npos);
  // Two indices call for two update rows, but only one is given.
  EXPECT_NE(testing::error_text([&] {
              update(f32, {3, 2}, data, i64, {2}, {0, 1}, {1, 2}, {0, 0}, 0);
            }).find("expected [2,2]"),
            std::string::npos);
  // One-dimensional data with a scalar index calls for updates without any dimension. That case
  // ends in std::out_of_range, and the random test below leaves it out.
  EXPECT_THROW(update(f32, {3}, {1, 2, 3}, i64, {}, {0}, {}, {9}, 0), std::out_of_range);
  EXPECT_THROW(update(f32, {3, 2}, data, i64, {1}, {0}, {1, 2}, {0, 0}, 2), graph::node_check_error);
  const auto node = dynamic_node();
  // update takes the axis as a number, so axis tensors that are empty or of another type need this
  // separate runner.
  auto run_axis = [&](const core::tensor_handle& axis) {
    graph::tensor_list outputs{core::tensor_handle_allocate(f32, {}, core::make_default_allocator())};
    node->evaluate_on_host(outputs,
                           {tensor_from_doubles(f32, {3}, {1, 2, 3}), tensor_from_doubles(i64, {1}, {0}),
                            tensor_from_doubles(f32, {1}, {9}), axis});
  };
  EXPECT_NE(testing::error_text([&] { run_axis(tensor_from_doubles(i64, {0}, {})); }).find("holds no value"),
            std::string::npos);
  EXPECT_THROW(run_axis(tensor_from_doubles(f32, {}, {0})), core::check_failure_error);
  graph::tensor_list none;
  EXPECT_THROW(node->evaluate_on_host(none, {}), core::check_failure_error);
}

TEST(AxisSliceUpdate, ValidationRules) {
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  // Shapes are given as text, where a question mark stands for an unknown dimension.
  auto build = [&](const char* d, const char* i, const char* u, const graph::output_port& axis,
                   core::element_type index_type = core::element_type_i64) {
    return make_axis_slice_update_op(input_of(f32, core::partial_shape_from_text(d)),
                                     input_of(index_type, core::partial_shape_from_text(i)),
                                     input_of(f32, core::partial_shape_from_text(u)), axis);
  };
  // A constant axis has a known value at construction, which is what allows the dimension checks
  // to run there.
  const graph::output_port axis0 = constant(i64, {}, {0});
  // Axis 0 of [4,3] is replaced by [2,2], which gives [2,2,3].
  EXPECT_NO_THROW(build("[4,3]", "[2,2]", "[2,2,3]", axis0));
  // The rank of the updates must be the data rank plus the index rank minus 1: 2 + 2 - 1 = 3, not
  // 2.
  EXPECT_THROW(build("[4,3]", "[2,2]", "[2,3]", axis0), graph::node_check_error);
  // Here the kept data dimension is wrong, 4 against 3. The next line breaks the index dimension
  // instead, 3 against 2.
  EXPECT_THROW(build("[4,3]", "[2]", "[2,4]", axis0), graph::node_check_error);
  EXPECT_THROW(build("[4,3]", "[2]", "[3,3]", axis0), graph::node_check_error);
  // A list with one element works as the axis, and -1 means axis 1, so the 3 is replaced by the
  // index length 2.
  EXPECT_NO_THROW(build("[4,3]", "[2]", "[4,2]", constant(i64, {1}, {-1})));
  EXPECT_THROW(build("[4,3]", "[2]", "[4,2]", constant(i64, {}, {2})), graph::node_check_error);
  // Two axis values are refused even when they are equal.
  EXPECT_THROW(build("[4,3]", "[2]", "[2,3]", constant(i64, {2}, {0, 0})), graph::node_check_error);
  EXPECT_THROW(build("[4,3]", "[2]", "[2,3]", axis0, core::element_type_f32), graph::node_check_error);
  EXPECT_THROW(build("[4,3]", "[2]", "[2,3]", constant(core::element_type_f32, {}, {0})),
               graph::node_check_error);
  EXPECT_THROW(build("[4,3]", "[2]", "[2,3]", constant(i64, {0}, {})), graph::node_check_error);
  // A non-constant axis: the rank relation runs, the dimension checks do not.
  EXPECT_NO_THROW(build("[4,3]", "[2]", "[7,7]", input_of(i64, {})));
  // Whatever the axis turns out to be, the updates need rank 2 + 1 - 1 = 2, so rank 1 can be
  // refused already.
  EXPECT_THROW(build("[4,3]", "[2]", "[7]", input_of(i64, {})), graph::node_check_error);
  const auto dynamic = build("[?,3]", "[2]", "[2,3]", axis0);
  EXPECT_TRUE(dynamic->input_entries()[0].flag_a);
  EXPECT_EQ(core::partial_shape_to_text(dynamic->output_partial_shape(0)), "[?,3]");
  // The output keeps the data's own type, not the merged one.
  const auto typed = make_axis_slice_update_op(input_of(core::element_type_dynamic, ps({4})),
                                               input_of(i64, ps({1})), input_of(f32, ps({1})), axis0);
  EXPECT_EQ(typed->output_element_type(0), core::element_type_dynamic);
  // Cloning without inputs is refused. The clone after it shows that new inputs may settle a data
  // type that was dynamic before.
  EXPECT_THROW(typed->clone_on_inputs({}), graph::node_check_error);
  EXPECT_NE(std::dynamic_pointer_cast<axis_slice_update_op>(typed->clone_on_inputs(
                {input_of(f32, ps({4})), input_of(i64, ps({1})), input_of(f32, ps({1})), axis0})),
            nullptr);
}

TEST(AxisSliceUpdate, BoxExtents) {
  // Each extent is the third list minus the second: 4 - 0, 2 - 1 and 2 - 2. An empty range gives 0
  // and is not an error.
  EXPECT_EQ(box_extents({4, 3, 2}, {0, 1, 2}, {4, 2, 2}), (std::vector<std::uint64_t>{4, 1, 0}));
  // The first list has two dimensions, so a start list with a single entry is too short.
  EXPECT_THROW(box_extents({4, 3}, {0}, {1, 1}), std::out_of_range);
}

// Random tables against numpy: out[(slice(None),) * axis + (s,)] = updates[(slice(None),) * axis + c]
// for every index position c in row-major order.
TEST(AxisSliceUpdate, RandomTablesMatchNumpy) {
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  struct table_case {
    core::static_shape data_shape, indices_shape, updates_shape;
    std::vector<double> data, indices, updates;
    std::int64_t axis;
  };
  std::mt19937 random(171);
  std::ostringstream program;
  // ref writes one slice per index position. pre keeps the dimensions before the axis whole, and
  // numpy fills in those after it. np.ndindex walks in row-major order, so for repeated indices
  // the later slice stays, as the node must also do.
  program << "def ref(d, ix, u, axis):\n"
             "  o = d.copy()\n"
             "  pre = (slice(None),) * axis\n"
             "  for c in np.ndindex(ix.shape):\n"
             "    o[pre + (int(ix[c]),)] = u[pre + c]\n"
             "  return o\n";
  std::vector<table_case> cases;
  for (int n = 0; n < 120; ++n) {
    table_case c;
    const std::size_t rank = 1 + random() % 3;
    for (std::size_t j = 0; j < rank; ++j) c.data_shape.push_back(1 + random() % 4);
    c.axis = static_cast<std::int64_t>(random() % rank);
    // The index rank runs from 0 to 2, where 0 gives a scalar index with a single value.
    const std::size_t q = random() % 3;
    for (std::size_t j = 0; j < q; ++j) c.indices_shape.push_back(1 + random() % 3);
    // Data [4,3,2] with axis 1 and indices [2,2] gives updates of [4], then [2,2], then [2], so
    // [4,2,2,2].
    c.updates_shape.assign(c.data_shape.begin(), c.data_shape.begin() + c.axis);
    c.updates_shape.insert(c.updates_shape.end(), c.indices_shape.begin(), c.indices_shape.end());
    c.updates_shape.insert(c.updates_shape.end(), c.data_shape.begin() + c.axis + 1, c.data_shape.end());
    // Leaves out the scalar updates that throw std::out_of_range. The skip comes before the
    // program line is written, so the cases and the output lines stay matched.
    if (c.updates_shape.empty()) continue;
    // Data lies in 0 to 99 and the updates count up from 100, so an output value shows whether it
    // came from the data or from which update.
    for (std::uint64_t e = 0; e < shape_element_count(c.data_shape); ++e) c.data.push_back(random() % 100);
    // Only values from 0 to length - 1 are drawn, because the node refuses negative indices.
    for (std::uint64_t e = 0; e < shape_element_count(c.indices_shape); ++e)
      c.indices.push_back(random() % c.data_shape[c.axis]);
    for (std::uint64_t e = 0; e < shape_element_count(c.updates_shape); ++e) c.updates.push_back(100 + e);
    program << "out(ref(np.array(" << testing::python_list(c.data) << ", dtype=np.int32).reshape("
            << testing::python_list(c.data_shape) << "), np.array(" << testing::python_list(c.indices)
            << ", dtype=np.int64).reshape(" << testing::python_list(c.indices_shape) << "), np.array("
            << testing::python_list(c.updates) << ", dtype=np.int32).reshape("
            << testing::python_list(c.updates_shape) << "), " << c.axis << "))\n";
    cases.push_back(std::move(c));
  }
  // One program run covers all cases. The size check that follows must be fatal, since both lists
  // are read with the same index.
  const std::vector<std::string> lines = testing::run_numpy_program(program.str());
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const table_case& c = cases[n];
    // The type alternates by position in cases, while the numpy side is always int32. The values
    // are small, so both sides read back as the same doubles.
    const core::element_type type = n % 2 == 0 ? core::element_type_i32 : core::element_type_i64;
    EXPECT_EQ(update(type, c.data_shape, c.data, core::element_type_i32, c.indices_shape, c.indices,
                     c.updates_shape, c.updates, c.axis),
              testing::parse_numpy_line(lines[n]).values)
        << "case " << n;
  }
}

}  // namespace
}  // namespace inferium::ops
