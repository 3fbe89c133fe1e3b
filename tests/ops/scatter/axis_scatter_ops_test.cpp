/*
 * Tests the two nodes that scatter updates along an axis: a plain one, and a v2 form with a
 * reduction and a flag for the initial values. Most evaluation tests build a node with make_node
 * and hand lists of doubles to scatter, which makes the host tensors, evaluates the node and
 * converts the result back. Validation tests build nodes from typed and sometimes partial shapes
 * and check which combinations throw. The last test writes random cases into one Python program,
 * runs it once and compares its output lines with the node's results, so cases and lines must stay
 * in the same order.
 */
#include "inferium/ops/scatter/axis_scatter_ops.hpp"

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
using R = axis_scatter_reduction;

core::partial_shape ps(const core::static_shape& s) { return core::partial_shape_from_static_shape(s); }

// A constant axis is known when the node is built, so a bad one throws during construction. The
// axis in make_node is an ordinary input whose value is known only once a tensor arrives.
graph::output_port axis_constant(core::element_type t, const core::static_shape& shape,
                                 const std::vector<std::int64_t>& v) {
  return graph::make_constant_node_from_values(t, shape, v)->output_port(0);
}

// Updates take the element type of the data and the shape of the indices, as the node requires of
// static types and shapes. Tests of mismatched updates therefore pass their own tensors or build
// the node directly.
std::shared_ptr<axis_scatter_op_v2> make_node(core::element_type data_type, core::element_type index_type,
                                              const core::static_shape& data,
                                              const core::static_shape& indices, R reduction, bool include) {
  return make_axis_scatter_op_v2(input_of(data_type, ps(data)), input_of(index_type, ps(indices)),
                                 input_of(data_type, ps(indices)), input_of(core::element_type_i64, {}),
                                 reduction, include);
}

// Evaluates the node on host tensors built from the lists.
std::vector<double> scatter(const graph::node_base& node, core::element_type data_type,
                            core::element_type index_type, const core::static_shape& data_shape,
                            const std::vector<double>& data, const core::static_shape& indices_shape,
                            const std::vector<double>& indices, const std::vector<double>& updates,
                            std::int64_t axis, bool* ok = nullptr) {
  // The output starts with shape {} and must come back with the shape of the data, so evaluation
  // has to give it its final shape. The check after the call relies on that.
  graph::tensor_list outputs{core::tensor_handle_allocate(data_type, {}, core::make_default_allocator())};
  // All values cross as doubles, so 64-bit integers are exact only up to 2^53 in magnitude. The
  // values used in these tests stay below that.
  const bool result = node.evaluate_on_host(
      outputs, {tensor_from_doubles(data_type, data_shape, data),
                tensor_from_doubles(index_type, indices_shape, indices),
                tensor_from_doubles(data_type, indices_shape, updates),
                tensor_from_doubles(core::element_type_i64, {}, {static_cast<double>(axis)})});
  // If evaluation throws, this line is not reached and ok keeps the value the caller gave it.
  if (ok != nullptr) *ok = result;
  EXPECT_EQ(core::tensor_handle_shape(outputs[0]), data_shape);
  return tensor_doubles(outputs[0]);
}

// include says whether the old value at a written position takes part in the reduction. Positions
// that no index names keep their old value either way.
struct worked_case {
  R reduction;
  bool include;
  std::vector<double> expected;
};

// Data {1, 2, 3, 4}, indices {0, 0, 3}, updates {10, 20, 30}, computed by hand.
TEST(AxisScatter, ReductionsOfTheWorkedI32Example) {
  // Position 0 receives 10 and 20, position 3 receives 30, and positions 1 and 2 receive nothing.
  // With the initial value, the sum at 0 is 1 + 10 + 20 = 31 and the mean is 31 / 3, floored to
  // 10; at 3 the mean is (4 + 30) / 2 = 17. Without it, the mean at 0 is 30 / 2 = 15. The plain
  // write keeps the later update, 20.
  const std::vector<worked_case> cases = {
      {R::none, true, {20, 2, 3, 30}},      {R::sum, true, {31, 2, 3, 34}},
      {R::sum, false, {30, 2, 3, 30}},      {R::product, true, {200, 2, 3, 120}},
      {R::product, false, {200, 2, 3, 30}}, {R::minimum, true, {1, 2, 3, 4}},
      {R::minimum, false, {10, 2, 3, 30}},  {R::maximum, true, {20, 2, 3, 30}},
      {R::mean, true, {10, 2, 3, 17}},      {R::mean, false, {15, 2, 3, 30}},
  };
  for (const worked_case& c : cases) {
    const auto node =
        make_node(core::element_type_i32, core::element_type_i64, {4}, {3}, c.reduction, c.include);
    EXPECT_EQ(scatter(*node, core::element_type_i32, core::element_type_i64, {4}, {1, 2, 3, 4}, {3},
                      {0, 0, 3}, {10, 20, 30}, 0),
              c.expected)
        << static_cast<int>(c.reduction) << " " << c.include;
  }
}

TEST(AxisScatter, IntegerMeanRoundsTowardNegativeInfinityAndFloatMeanDoesNot) {
  const auto i32 = make_node(core::element_type_i32, core::element_type_i32, {1}, {2}, R::mean, false);
  // The mean is -3 / 2 = -1.5, which goes down to -2. C++ integer division would truncate it to
  // -1, so the kernel cannot use a bare division here.
  EXPECT_EQ(scatter(*i32, core::element_type_i32, core::element_type_i32, {1}, {0}, {2}, {0, 0}, {-3, 0}, 0),
            (std::vector<double>{-2}));
  // The initial value counts as one more entry, which makes the divisor 3 + 1 = 4.
  const auto i64 = make_node(core::element_type_i64, core::element_type_i32, {1}, {3}, R::mean, true);
  // (-7 - 1 - 1 - 1) / 4 = -2.5 -> -3.
  EXPECT_EQ(scatter(*i64, core::element_type_i64, core::element_type_i32, {1}, {-7}, {3}, {0, 0, 0},
                    {-1, -1, -1}, 0),
            (std::vector<double>{-3}));
  const auto f32 = make_node(core::element_type_f32, core::element_type_i32, {1}, {2}, R::mean, false);
  EXPECT_EQ(scatter(*f32, core::element_type_f32, core::element_type_i32, {1}, {0}, {2}, {0, 0}, {-3, 0}, 0),
            (std::vector<double>{-1.5}));
}

TEST(AxisScatter, IntegerSumsAndProductsWrapAround) {
  const auto i32 = make_node(core::element_type_i32, core::element_type_i64, {2}, {2}, R::sum, true);
  // The largest i32 plus 1 becomes the smallest, and the smallest minus 1 becomes the largest.
  // Signed overflow is undefined in C++, so a plain signed addition in the kernel could not
  // promise this result.
  EXPECT_EQ(scatter(*i32, core::element_type_i32, core::element_type_i64, {2}, {2147483647.0, -2147483648.0},
                    {2}, {0, 1}, {1, -1}, 0),
            (std::vector<double>{-2147483648.0, 2147483647.0}));
  // 300 * 300 = 90000 = 65536 + 24464 in 16 bits.
  const auto i16 = make_node(core::element_type_i16, core::element_type_i64, {1}, {1}, R::product, true);
  EXPECT_EQ(scatter(*i16, core::element_type_i16, core::element_type_i64, {1}, {300}, {1}, {0}, {300}, 0),
            (std::vector<double>{24464}));
  const auto u32 = make_node(core::element_type_u32, core::element_type_i64, {1}, {1}, R::product, true);
  // 65536 * 65536 = 2^32, of which the low 32 bits are 0.
  EXPECT_EQ(scatter(*u32, core::element_type_u32, core::element_type_i64, {1}, {65536}, {1}, {0}, {65536}, 0),
            (std::vector<double>{0}));
}

TEST(AxisScatter, RowsAlongAxisZeroAndNegativeAxis) {
  // Data [3, 3], indices [[1, 0, 2]], updates [[10, 11, 12]].
  const std::vector<double> data = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // An entry at (0, j) goes to row indices[0, j] and stays in column j, so 10 lands at (1, 0), 11
  // at (0, 1) and 12 at (2, 2).
  const std::vector<double> expected = {0, 11, 2, 10, 4, 5, 6, 7, 12};
  // A negative axis counts from the end: -2 + 2 = 0 selects the same rows.
  for (std::int64_t axis : {0, -2}) {
    // The plain node takes no reduction, so the named positions are simply overwritten.
    const axis_scatter_op node(
        input_of(core::element_type_f32, ps({3, 3})), input_of(core::element_type_i64, ps({1, 3})),
        input_of(core::element_type_f32, ps({1, 3})), input_of(core::element_type_i64, {}));
    EXPECT_EQ(scatter(node, core::element_type_f32, core::element_type_i64, {3, 3}, data, {1, 3}, {1, 0, 2},
                      {10, 11, 12}, axis),
              expected);
  }
}

TEST(AxisScatter, IndexWideningNegativeIndicesAndEmptyIndices) {
  std::vector<double> data(256, 0.0);
  const auto u8 = make_node(core::element_type_i32, core::element_type_u8, {256}, {1}, R::none, true);
  std::vector<double> out =
      scatter(*u8, core::element_type_i32, core::element_type_u8, {256}, data, {1}, {200}, {7}, 0);
  EXPECT_EQ(out[200], 7);
  const auto i8 = make_node(core::element_type_i32, core::element_type_i8, {256}, {1}, R::sum, true);
  // The index -1 means 256 - 1 = 255, which does not fit in i8, so the index must be widened
  // before the axis length is added. The data list still holds zeros after the first call, hence 0
  // + 5 = 5.
  out = scatter(*i8, core::element_type_i32, core::element_type_i8, {256}, data, {1}, {-1}, {5}, 0);
  EXPECT_EQ(out[255], 5);
  // Indices with a zero dimension leave the data as it is, also without the initial values.
  const auto empty =
      make_node(core::element_type_i32, core::element_type_i64, {2, 2}, {0, 2}, R::product, false);
  // A product without initial values would start the written positions from 1. No position is
  // written here, so none may be reset.
  EXPECT_EQ(scatter(*empty, core::element_type_i32, core::element_type_i64, {2, 2}, {1, 2, 3, 4}, {0, 2}, {},
                    {}, 1),
            (std::vector<double>{1, 2, 3, 4}));
}

TEST(AxisScatter, BooleanDataCombinesLogicallyAndAsSignedBytes) {
  // Each written position gets a single update, so without the initial value the result there is
  // just that update. Sum acts as a logical or: position 1 holds 1, receives 0 and stays 1.
  // Product acts as a logical and: position 0 holds 0, receives 1 and stays 0.
  const std::vector<double> data = {0, 1, 0, 1};
  struct bool_case {
    R reduction;
    bool include;
    std::vector<double> expected;
  };
  // Indices {0, 1, 2} with updates {1, 0, 0}: position 3 is never written.
  const std::vector<bool_case> cases = {
      {R::sum, true, {1, 1, 0, 1}},      {R::product, true, {0, 0, 0, 1}}, {R::minimum, false, {1, 0, 0, 1}},
      {R::maximum, false, {1, 0, 0, 1}}, {R::minimum, true, {0, 0, 0, 1}}, {R::none, true, {1, 0, 0, 1}},
  };
  for (const bool_case& c : cases) {
    const auto node =
        make_node(core::element_type_boolean, core::element_type_i32, {4}, {3}, c.reduction, c.include);
    EXPECT_EQ(scatter(*node, core::element_type_boolean, core::element_type_i32, {4}, data, {3}, {0, 1, 2},
                      {1, 0, 0}, 0),
              c.expected)
        << static_cast<int>(c.reduction);
  }
}

TEST(AxisScatter, HalfPrecisionDataEvaluatesThroughPromotion) {
  const auto node = make_node(core::element_type_f16, core::element_type_i64, {4}, {3}, R::sum, true);
  // The node reports that it can evaluate f16, although axis_scatter_dispatch refuses the type
  // when called directly further down. The conversion therefore has to happen in the node's path,
  // before the kernels are reached.
  EXPECT_TRUE(node->has_evaluate());
  bool ok = false;
  // Inputs and results are exact in f16, for example 1 + 0.5 + 0.25 = 1.75, so plain equality can
  // be used.
  EXPECT_EQ(scatter(*node, core::element_type_f16, core::element_type_i64, {4}, {1, 2, 3, 4}, {3}, {0, 0, 3},
                    {0.5, 0.25, 8}, 0, &ok),
            (std::vector<double>{1.75, 2, 3, 12}));
  EXPECT_TRUE(ok);
  // The kernels themselves decline 16-bit floats and boolean indices.
  core::tensor_handle out =
      core::tensor_handle_allocate(core::element_type_f16, {4}, core::make_default_allocator());
  const core::tensor_handle half = tensor_from_doubles(core::element_type_f16, {4}, {1, 2, 3, 4});
  // An unsupported type makes the dispatch return false instead of throwing, which leaves the
  // decision to its caller.
  EXPECT_FALSE(axis_scatter_dispatch(
      core::element_type_f16, half, tensor_from_doubles(core::element_type_i64, {1}, {0}),
      tensor_from_doubles(core::element_type_f16, {1}, {1}), out, {4}, {1}, 0, R::none, true));
  const core::tensor_handle ints = tensor_from_doubles(core::element_type_i32, {4}, {1, 2, 3, 4});
  EXPECT_FALSE(axis_scatter_dispatch(
      core::element_type_i32, ints, tensor_from_doubles(core::element_type_boolean, {1}, {0}),
      tensor_from_doubles(core::element_type_i32, {1}, {1}), out, {4}, {1}, 0, R::none, true));
}

TEST(AxisScatter, HasEvaluateFollowsTheTypeTables) {
  for (bool v2 : {false, true}) {
    for (core::element_type data : {core::element_type_boolean, core::element_type_f32, core::element_type_i8,
                                    core::element_type_u16, core::element_type_f64}) {
      const graph::output_port d = input_of(data, ps({4}));
      const graph::output_port i = input_of(core::element_type_i32, ps({2}));
      const graph::output_port u = input_of(data, ps({2}));
      const graph::output_port a = input_of(core::element_type_i32, {});
      // f32 is supported by both forms, boolean only by v2, and the other three data types by
      // neither.
      const bool expected = data == core::element_type_f32 || (v2 && data == core::element_type_boolean);
      if (v2) {
        EXPECT_EQ(make_axis_scatter_op_v2(d, i, u, a, R::sum, true)->has_evaluate(), expected) << data;
      } else {
        EXPECT_EQ(make_axis_scatter_op(d, i, u, a)->has_evaluate(), expected) << data;
      }
    }
  }
  // Supported data is not enough: while the index type is still dynamic, the node does not claim
  // that it can evaluate.
  const auto dynamic_indices = make_axis_scatter_op(
      input_of(core::element_type_f32, ps({4})), input_of(core::element_type_dynamic, ps({2})),
      input_of(core::element_type_f32, ps({2})), input_of(core::element_type_i32, {}));
  EXPECT_FALSE(dynamic_indices->has_evaluate());
}

// Out-of-range indices and shapes that would reach outside the tensors are refused before any
// write.
TEST(AxisScatter, BadIndicesAndShapesAreCheckFailures) {
  // The node is declared with indices of {2, 3}, but the calls below pass other shapes. The checks
  // must therefore look at the tensors given at evaluation, not at the declared inputs.
  const auto node = make_node(core::element_type_i32, core::element_type_i64, {2, 3}, {2, 3}, R::sum, true);
  const std::vector<double> data = {1, 2, 3, 4, 5, 6};
  // Axis 1 has length 3, so valid indices run from -3 to 2. The values 3 and -4 are the first ones
  // outside on either side.
  for (double bad : {3.0, -4.0, 1e9}) {
    const std::string text = testing::error_text([&] {
      scatter(*node, core::element_type_i32, core::element_type_i64, {2, 3}, data, {1, 1}, {bad}, {9}, 1);
    });
    // A fragment of the message shows which check refused the input, which an exception type alone
    // would not tell.
    EXPECT_NE(text.find("outside the axis"), std::string::npos) << text;
  }
  // Indices longer than the data on another axis.
  EXPECT_NE(testing::error_text([&] {
              // Only the scatter axis may have more index entries than the data. Here axis 0 has 3
              // index rows against 2 data rows, and the third row has no counterpart in the data.
              scatter(*node, core::element_type_i32, core::element_type_i64, {2, 3}, data, {3, 1}, {0, 0, 0},
                      {1, 1, 1}, 1);
            }).find("longer than the data"),
            std::string::npos);
  // Updates of another shape than the indices.
  graph::tensor_list outputs{
      core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
  // One update value stands against two indices, so reading the updates by index position would
  // run past their end. scatter gives the updates the indices' shape, hence the direct call.
  EXPECT_NE(testing::error_text([&] {
              node->evaluate_on_host(outputs, {tensor_from_doubles(core::element_type_i32, {2, 3}, data),
                                               tensor_from_doubles(core::element_type_i64, {1, 2}, {0, 1}),
                                               tensor_from_doubles(core::element_type_i32, {1}, {5}),
                                               tensor_from_doubles(core::element_type_i64, {}, {1})});
            }).find("indices' shape"),
            std::string::npos);
  // Indices of another rank than the data.
  EXPECT_NE(
      testing::error_text([&] {
        // Indices of rank 1 give one coordinate per entry, which cannot name a position in data of
        // rank 2.
        scatter(*node, core::element_type_i32, core::element_type_i64, {2, 3}, data, {2}, {0, 1}, {1, 1}, 0);
      }).find("data's rank"),
      std::string::npos);
}

TEST(AxisScatter, AxisTensorChecksAtEvaluation) {
  const auto node = make_node(core::element_type_i32, core::element_type_i64, {2, 2}, {1, 1}, R::none, true);
  // Takes a finished axis tensor, because scatter can only make a scalar i64 one from a number.
  auto run = [&](const core::tensor_handle& axis) {
    graph::tensor_list outputs{
        core::tensor_handle_allocate(core::element_type_i32, {}, core::make_default_allocator())};
    node->evaluate_on_host(outputs, {tensor_from_doubles(core::element_type_i32, {2, 2}, {1, 2, 3, 4}),
                                     tensor_from_doubles(core::element_type_i64, {1, 1}, {0}),
                                     tensor_from_doubles(core::element_type_i32, {1, 1}, {5}), axis});
  };
  EXPECT_NE(testing::error_text([&] {
              run(tensor_from_doubles(core::element_type_i64, {0}, {}));
            }).find("no value"),
            std::string::npos);
  // Axis 2 is outside a rank of 2 and is reported as a node error, while the wrong axis types
  // below are expected as check failures.
  EXPECT_THROW(run(tensor_from_doubles(core::element_type_i64, {}, {2})), graph::node_check_error);
  EXPECT_THROW(run(tensor_from_doubles(core::element_type_f32, {}, {0})), core::check_failure_error);
  EXPECT_THROW(run(tensor_from_doubles(core::element_type_boolean, {}, {0})), core::check_failure_error);
  graph::tensor_list outputs;
  // The empty lists must be refused before a tensor is read from them.
  EXPECT_THROW(node->evaluate_on_host(outputs, {}), core::check_failure_error);
}

TEST(AxisScatter, ValidationRules) {
  // The parameters list the types first and then the shapes, both in the input order data,
  // indices, updates, axis.
  auto build = [](core::element_type data, core::element_type indices, core::element_type updates,
                  core::element_type axis, const core::partial_shape& ds, const core::partial_shape& is,
                  const core::partial_shape& us, const core::partial_shape& as) {
    return make_axis_scatter_op(input_of(data, ds), input_of(indices, is), input_of(updates, us),
                                input_of(axis, as));
  };
  const auto f32 = core::element_type_f32;
  const auto i64 = core::element_type_i64;
  const core::partial_shape d33 = ps({3, 3});
  const core::partial_shape i13 = ps({1, 3});
  // Indices must have an integer type, and the next line shows the same for the axis.
  EXPECT_THROW(build(f32, f32, f32, i64, d33, i13, i13, {}), graph::node_check_error);
  EXPECT_THROW(build(f32, i64, f32, f32, d33, i13, i13, {}), graph::node_check_error);
  // A one-dimensional axis input passes even with two elements, but the two-dimensional one on the
  // next line does not.
  EXPECT_NO_THROW(build(f32, i64, f32, i64, d33, i13, i13, ps({2})));
  EXPECT_THROW(build(f32, i64, f32, i64, d33, i13, i13, ps({1, 1})), graph::node_check_error);
  // Each index entry supplies one coordinate per data axis, so indices of rank 2 cannot address
  // data of rank 3.
  EXPECT_THROW(build(f32, i64, f32, i64, ps({2, 2, 2}), i13, i13, {}), graph::node_check_error);
  // Updates must match the indices in each dimension and, as the next line shows, the data in
  // element type.
  EXPECT_THROW(build(f32, i64, f32, i64, d33, ps({2, 3}), ps({2, 4}), {}), graph::node_check_error);
  EXPECT_THROW(build(core::element_type_i32, i64, f32, i64, d33, i13, i13, {}), graph::node_check_error);
  // With an unknown data rank there is nothing to compare the index rank with, so the node is
  // built and the output rank stays unknown.
  const auto dynamic_rank = build(f32, i64, f32, i64, core::partial_shape_make_dynamic(), i13, i13, {});
  EXPECT_FALSE(core::partial_shape_rank_is_static(dynamic_rank->output_partial_shape(0)));
  // A dynamic data type merges with the static type of the updates, so the output becomes i32.
  const auto merged = build(core::element_type_dynamic, i64, core::element_type_i32, i64, d33, i13, i13, {});
  EXPECT_EQ(merged->output_element_type(0), core::element_type_i32);
  EXPECT_EQ(merged->output_partial_shape(0), d33);
  // A constant axis is checked against the data's rank.
  EXPECT_THROW(make_axis_scatter_op(input_of(f32, ps({2, 2})), input_of(i64, ps({1, 1})),
                                    input_of(f32, ps({1, 1})), axis_constant(i64, {}, {2})),
               graph::node_check_error);
  // Scalar data still accepts axis 0 although it has no dimension, so a range check of axis < rank
  // alone would be too strict.
  EXPECT_NO_THROW(make_axis_scatter_op(input_of(f32, {}), input_of(i64, {}), input_of(f32, {}),
                                       axis_constant(i64, {}, {0})));
  // A constant axis that holds no value is refused while building. The same defect in an axis
  // tensor shows up only at evaluation.
  EXPECT_THROW(make_axis_scatter_op(input_of(f32, ps({2, 2})), input_of(i64, ps({1, 1})),
                                    input_of(f32, ps({1, 1})), axis_constant(i64, {0}, {})),
               graph::node_check_error);
  // The mean of booleans is refused by the reducing form only.
  const graph::output_port b = input_of(core::element_type_boolean, ps({4}));
  const graph::output_port i = input_of(i64, ps({2}));
  const graph::output_port u = input_of(core::element_type_boolean, ps({2}));
  const graph::output_port a = input_of(i64, {});
  EXPECT_THROW(make_axis_scatter_op_v2(b, i, u, a, R::mean, true), graph::node_check_error);
  EXPECT_NO_THROW(make_axis_scatter_op_v2(b, i, u, a, R::sum, true));
  // A dynamic data dimension sets the first flag of input 0.
  const auto dynamic = build(f32, i64, f32, i64, core::partial_shape_from_text("[?,3]"), i13, i13, {});
  EXPECT_TRUE(dynamic->input_entries()[0].flag_a);
}

TEST(AxisScatter, AttributesCopiesAndNames) {
  // Both attributes differ from the defaults checked at the end of this test, so a clone that lost
  // them would be noticed.
  const auto node = make_node(core::element_type_f32, core::element_type_i64, {4}, {2}, R::maximum, false);
  testing::recording_attribute_visitor visitor;
  node->visit_attributes(visitor);
  EXPECT_EQ(visitor.texts["reduction"], "max");
  // The order of calls is part of the check: reduction comes before use_init_val and is passed as
  // text instead of a number.
  EXPECT_EQ(visitor.calls,
            (std::vector<std::string>{"begin reduction", "text reduction", "end reduction",
                                      "begin use_init_val", "other use_init_val", "end use_init_val"}));
  // The new inputs may differ from the old ones in shape and index type. The reduction and the
  // flag must carry over.
  const auto copy = std::dynamic_pointer_cast<axis_scatter_op_v2>(node->clone_on_inputs(
      {input_of(core::element_type_f32, ps({5})), input_of(core::element_type_i32, ps({2})),
       input_of(core::element_type_f32, ps({2})), input_of(core::element_type_i64, {})}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->reduction(), R::maximum);
  EXPECT_FALSE(copy->include_initial_values());
  // A clone needs all four inputs, so a list with one is refused.
  EXPECT_THROW(node->clone_on_inputs({input_of(core::element_type_f32, ps({5}))}), graph::node_check_error);
  const core::enum_text_table& names = axis_scatter_reduction_names();
  EXPECT_EQ(names.type_name().size(), 41u);
  // One length for each name of the values 0 to 5, in enum order. The loop converts each number in
  // turn, so the values must stay contiguous.
  const std::vector<std::size_t> lengths = {4, 3, 4, 3, 3, 4};
  for (std::int32_t v = 0; v < 6; ++v) EXPECT_EQ(core::enum_value_to_name(names, v).size(), lengths[v]);
  // Lookup by name ignores case: the upper-case form still finds value 5.
  EXPECT_EQ(core::enum_value_from_name(names, "MEAN"), 5);
  EXPECT_THROW(core::enum_value_from_name(names, "average"), core::check_failure_error);
  EXPECT_EQ(axis_scatter_op_v2().reduction(), R::none);
  EXPECT_TRUE(axis_scatter_op_v2().include_initial_values());
}

// Random tables against numpy: np.<ufunc>.at with the index tuple of the scatter, fancy
// assignment for the plain write, floor division of the sums for the integer mean.
TEST(AxisScatter, RandomTablesMatchNumpy) {
  // The comparison needs numpy, and without it the test is skipped instead of failed.
  if (!testing::numpy_available()) GTEST_SKIP() << "numpy is not installed";
  // The dtype is kept as Python source text for pasting into the program. is_unsigned keeps
  // negative values out of the generated data and updates.
  struct type_case {
    core::element_type type;
    const char* numpy;
    bool is_unsigned;
  };
  const std::vector<type_case> types = {
      {core::element_type_i32, "np.int32", false}, {core::element_type_f32, "np.float32", false},
      {core::element_type_i64, "np.int64", false}, {core::element_type_i16, "np.int16", false},
      {core::element_type_u32, "np.uint32", true}, {core::element_type_u64, "np.uint64", true}};
  const std::vector<core::element_type> index_types = {core::element_type_i8, core::element_type_u16,
                                                       core::element_type_i32, core::element_type_i64};
  const std::vector<std::pair<R, const char*>> reductions = {{R::none, "none"},    {R::sum, "sum"},
                                                             {R::product, "prod"}, {R::minimum, "min"},
                                                             {R::maximum, "max"},  {R::mean, "mean"}};
  struct table_case {
    type_case type;
    core::element_type index_type;
    R reduction;
    bool include;
    core::static_shape data_shape, indices_shape;
    std::vector<double> data, indices, updates;
    std::int64_t axis;
  };
  // The fixed seed gives the same cases on each run, so a case number in a failure message can be
  // traced.
  std::mt19937 random(47);
  std::vector<table_case> cases;
  std::ostringstream program;
  // ref builds full coordinates by replacing one entry of np.indices with ix. It uses ufunc.at
  // because o[idx] += u would apply repeated indices only once. Without initial values, the
  // written positions are reset before any update, so no reset can wipe out a result. For the
  // mean, c counts the updates per position and m limits the division to written positions, which
  // also avoids dividing by zero. The plain write loops in row-major order, so the last repeated
  // index wins.
  program << "def ref(d, ix, u, axis, red, inc):\n"
             "  n = d.shape[axis]\n"
             "  ix = np.where(ix < 0, ix + n, ix)\n"
             "  grid = list(np.indices(ix.shape))\n"
             "  grid[axis] = ix\n"
             "  idx = tuple(grid)\n"
             "  o = d.copy()\n"
             "  if red == 'none':\n"
             "    for p in np.ndindex(ix.shape):\n"
             "      o[tuple(g[p] for g in idx)] = u[p]\n"
             "    return o\n"
             "  isf = np.issubdtype(d.dtype, np.floating)\n"
             "  info = np.finfo(d.dtype) if isf else np.iinfo(d.dtype)\n"
             "  init = {'sum': 0, 'mean': 0, 'prod': 1, 'min': info.max,\n"
             "          'max': (-info.max if isf else info.min)}[red]\n"
             "  if not inc:\n"
             "    o[idx] = init\n"
             "  f = {'sum': np.add, 'mean': np.add, 'prod': np.multiply, 'min': np.minimum, 'max': "
             "np.maximum}[red]\n"
             "  f.at(o, idx, u)\n"
             "  if red == 'mean':\n"
             "    c = np.zeros(d.shape, np.int64)\n"
             "    np.add.at(c, idx, 1)\n"
             "    m = c > 0\n"
             "    div = c + (1 if inc else 0)\n"
             "    if isf:\n"
             "      o[m] = o[m] / div[m].astype(d.dtype)\n"
             "    else:\n"
             "      o[m] = np.floor_divide(o[m].astype(np.int64), div[m])\n"
             "  return o\n";
  // Type, index type, reduction and flag repeat together every 24 cases, so 240 cases go through
  // that pattern ten times with new shapes and values.
  for (int n = 0; n < 240; ++n) {
    table_case c;
    c.type = types[n % types.size()];
    c.index_type = index_types[(n / 3) % index_types.size()];
    c.reduction = reductions[(n / 2) % reductions.size()].first;
    c.include = (n / 12) % 2 == 0;
    const std::size_t rank = 1 + random() % 3;
    for (std::size_t k = 0; k < rank; ++k) c.data_shape.push_back(1 + random() % 4);
    c.axis = static_cast<std::int64_t>(random() % rank);
    for (std::size_t k = 0; k < rank; ++k) {
      // On the scatter axis the indices may be longer than the data, up to 5 entries against at
      // most 4, which forces repeats. On the other axes they must not exceed the data.
      c.indices_shape.push_back(static_cast<std::int64_t>(k) == c.axis ? 1 + random() % 5
                                                                       : 1 + random() % c.data_shape[k]);
    }
    const auto length = static_cast<std::int64_t>(c.data_shape[c.axis]);
    const bool unsigned_index = c.index_type == core::element_type_u16;
    // Values stay small, 0 to 8 or -4 to 4. A position takes at most 5 updates, so a signed or
    // float product reaches at most 4^6 = 4096, which is exact in i16 and f32 too.
    for (std::uint64_t k = 0; k < shape_element_count(c.data_shape); ++k)
      c.data.push_back(c.type.is_unsigned ? random() % 9 : static_cast<double>(random() % 9) - 4);
    for (std::uint64_t k = 0; k < shape_element_count(c.indices_shape); ++k) {
      // For an axis of length 4 this gives 0 to 3, or -4 to -1 when the length is subtracted. u16
      // cannot hold negative values, so nothing is subtracted for it.
      const std::int64_t v =
          static_cast<std::int64_t>(random() % length) - (unsigned_index ? 0 : (random() % 2) * length);
      c.indices.push_back(static_cast<double>(v));
      c.updates.push_back(c.type.is_unsigned ? random() % 9 : static_cast<double>(random() % 9) - 4);
    }
    // Negative axes now and then.
    const std::int64_t given_axis = n % 5 == 0 ? c.axis - static_cast<std::int64_t>(rank) : c.axis;
    // The program gets the non-negative axis and int64 indices, while the node gets given_axis and
    // the index type of the case. Both must still lead to the same result.
    program << "out(ref(np.array(" << testing::python_list(c.data) << ", dtype=" << c.type.numpy
            << ").reshape(" << testing::python_list(c.data_shape) << "), np.array("
            << testing::python_list(c.indices) << ", dtype=np.int64).reshape("
            << testing::python_list(c.indices_shape) << "), np.array(" << testing::python_list(c.updates)
            << ", dtype=" << c.type.numpy << ").reshape(" << testing::python_list(c.indices_shape) << "), "
            << c.axis << ", '" << reductions[(n / 2) % reductions.size()].second << "', "
            << (c.include ? "True" : "False") << "))\n";
    // The axis is replaced only after the program line is written, so from here on it is the
    // node's form. With rank 3, axis 1 becomes -2.
    c.axis = given_axis;
    cases.push_back(std::move(c));
  }
  // The whole batch runs as one program, so each out call has to yield exactly one line.
  const std::vector<std::string> lines = testing::run_numpy_program(program.str());
  // This check must be fatal, because the loop below uses one index for both lists and would read
  // past a shorter one.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const table_case& c = cases[n];
    const auto node =
        make_node(c.type.type, c.index_type, c.data_shape, c.indices_shape, c.reduction, c.include);
    const std::vector<double> got = scatter(*node, c.type.type, c.index_type, c.data_shape, c.data,
                                            c.indices_shape, c.indices, c.updates, c.axis);
    const testing::numpy_array expected = testing::parse_numpy_line(lines[n]);
    EXPECT_EQ(expected.shape, c.data_shape) << n;
    // Exact comparison suits f32 as well: the small sums and products have no rounding error, and
    // the mean adds a single division.
    EXPECT_EQ(got, expected.values) << "case " << n << " type " << c.type.type << " reduction "
                                    << static_cast<int>(c.reduction) << " include " << c.include;
  }
}

}  // namespace
}  // namespace inferium::ops
