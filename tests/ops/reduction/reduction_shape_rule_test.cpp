// The reduction families share the two-input base's reduction shape rule, and a scalar accepts axis 0
// (the only axis a scalar has a name for) in validation and evaluation.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/reduction/logical_and_reduction_op.hpp"
#include "inferium/ops/reduction/mean_reduction_op.hpp"
#include "inferium/ops/reduction/product_reduction_op.hpp"
#include "inferium/ops/reduction/reduce_logical_or_op.hpp"
#include "inferium/ops/reduction/reduce_max_op.hpp"
#include "inferium/ops/reduction/reduce_min_op.hpp"
#include "inferium/ops/reduction/sum_reduction_op.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

graph::output_port axes_constant(const std::vector<std::int64_t>& axes, const core::static_shape& shape) {
  return std::make_shared<graph::constant_node>(core::element_type_i64, shape, axes)->output_port(0);
}

using maker = std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&, bool)>;

struct family {
  const char* name;
  core::element_type data;
  maker make;
};

const family families[] = {
    {"sum", core::element_type_f32, [](auto& d, auto& a, bool k) { return make_sum_reduction_op(d, a, k); }},
    {"mean", core::element_type_f32,
     [](auto& d, auto& a, bool k) { return make_mean_reduction_op(d, a, k); }},
    {"product", core::element_type_i32,
     [](auto& d, auto& a, bool k) { return make_product_reduction_op(d, a, k); }},
    {"reduce_max", core::element_type_f32,
     [](auto& d, auto& a, bool k) { return make_reduce_max_op(d, a, k); }},
    {"reduce_min", core::element_type_i64,
     [](auto& d, auto& a, bool k) { return make_reduce_min_op(d, a, k); }},
    {"logical_and", core::element_type_boolean,
     [](auto& d, auto& a, bool k) { return make_logical_and_reduction_op(d, a, k); }},
    {"logical_or", core::element_type_boolean,
     [](auto& d, auto& a, bool k) { return make_reduce_logical_or_op(d, a, k); }},
};

// Axes whose values are unknown: only their shape tells how many dimensions go.
TEST(ReductionShapeRule, NonConstantAxesGiveTheRankTheirShapeAllows) {
  struct row {
    const char* data;
    const char* axes;
    bool keep;
    const char* output;
  };
  const row rows[] = {
      // One axis of a rank-3 shape goes: rank 2, nothing known of the two left.
      {"[2,?,4]", "[1]", false, "[?,?]"},
      // A scalar axis is one axis too.
      {"[2,?,4]", "[]", false, "[?,?]"},
      // Two axes may name one dimension twice: the rank is not known.
      {"[2,?,4]", "[2]", false, "..."},
      {"[2,?,4]", "[?]", false, "..."},
      {"...", "[1]", false, "..."},
      {"[2,?,4]", "[1]", true, "[?,?,?]"},
      {"[2,?,4]", "[2]", true, "[?,?,?]"},
      {"...", "[1]", true, "..."},
  };
  for (const family& f : families) {
    for (const row& r : rows) {
      const graph::node_ptr node =
          f.make(input_of(f.data, ps(r.data)), input_of(core::element_type_i64, ps(r.axes)), r.keep);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), r.output)
          << f.name << " over " << r.data << " with axes of shape " << r.axes << (r.keep ? " kept" : "");
    }
  }
}

TEST(ReductionShapeRule, AxesOfRankTwoAreRefused) {
  for (const family& f : families) {
    EXPECT_THROW(
        f.make(input_of(f.data, ps("[2,?,4]")), input_of(core::element_type_i64, ps("[1,1]")), false),
        graph::node_check_error)
        << f.name;
  }
}

// Axis 0 of a scalar names no dimension: the output is the scalar, with or without kept axes. Axis 1
// and axis -1 lie outside and stay check failures.
TEST(ReductionShapeRule, AxisZeroOfAScalarIsAccepted) {
  for (const family& f : families) {
    for (bool keep : {false, true}) {
      const graph::node_ptr node = f.make(input_of(f.data, ps("[]")), axes_constant({0}, {1}), keep);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[]") << f.name;
      const graph::node_ptr scalar_axis = f.make(input_of(f.data, ps("[]")), axes_constant({0}, {}), keep);
      EXPECT_EQ(core::partial_shape_to_text(scalar_axis->output_partial_shape(0)), "[]") << f.name;
    }
    for (std::int64_t outside : {1, -1}) {
      EXPECT_THROW(f.make(input_of(f.data, ps("[]")), axes_constant({outside}, {1}), false),
                   graph::node_check_error)
          << f.name << " axis " << outside;
    }
  }
}

// The sum of a scalar over axis 0 is the scalar; so are its maximum, minimum, product and mean. The
// axes come from a non-constant input, so that only evaluation sees their values.
TEST(ReductionShapeRule, ReducingAScalarOverAxisZeroGivesTheScalar) {
  const graph::output_port axes = input_of(core::element_type_i64, ps("[1]"));
  const core::tensor_handle zero = tensor_of<std::int64_t>(core::element_type_i64, {1}, {0});
  const core::tensor_handle seven = tensor_of<float>(core::element_type_f32, {}, {7.5f});
  for (const family& f : families) {
    if (f.data != core::element_type_f32) continue;
    for (bool keep : {false, true}) {
      const graph::node_ptr node = f.make(input_of(core::element_type_f32, ps("[]")), axes, keep);
      EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[]") << f.name;
      bool ok = false;
      const core::tensor_handle out = evaluate(*node, core::element_type_f32, {seven, zero}, &ok);
      ASSERT_TRUE(ok) << f.name;
      EXPECT_TRUE(core::tensor_handle_shape(out).empty()) << f.name;
      EXPECT_EQ(values_of<float>(out), std::vector<float>{7.5f}) << f.name;
    }
  }
  const graph::node_ptr sum = make_sum_reduction_op(input_of(core::element_type_i32, ps("[]")), axes, false);
  const core::tensor_handle out = evaluate(*sum, core::element_type_i32,
                                           {tensor_of<std::int32_t>(core::element_type_i32, {}, {-4}), zero});
  EXPECT_EQ(values_of<std::int32_t>(out), std::vector<std::int32_t>{-4});
  const graph::node_ptr any =
      make_reduce_logical_or_op(input_of(core::element_type_boolean, ps("[]")), axes, false);
  EXPECT_EQ(
      values_of<std::uint8_t>(evaluate(*any, core::element_type_boolean,
                                       {tensor_of<std::uint8_t>(core::element_type_boolean, {}, {1}), zero})),
      std::vector<std::uint8_t>{1});
}

// In evaluation, an axis outside the data's rank is a check failure that names the node.
TEST(ReductionShapeRule, EvaluationRefusesAxesOutsideTheRankNamingTheNode) {
  const graph::output_port axes = input_of(core::element_type_i64, ps("[1]"));
  const graph::node_ptr node =
      make_sum_reduction_op(input_of(core::element_type_f32, ps("...")), axes, false);
  node->set_given_name("summed");
  for (const core::tensor_handle& data : {tensor_of<float>(core::element_type_f32, {}, {1.0f}),
                                          tensor_of<float>(core::element_type_f32, {2}, {1.0f, 2.0f})}) {
    try {
      evaluate(*node, core::element_type_f32,
               {data, tensor_of<std::int64_t>(core::element_type_i64, {1}, {2})});
      ADD_FAILURE() << "axis 2 was accepted";
    } catch (const graph::node_check_error& e) {
      EXPECT_NE(std::string(e.what()).find("summed"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace inferium::ops
