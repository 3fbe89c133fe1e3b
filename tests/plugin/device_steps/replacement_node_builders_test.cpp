/*
 * Checks the helpers that rewriting steps are built from: builders for constants and operations,
 * the lookup of one of two pattern alternatives, pattern makers, and the holder that moves a
 * step's captured state into its callback. The builder tests look at values, shapes and source
 * nodes of what was made, and at the errors for bad arguments. The pattern tests make the patterns
 * first and match them against real nodes afterwards. The holder test follows reference counts
 * from capture to release.
 */
#include "inferium/plugin/device_steps/replacement_node_builders.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/graph/constant_read.hpp"
#include "inferium/ops/activation/hyperbolic_tangent_op.hpp"
#include "inferium/ops/arithmetic/multiply_op.hpp"
#include "inferium/ops/gather/gather_op_1.hpp"
#include "inferium/ops/gather/gather_op_3.hpp"
#include "inferium/plugin/device_steps/device_pattern_makers.hpp"
#include "inferium/transformations/pattern/pattern_kinds.hpp"
#include "tests/plugin/device_steps/device_step_test_support.hpp"

namespace inferium::transformations {
namespace {

using namespace device_test;

// T is the type to read as and need not be the element type of the constant; below, a u8 constant
// is read as 64-bit values.
template <typename T>
std::vector<T> values(const std::shared_ptr<graph::constant_node>& c) {
  return graph::constant_values_as_vector<T>(*c);
}

TEST(ReplacementNodeBuilders, ConstantsFollowTheValueCountRule) {
  // A single value fills the whole shape, here 2 * 3 = 6 elements of 7.
  auto filled = make_constant_from_int32_values(core::element_type_i32, {2, 3}, {7});
  EXPECT_EQ(values<std::int32_t>(filled), (std::vector<std::int32_t>(6, 7)));
  auto listed = make_constant_from_int32_values(core::element_type_i64, {2, 3}, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(values<std::int64_t>(listed), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  // Four values are neither one nor the six the shape needs, so the call throws.
  EXPECT_THROW(make_constant_from_int32_values(core::element_type_i32, {2, 3}, {1, 2, 3, 4}),
               core::general_error);
  // An empty shape means a scalar, which still holds one element.
  auto scalar = make_constant_from_int32_values(core::element_type_i32, {}, {5});
  EXPECT_EQ(scalar->element_count(), 1u);
  EXPECT_EQ(values<float>(make_constant_filled_with_int32(core::element_type_f32, {3}, -2)),
            (std::vector<float>{-2, -2, -2}));
  EXPECT_EQ(values<std::uint64_t>(make_constant_from_uint64_values(core::element_type_u8, {2}, {1, 9})),
            (std::vector<std::uint64_t>{1, 9}));
}

TEST(ReplacementNodeBuilders, MultiplyFormsAgreeAndAMissingNodeIsRejected) {
  auto a = input(core::element_type_f32, "[2,3]");
  auto b = input(core::element_type_f32, "[3]");
  auto one = make_multiply_op_from_nodes(a, b);
  auto two = make_multiply_op_b(a, b);
  // Shape [2,3] times [3] needs broadcasting, so equal output shapes also show that both builders
  // broadcast alike.
  EXPECT_EQ(one->output_partial_shape(0), two->output_partial_shape(0));
  EXPECT_EQ(one->input_source_node(0), two->input_source_node(0));
  EXPECT_EQ(one->input_source_node(1), two->input_source_node(1));
  EXPECT_ANY_THROW(construct_multiply_op_from_nodes(nullptr, b));
  // Splitting into zero parts is refused, although the axis itself is valid.
  EXPECT_THROW(make_split_op(a, constant(core::element_type_i64, {}, {0}), 0), core::general_error);
  // Axis 1 of [2,3] has length 3 and divides evenly into three parts.
  auto parts = make_split_op(a, constant(core::element_type_i64, {}, {1}), 3);
  EXPECT_EQ(parts->output_count(), 3u);
  // With the first factor transposed, [3,2] times [2,4] gives [3,4]; without that flag the inner
  // sizes 3 and 2 would not fit.
  auto product = make_matrix_multiply_op_from_nodes(a, input(core::element_type_f32, "[2,4]"), true, false);
  EXPECT_EQ(product->output_partial_shape(0), core::partial_shape_from_text("[3,4]"));
}

TEST(ReplacementNodeBuilders, EitherLookupPrefersTheFirstAndNamesTheSecond) {
  auto p1 = make_free_input_pattern();
  auto p2 = make_free_input_pattern();
  auto x = input(core::element_type_f32, "[2]");
  pattern_value_map map{{p1, out(x)}, {p2, out(x)}};
  // Both entries hold the same output, so only the address tells which one was chosen. It also
  // shows that the lookup returns a reference into the map.
  EXPECT_EQ(&matched_value_of_either(map, p1, p2), &map.at(p1));
  pattern_value_map only_second{{p2, out(x)}};
  EXPECT_EQ(&matched_value_of_either(only_second, p1, p2), &only_second.at(p2));
  pattern_value_map none;
  // The name is set so that the error text can be searched for it when neither alternative was
  // matched.
  p2->set_given_name("second_alternative");
  try {
    matched_value_of_either(none, p1, p2);
    FAIL();
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("second_alternative"), std::string::npos) << e.what();
  }
  auto context = make_match_context(p1, "named");
  EXPECT_EQ(context->name(), "named");
}

TEST(DevicePatternMakers, GatherAndTanhPatternsMatchNodesMadeLater) {
  auto gather_pattern = make_gather_op_pattern({});
  auto tanh_pattern = make_tanh_op_pattern({}, {});
  auto result_pattern = make_result_node_pattern({});
  auto input_pattern = make_graph_input_op_pattern({});
  auto data = input(core::element_type_f32, "[4,2]");
  auto indices = input(core::element_type_i64, "[3]");
  auto axis = constant(core::element_type_i64, {}, {0});
  auto g3 = ops::make_gather_op_3(out(data), out(indices), out(axis), 0);
  auto g1 = ops::make_gather_op_1(out(data), out(indices), out(axis));
  auto t = std::make_shared<ops::hyperbolic_tangent_op>(out(data));
  auto r = graph::make_result_node(out(t));
  // A new context for every call keeps one match from influencing the next.
  auto matches = [](const graph::node_ptr& pattern, const graph::node_ptr& node) {
    match_context context(pattern);
    return context.match(node->output_port(0));
  };
  // One pattern has to accept both versions of the gather operation.
  EXPECT_TRUE(matches(gather_pattern, g3));
  EXPECT_TRUE(matches(gather_pattern, g1));
  EXPECT_FALSE(matches(gather_pattern, t));
  EXPECT_TRUE(matches(tanh_pattern, t));
  EXPECT_TRUE(matches(result_pattern, r));
  EXPECT_TRUE(matches(input_pattern, data));
  EXPECT_TRUE(matches(input_pattern, indices));
  EXPECT_FALSE(matches(input_pattern, g3));
}

}  // namespace
}  // namespace inferium::transformations

#include "inferium/plugin/device_steps/callback_holders.hpp"

namespace inferium::transformations {
namespace {

// The two node pointers share ownership, while plan is a plain address whose target must outlive
// the callback.
struct two_node_capture {
  graph::node_ptr first, second;
  int* plan = nullptr;
};

TEST(CallbackHolders, TheRecordIsMovedIntoTheCallbackAndReleasedOnce) {
  auto a = device_test::input(core::element_type_f32, "[2]");
  auto b = device_test::input(core::element_type_f32, "[2]");
  int plan = 0;
  two_node_capture capture{a, b, &plan};
  pattern_callback callback;
  install_capture_callback(callback, capture, [](two_node_capture& held, match_context&) {
    ++*held.plan;
    return held.first != nullptr && held.second != nullptr;
  });
  // The record was passed as an lvalue and is still emptied: install_capture_callback moves out of
  // it, so a caller must not use its nodes afterwards.
  EXPECT_EQ(capture.first, nullptr);
  EXPECT_EQ(capture.second, nullptr);
  EXPECT_EQ(capture.plan, &plan);  // the plan pointer is only copied
  // A copy left behind in capture would make the count 3.
  EXPECT_EQ(a.use_count(), 2);     // the test's and the callback's
  match_context context(make_free_input_pattern());
  EXPECT_TRUE(callback(context));
  // The callback wrote through the copied address into the local variable.
  EXPECT_EQ(plan, 1);
  // Clearing the callback destroys the record it held, which gives up its share of a and b.
  callback = nullptr;
  EXPECT_EQ(a.use_count(), 1);
}

}  // namespace
}  // namespace inferium::transformations
