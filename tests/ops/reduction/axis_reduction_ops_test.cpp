/*
 * Checks reductions over a set of axes: sums, means, products, absolute sums, root sums of squares
 * and logical and. Axes are supplied twice, as a constant when the node is built, which fixes the
 * inferred shape, and as a tensor when it is evaluated on the host. A sweep over axis sets
 * compares float results with a slow double-precision reference, and hand-worked tables cover
 * integer rounding, wrapping, empty axes and infinities. The remaining tests cover argument
 * checks, copying, and value bounds, which travel through the tensor descriptors of the inputs
 * instead of evaluation tensors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/tensor_descriptor.hpp"
#include "inferium/ops/reduction/abs_sum_reduction_op.hpp"
#include "inferium/ops/reduction/logical_and_reduction_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/product_reduction_op.hpp"
#include "inferium/ops/reduction/root_sum_square_reduction_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Wraps the axes in a one-dimensional i64 constant, so the node can read them while inferring its
// output shape. An empty list gives a constant of shape [0], meaning that no axis is reduced.
graph::output_port axes_constant(const std::vector<std::int64_t>& axes) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{axes.size()}, axes)
      ->output_port(0);
}
// The same axes as an evaluation input. Tests that use both helpers have to pass matching lists,
// or the inferred shape and the computed result would describe different reductions.
core::tensor_handle axes_tensor(const std::vector<std::int64_t>& axes) {
  return tensor_of(core::element_type_i64, {axes.size()}, axes);
}

// Selects both the operation under test and the matching branch of the reference, so a new
// enumerator needs a case in each switch.
enum class member { sum, mean, product, abs_sum, root_sum_square };

using node_maker = std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&, bool)>;
// Hides the different factory functions behind one signature, which lets the tests loop over them.
node_maker maker(member m) {
  switch (m) {
    case member::sum:
      return [](auto& d, auto& a, bool k) { return make_sum_reduction_op(d, a, k); };
    case member::mean:
      return [](auto& d, auto& a, bool k) { return make_mean_reduction_op(d, a, k); };
    case member::product:
      return [](auto& d, auto& a, bool k) { return make_product_reduction_op(d, a, k); };
    case member::abs_sum:
      return [](auto& d, auto& a, bool k) { return make_abs_sum_reduction_op(d, a, k); };
    case member::root_sum_square:
      return [](auto& d, auto& a, bool k) { return make_root_sum_square_reduction_op(d, a, k); };
  }
  // Not reached for the listed enumerators. An empty function would throw std::bad_function_call
  // when invoked.
  return {};
}

// Brute-force reference in double precision: every data element is mapped to its output element
// through its coordinate.
std::vector<double> reference(member m, const std::vector<double>& data, const core::static_shape& shape,
                              const std::vector<bool>& reduced) {
  // Starting at 1 leaves one output element when all axes are reduced. Reduced axes contribute a
  // factor of 1, so kept and dropped axes need no separate handling here.
  std::uint64_t out_count = 1;
  for (std::size_t a = 0; a < shape.size(); ++a) out_count *= reduced[a] ? 1 : shape[a];
  // Accumulators start at the identity of the operation: 1 for a product, which a 0 would wipe
  // out, and 0 for the sums.
  std::vector<double> acc(out_count, m == member::product ? 1.0 : 0.0);
  std::vector<std::uint64_t> count(out_count, 0);
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    std::uint64_t rest = i;
    std::vector<std::uint64_t> coord(shape.size());
    // Recovers the coordinate from the flat row-major index, fastest axis first. For shape {2, 3,
    // 4}, index 17 gives 17 % 4 = 1, then 4 % 3 = 1, then 1, so the coordinate is (1, 1, 1).
    for (std::size_t a = shape.size(); a-- > 0;) {
      coord[a] = rest % shape[a];
      rest /= shape[a];
    }
    std::uint64_t o = 0;
    // Builds the flat output index from the axes that remain. With axis 1 reduced, coordinate (1,
    // 1, 1) maps to 1 * 4 + 1 = 5.
    for (std::size_t a = 0; a < shape.size(); ++a) {
      if (!reduced[a]) o = o * shape[a] + coord[a];
    }
    const double x = data[i];
    switch (m) {
      case member::sum:
      case member::mean:
        acc[o] += x;
        break;
      case member::product:
        acc[o] *= x;
        break;
      case member::abs_sum:
        acc[o] += std::fabs(x);
        break;
      case member::root_sum_square:
        acc[o] += x * x;
        break;
    }
    ++count[o];
  }
  // Mean and root are finished only after all data is gathered. The division needs at least one
  // element in each group, which holds because the shape used with this reference has no zero
  // extent.
  for (std::uint64_t o = 0; o < out_count; ++o) {
    if (m == member::mean) acc[o] /= static_cast<double>(count[o]);
    if (m == member::root_sum_square) acc[o] = std::sqrt(acc[o]);
  }
  return acc;
}

TEST(AxisReductionOpsTest, EveryAxisSetWithAndWithoutKeptAxesAgainstAReference) {
  const core::static_shape shape{2, 3, 4};
  std::vector<double> values(24);
  // Each value is a multiple of 1/16 and fits a float exactly. Indices divisible by 3 are
  // negative, from -0.75 at index 0, and the rest are positive, so sums and absolute sums differ;
  // none is zero, which would hide errors in a product.
  for (int i = 0; i < 24; ++i) values[i] = 0.75 + 0.0625 * ((i * 7) % 11) - (i % 3 == 0 ? 1.5 : 0.0);
  std::vector<float> fvalues(values.begin(), values.end());
  // The reference reads the values back from float, so both sides start from identical input.
  std::vector<double> exact(fvalues.begin(), fvalues.end());
  for (member m : {member::sum, member::mean, member::product, member::abs_sum, member::root_sum_square}) {
    // The three low bits choose the reduced axes: set 5 is binary 101 and reduces axes 0 and 2,
    // giving shape [3], or [1,3,1] with kept axes. Set 0 passes an empty axis list and keeps the
    // full shape.
    for (int set = 0; set < 8; ++set) {
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(m)) + " set " + std::to_string(set) +
                     (keep ? " keep" : ""));
        std::vector<std::int64_t> axes;
        std::vector<bool> reduced(3, false);
        core::static_shape out_shape;
        for (std::size_t a = 0; a < 3; ++a) {
          reduced[a] = (set >> a & 1) != 0;
          // Negative spellings of the same axes must give the same result.
          if (reduced[a]) axes.push_back(a == 1 ? -2 : static_cast<std::int64_t>(a));
          if (!reduced[a])
            out_shape.push_back(shape[a]);
          else if (keep)
            out_shape.push_back(1);
        }
        auto node = maker(m)(input_of(core::element_type_f32, ps("[2,3,4]")), axes_constant(axes), keep);
        EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_static_shape(out_shape));
        // The output starts with shape {0}, so evaluation has to give it the right shape itself;
        // the check after the call relies on that.
        graph::tensor_list outputs = {
            core::tensor_handle_allocate(core::element_type_f32, {0}, core::make_default_allocator())};
        ASSERT_TRUE(node->evaluate_on_host(
            outputs, {tensor_of<float>(core::element_type_f32, shape, fvalues), axes_tensor(axes)}));
        EXPECT_EQ(core::tensor_handle_shape(outputs[0]), out_shape);
        const std::vector<double> want = reference(m, exact, shape, reduced);
        const std::vector<float> got = values_of<float>(outputs[0]);
        // A fatal check, because the loop below indexes both vectors by the length of the
        // reference.
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t o = 0; o < want.size(); ++o)
          EXPECT_NEAR(got[o], want[o], 1e-5 * (1 + std::fabs(want[o])));
      }
    }
  }
}

// Evaluates once into an output that starts empty and returns its elements. The axes have to
// repeat those the node was built with. The check is non-fatal because gtest's ASSERT macros can't
// be used in a function that returns a value.
template <typename T>
std::vector<T> run(const graph::node_ptr& node, core::element_type type, const core::static_shape& shape,
                   const std::vector<T>& data, const std::vector<std::int64_t>& axes) {
  graph::tensor_list outputs = {core::tensor_handle_allocate(type, {0}, core::make_default_allocator())};
  EXPECT_TRUE(node->evaluate_on_host(outputs, {tensor_of<T>(type, shape, data), axes_tensor(axes)}));
  return values_of<T>(outputs[0]);
}

TEST(AxisReductionOpsTest, IntegerMembersHandWorked) {
  const auto i32 = core::element_type_i32;
  auto node = [&](member m, const char* shape, std::vector<std::int64_t> axes, bool keep = false) {
    return maker(m)(input_of(i32, ps(shape)), axes_constant(axes), keep);
  };
  const std::vector<std::int32_t> one_to_six{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(run<std::int32_t>(node(member::sum, "[2,3]", {1}), i32, {2, 3}, one_to_six, {1}),
            (std::vector<std::int32_t>{6, 15}));
  // Axis 1 given twice still counts once: the rows sum to 6 and 15 and are not added a second
  // time.
  EXPECT_EQ(run<std::int32_t>(node(member::sum, "[2,3]", {1, 1}), i32, {2, 3}, one_to_six, {1, 1}),
            (std::vector<std::int32_t>{6, 15}));
  EXPECT_EQ(run<std::int32_t>(node(member::sum, "[2,3]", {0, 1}), i32, {2, 3}, one_to_six, {0, 1}),
            (std::vector<std::int32_t>{21}));
  // Row sums 6 and 15 divided by 3 elements.
  EXPECT_EQ(run<std::int32_t>(node(member::mean, "[2,3]", {1}), i32, {2, 3}, one_to_six, {1}),
            (std::vector<std::int32_t>{2, 5}));
  // The integer mean truncates toward zero: -7 / 2 gives -3, where rounding down would give -4.
  EXPECT_EQ(run<std::int32_t>(node(member::mean, "[2]", {0}), i32, {2}, {-7, 0}, {0}),
            (std::vector<std::int32_t>{-3}));
  EXPECT_EQ(run<std::int32_t>(node(member::product, "[2,3]", {0}), i32, {2, 3}, one_to_six, {0}),
            (std::vector<std::int32_t>{4, 10, 18}));
  EXPECT_EQ(run<std::int32_t>(node(member::abs_sum, "[2]", {0}), i32, {2}, {-3, 4}, {0}),
            (std::vector<std::int32_t>{7}));
  // The lowest 32-bit value has no positive counterpart in its type, so its absolute value wraps
  // back to itself.
  const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(run<std::int32_t>(node(member::abs_sum, "[1]", {0}), i32, {1}, {lowest}, {0}),
            (std::vector<std::int32_t>{lowest}));
  // Sums wrap instead of overflowing.
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(run<std::int32_t>(node(member::sum, "[2]", {0}), i32, {2}, {top, 1}, {0}),
            (std::vector<std::int32_t>{lowest}));
  // An empty reduced axis: identities, and the mean leaves its zero sums undivided.
  EXPECT_EQ(run<std::int32_t>(node(member::sum, "[2,0]", {1}), i32, {2, 0}, {}, {1}),
            (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(run<std::int32_t>(node(member::mean, "[2,0]", {1}), i32, {2, 0}, {}, {1}),
            (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(run<std::int32_t>(node(member::product, "[2,0]", {1}), i32, {2, 0}, {}, {1}),
            (std::vector<std::int32_t>{1, 1}));
  // Here the axis that remains has length 0, so there is no output element at all, unlike the
  // cases above where two groups exist but hold nothing.
  EXPECT_TRUE(run<std::int32_t>(node(member::mean, "[0,2]", {1}), i32, {0, 2}, {}, {1}).empty());
  // 64-bit unsigned mean divides unsigned.
  auto u64 = make_mean_reduction_op(input_of(core::element_type_u64, ps("[2]")), axes_constant({0}), false);
  // The value big - 1 has its top bit set. Read as signed it would be -2, and halving that would
  // give -1, which is all ones and not the expected half.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(run<std::uint64_t>(u64, core::element_type_u64, {2}, {big - 1, 0}, {0}),
            (std::vector<std::uint64_t>{(big - 1) / 2}));
}

// Exact comparison works because the expected results are representable. Near 1e8 neighbouring
// floats are 8 apart, so adding 1 rounds back to 1e8 each time, while the eight ones together make
// exactly one step.
TEST(AxisReductionOpsTest, FloatMembersHandWorked) {
  const auto f32 = core::element_type_f32;
  auto node = [&](member m, const char* shape, std::vector<std::int64_t> axes) {
    return maker(m)(input_of(f32, ps(shape)), axes_constant(axes), false);
  };
  EXPECT_EQ(run<float>(node(member::product, "[2,2]", {0}), f32, {2, 2}, {1, 2, 3, 4}, {0}),
            (std::vector<float>{3, 8}));
  EXPECT_EQ(run<float>(node(member::root_sum_square, "[2]", {0}), f32, {2}, {3, 4}, {0}),
            (std::vector<float>{5}));
  // Compensated summation keeps the small terms that plain float addition would lose.
  EXPECT_EQ(run<float>(node(member::sum, "[9]", {0}), f32, {9}, {1e8f, 1, 1, 1, 1, 1, 1, 1, 1}, {0}),
            (std::vector<float>{1e8f + 8.0f}));
  // Compensated summation subtracts running totals, and infinity minus infinity is NaN. The
  // infinite total has to come through without being spoiled by the correction term.
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(run<float>(node(member::sum, "[3]", {0}), f32, {3}, {1, inf, 2}, {0}), (std::vector<float>{inf}));
  // A float mean over no elements is NaN, while the integer mean over an empty axis is 0.
  EXPECT_TRUE(std::isnan(run<float>(node(member::mean, "[0]", {0}), f32, {0}, {}, {0})[0]));
  // A 64-bit float root of sum of squares goes to the promoted-type fallback, which does not
  // cover it.
  auto f64 = make_root_sum_square_reduction_op(input_of(core::element_type_f64, ps("[2]")),
                                               axes_constant({0}), false);
  // Construction with f64 succeeds; the lack of a host kernel shows only through this query.
  EXPECT_FALSE(f64->has_evaluate());
}

TEST(AxisReductionOpsTest, LogicalAnd) {
  const auto b = core::element_type_boolean;
  // Builds the node for one axis of a 2 by 2 boolean input; the same axis must be passed again to
  // the evaluation.
  auto over = [&](std::int64_t axis) {
    return make_logical_and_reduction_op(input_of(b, ps("[2,2]")), axes_constant({axis}), false);
  };
  // Rows are {1, 0} and {1, 1}. Combining along axis 1 gives {0, 1}, and along axis 0 gives {1,
  // 0}.
  const std::vector<std::uint8_t> data{1, 0, 1, 1};
  EXPECT_EQ(run<std::uint8_t>(over(1), b, {2, 2}, data, {1}), (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(run<std::uint8_t>(over(0), b, {2, 2}, data, {0}), (std::vector<std::uint8_t>{1, 0}));
  graph::tensor_list outputs = {core::tensor_handle_allocate(b, {0}, core::make_default_allocator())};
  // Data of another element type at evaluation is declined with false, whereas the same type at
  // construction throws, as checked next.
  EXPECT_FALSE(over(0)->evaluate_on_host(
      outputs, {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 1}), axes_tensor({0})}));
  EXPECT_THROW(
      make_logical_and_reduction_op(input_of(core::element_type_i32, ps("[2]")), axes_constant({0}), false),
      core::general_error);
  // An unknown element type is let through at construction because it may still turn out to be
  // boolean.
  EXPECT_NO_THROW(make_logical_and_reduction_op(input_of(core::element_type_dynamic, ps("[2]")),
                                                axes_constant({0}), false));
}

TEST(AxisReductionOpsTest, ValidationAndCopies) {
  auto data = [](core::element_type t) { return input_of(t, ps("[2,3,4]")); };
  EXPECT_THROW(make_sum_reduction_op(data(core::element_type_boolean), axes_constant({0}), false),
               core::general_error);
  EXPECT_THROW(
      make_sum_reduction_op(data(core::element_type_f32), input_of(core::element_type_f32, ps("[1]")), false),
      core::general_error);
  // The data has rank 3, so the valid axes end at 2. The constant lets the constructor see the
  // value and refuse it early.
  EXPECT_THROW(make_sum_reduction_op(data(core::element_type_f32), axes_constant({3}), false),
               core::general_error);
  // The axes input may not have rank 2, even though its type is accepted.
  EXPECT_THROW(make_mean_reduction_op(data(core::element_type_f32),
                                      input_of(core::element_type_i64, ps("[2,1]")), false),
               core::general_error);
  for (core::element_type t : {core::element_type_f16, core::element_type_u8, core::element_type_dynamic}) {
    EXPECT_NO_THROW(make_sum_reduction_op(data(t), axes_constant({0}), false));
  }
  // Infers a shape while the axis values are unknown, because a plain input stands where the
  // constant was.
  auto open = [&](const char* axes_shape, bool keep) {
    return core::partial_shape_to_text(make_sum_reduction_op(data(core::element_type_f32),
                                                             input_of(core::element_type_i64, ps(axes_shape)),
                                                             keep)
                                           ->output_partial_shape(0));
  };
  // With kept axes the rank is still known to be 3, but any of the dimensions might become 1, so
  // each one is unknown.
  EXPECT_EQ(open("[1]", true), "[?,?,?]");
  auto node = make_sum_reduction_op(data(core::element_type_f32), axes_constant({1}), true);
  // The copy is given the same two source ports, so its shape can differ only if the keep flag was
  // lost: [2,4] instead of [2,1,4].
  auto copy = std::dynamic_pointer_cast<sum_reduction_op>(node->clone_on_inputs(
      {node->input_source_node(0)->output_port(0), node->input_source_node(1)->output_port(0)}));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->get_keep_reduced_axes());
  EXPECT_EQ(copy->output_partial_shape(0), ps("[2,1,4]"));
  EXPECT_THROW(node->clone_on_inputs({node->input_source_node(0)->output_port(0)}), core::general_error);
  EXPECT_FALSE(sum_reduction_op().get_keep_reduced_axes());
}

}  // namespace
}  // namespace inferium::ops

namespace inferium::ops {
namespace {

using namespace inferium::testing;

TEST(AxisReductionOpsTest, ProductBoundsOnlyOverNonNegativeDataBounds) {
  // Builds a product node whose data is known only as a range. The first value tensor of a
  // descriptor acts as the lower bound and the second as the upper bound.
  auto bounded = [](const std::vector<float>& lower, const std::vector<float>& upper) {
    graph::output_port data = input_of(core::element_type_f32, core::partial_shape_from_text("[2]"));
    graph::tensor_descriptor& d = data.node_shared()->output_descriptor(0);
    d.set_value_tensor_1(tensor_of<float>(core::element_type_f32, {2}, lower));
    d.set_value_tensor_2(tensor_of<float>(core::element_type_f32, {2}, upper));
    graph::output_port axes = axes_constant({0});
    const core::tensor_handle known = tensor_of<std::int64_t>(core::element_type_i64, {1}, {0});
    // The axes get the same tensor for both bounds, which marks their value as exactly known.
    axes.node_shared()->output_descriptor(0).set_value_tensor_1(known);
    axes.node_shared()->output_descriptor(0).set_value_tensor_2(known);
    return make_product_reduction_op(data, axes, false);
  };
  // Element ranges 0 to 2 and 1 to 3: the lower products give 0 * 1 = 0 and the upper ones 2 * 3 =
  // 6.
  auto node = bounded({0, 1}, {2, 3});
  // Each bound query writes into its own tensor list, whose scalar starting shape the node
  // replaces as needed.
  auto fresh = [] {
    return graph::tensor_list{
        core::tensor_handle_allocate(core::element_type_f32, {}, core::make_default_allocator())};
  };
  graph::tensor_list lower = fresh(), upper = fresh();
  ASSERT_TRUE(node->compute_lower_values(lower));
  ASSERT_TRUE(node->compute_upper_values(upper));
  EXPECT_EQ(values_of<float>(lower[0]), (std::vector<float>{0}));
  EXPECT_EQ(values_of<float>(upper[0]), (std::vector<float>{6}));
  graph::tensor_list none = fresh();
  // With negative values the product of lower bounds is no longer a lower bound. Here it would be
  // -1 * 1 = -1, yet the data may hold -1 and 3, whose product is -3.
  EXPECT_FALSE(bounded({-1, 1}, {2, 3})->compute_lower_values(none));
  // A negative entry in the upper bound is enough to refuse, even when the lower bound has none.
  EXPECT_FALSE(bounded({0, 1}, {2, -3})->compute_upper_values(none));
  // A group whose upper bound holds the largest float and no zero has an unlimited product, in
  // every element of the bound.
  {
    graph::output_port data = input_of(core::element_type_f32, core::partial_shape_from_text("[2,2]"));
    graph::tensor_descriptor& d = data.node_shared()->output_descriptor(0);
    const float top = std::numeric_limits<float>::max();
    d.set_value_tensor_1(tensor_of<float>(core::element_type_f32, {2, 2}, {1, 1, 1, 1}));
    // Only the first row contains the largest float; the second is an ordinary 3 * 4.
    d.set_value_tensor_2(tensor_of<float>(core::element_type_f32, {2, 2}, {top, 2, 3, 4}));
    graph::output_port axes = axes_constant({1});
    const core::tensor_handle known = tensor_of<std::int64_t>(core::element_type_i64, {1}, {1});
    axes.node_shared()->output_descriptor(0).set_value_tensor_1(known);
    axes.node_shared()->output_descriptor(0).set_value_tensor_2(known);
    graph::tensor_list unlimited = fresh();
    ASSERT_TRUE(make_product_reduction_op(data, axes, false)->compute_upper_values(unlimited));
    // The second element is reported as the largest float too, not as 12. That is a looser bound
    // but still a valid one.
    EXPECT_EQ(values_of<float>(unlimited[0]), (std::vector<float>{top, top}));
  }
  // The sum of absolute values is not monotone in its data: no bounds.
  graph::output_port data = input_of(core::element_type_f32, core::partial_shape_from_text("[2]"));
  auto l1 = make_abs_sum_reduction_op(data, axes_constant({0}), false);
  EXPECT_FALSE(l1->compute_lower_values(none));
}

}  // namespace
}  // namespace inferium::ops
