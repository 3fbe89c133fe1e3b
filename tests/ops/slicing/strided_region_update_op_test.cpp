// Strided region update: the output shape, the region check of the updates over constant,
// bounded and unknown starts and stops, the given or default axes, and the rejected inputs.

#include "inferium/ops/slicing/strided_region_update_op.hpp"

#include <gtest/gtest.h>

#include "inferium/ops/framework/node_utilities.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* text) { return core::partial_shape_from_text(text); }
// A constant, so the shape rule can read the values. The inputs made by i64 below have the same
// type but leave the values unknown.
graph::output_port list(const std::vector<std::int64_t>& values) {
  return make_constant_node_from_int64_values(core::element_type_i64, {values.size()}, values)
      ->default_output_port();
}
graph::output_port f32(const char* shape) { return input_of(core::element_type_f32, ps(shape)); }
graph::output_port i64(const char* shape) { return input_of(core::element_type_i64, ps(shape)); }

// Returns the message, or an empty text if nothing was thrown. The callers search it for a
// non-empty fragment, so a build that wrongly succeeds fails their check. Exceptions of other
// types pass through.
std::string failure(const std::function<void()>& build) {
  try {
    build();
  } catch (const core::general_error& e) {
    return e.what();
  }
  return "";
}

TEST(StridedRegionUpdate, MatchingUpdatesGiveTheDataShape) {
  // Without axes the single entry applies to dimension 0: from 0 up to 4 in steps of 2 selects
  // rows 0 and 2, so the updates need the shape [2,6].
  auto node = make_strided_region_update_op(f32("[4,6]"), f32("[2,6]"), list({0}), list({4}), list({2}));
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[4,6]");
  EXPECT_EQ(node->output_element_type(0), core::element_type_f32);
  // Axis -1 is the dimension of length 6. Start -1 is element 5, stop -10 lies before the first
  // element, and step -2 selects 5, 3 and 1, so the updates have three columns.
  auto with_axes = make_strided_region_update_op(f32("[4,6]"), f32("[4,3]"), list({-1}), list({-10}),
                                                 list({-2}), list({-1}));
  EXPECT_EQ(core::partial_shape_to_text(with_axes->output_partial_shape(0)), "[4,6]");
}

TEST(StridedRegionUpdate, UpdatesOfAnotherRegionShapeFail) {
  // The same region as in the matching case has two rows, so three rows of updates do not fit; the
  // message has to state the region's shape.
  const std::string text = failure(
      [] { make_strided_region_update_op(f32("[4,6]"), f32("[3,6]"), list({0}), list({4}), list({2})); });
  EXPECT_NE(text.find("updated region [2,6]"), std::string::npos) << text;
}

TEST(StridedRegionUpdate, DynamicDataRankTakesTheUpdatesRank) {
  // Only the rank is taken from the updates: their lengths 2, 3 and 4 say nothing certain about
  // the data. While the data rank is unknown, axis 5 raises no error.
  auto node =
      make_strided_region_update_op(f32("..."), f32("[2,3,4]"), list({0}), list({1}), list({1}), list({5}));
  EXPECT_EQ(core::partial_shape_to_text(node->output_partial_shape(0)), "[?,?,?]");
}

TEST(StridedRegionUpdate, BoundedAndUnknownStops) {
  graph::output_port stop = i64("[1]");
  // The two value tensors bound the stop between 2 and 4. From start 0 with step 1 the region then
  // has two to four elements, so an update length of 3 is possible and 5 is not.
  stop.descriptor().set_value_tensor_1(tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{2}));
  stop.descriptor().set_value_tensor_2(tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{4}));
  EXPECT_NO_THROW(make_strided_region_update_op(f32("[8]"), f32("[3]"), list({0}), stop, list({1})));
  EXPECT_THROW(make_strided_region_update_op(f32("[8]"), f32("[5]"), list({0}), stop, list({1})),
               core::general_error);
  // Unknown values: any update length up to the dimension's.
  EXPECT_NO_THROW(make_strided_region_update_op(f32("[8]"), f32("[7]"), i64("[1]"), i64("[1]"), i64("[1]")));
  // No choice of start, stop and step can select 9 of 8 elements, so this fails even without
  // values.
  EXPECT_THROW(make_strided_region_update_op(f32("[8]"), f32("[9]"), i64("[1]"), i64("[1]"), i64("[1]")),
               core::general_error);
}

TEST(StridedRegionUpdate, AccessorStepsOfZeroAreRejected) {
  // The lists have unknown lengths and values, so the node can be built; the step of 0 comes in
  // only through the accessor.
  auto node = make_strided_region_update_op(f32("[8]"), f32("[?]"), i64("[?]"), i64("[?]"), i64("[?]"));
  // The two null handles hold the places of the data and the updates, so that start, stop and step
  // sit at their input indices 2, 3 and 4.
  const graph::tensor_list tensors{core::tensor_handle{}, core::tensor_handle{},
                                   tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{0}),
                                   tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{4}),
                                   tensor_of(core::element_type_i64, {1}, std::vector<std::int64_t>{0})};
  const vector_tensor_accessor accessor(tensors);
  EXPECT_THROW(infer_strided_region_update_shape(
                   *node, {ps("[8]"), ps("[?]"), ps("[?]"), ps("[?]"), ps("[?]")}, accessor),
               core::general_error);
}

// The node is built inside a function because building it throws; the call has to wait until the
// test body runs. The name becomes part of the test's name, so it must be unique and consist of
// letters, digits and underscores.
struct failure_case {
  const char* name;
  std::function<void()> build;
  const char* quoted;
};

class StridedRegionUpdateFailureTest : public ::testing::TestWithParam<failure_case> {};

TEST_P(StridedRegionUpdateFailureTest, NamesTheFault) {
  const std::string text = failure(GetParam().build);
  EXPECT_NE(text.find(GetParam().quoted), std::string::npos) << text;
}

// Many rows give the updates unknown lengths, which fit a region of any size, so the reported
// error comes from the rule under test and not from the region comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, StridedRegionUpdateFailureTest,
    ::testing::Values(
        failure_case{
            "rank_mismatch",
            [] { make_strided_region_update_op(f32("[4,6]"), f32("[4]"), list({0}), list({1}), list({1})); },
            "rank of the data"},
        failure_case{
            "scalar_data",
            [] { make_strided_region_update_op(f32("[]"), f32("[]"), list({0}), list({1}), list({1})); },
            "at least one dimension"},
        failure_case{
            "start_of_rank_two",
            [] { make_strided_region_update_op(f32("[4]"), f32("[4]"), i64("[1,1]"), list({1}), list({1})); },
            "start input must be one-dimensional"},
        failure_case{
            "too_many_entries",
            [] {
              // Two entries for data with a single dimension.
              make_strided_region_update_op(f32("[4]"), f32("[?]"), list({0, 0}), list({1, 1}), list({1, 1}));
            },
            "more entries than the data"},
        failure_case{
            "list_shapes_differ",
            [] {
              // The stop list has two entries while start and step have one.
              make_strided_region_update_op(f32("[4,4]"), f32("[?,?]"), list({0}), list({1, 1}), list({1}));
            },
            "one shape"},
        failure_case{
            "zero_step",
            [] { make_strided_region_update_op(f32("[4]"), f32("[?]"), list({0}), list({1}), list({0})); },
            "must not be 0"},
        failure_case{"axes_shape",
                     [] {
                       // Two axes for one start: the axes list needs one entry per start.
                       make_strided_region_update_op(f32("[4,4]"), f32("[?,?]"), list({0}), list({1}),
                                                     list({1}), list({0, 1}));
                     },
                     "shape of the start input"},
        failure_case{"repeated_axes",
                     [] {
                       // In data of rank 2, axis -1 is axis 1, so the two entries name the same
                       // dimension. Duplicates have to be looked for after negative axes are
                       // resolved.
                       make_strided_region_update_op(f32("[4,4]"), f32("[?,?]"), list({0, 0}), list({1, 1}),
                                                     list({1, 1}), list({1, -1}));
                     },
                     "distinct"},
        failure_case{"axis_out_of_range",
                     [] {
                       // The axes of rank 2 data run from -2 to 1, so 2 is the first value past
                       // the end.
                       make_strided_region_update_op(f32("[4,4]"), f32("[?,?]"), list({0}), list({1}),
                                                     list({1}), list({2}));
                     },
                     "2"},
        failure_case{
            "real_start",
            [] { make_strided_region_update_op(f32("[4]"), f32("[?]"), f32("[1]"), list({1}), list({1})); },
            "start input must hold integers"}),
    [](const ::testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

TEST(StridedRegionUpdate, CopiesKeepTheInputForm) {
  // The axes input is optional, and a copy must keep the form of its original: five inputs here,
  // six below. The new inputs have to fit each other as well: 0 to 6 in steps of 2 selects three
  // elements, hence updates of [3].
  auto five = make_strided_region_update_op(f32("[4]"), f32("[2]"), list({0}), list({4}), list({2}));
  EXPECT_EQ(five->clone_on_inputs({f32("[6]"), f32("[3]"), list({0}), list({6}), list({2})})->input_count(),
            5u);
  auto six =
      make_strided_region_update_op(f32("[4]"), f32("[2]"), list({0}), list({4}), list({2}), list({0}));
  EXPECT_EQ(six->clone_on_inputs({f32("[6]"), f32("[3]"), list({0}), list({6}), list({2}), list({0})})
                ->input_count(),
            6u);
  // One input matches neither form.
  EXPECT_THROW(six->clone_on_inputs({f32("[6]")}), core::general_error);
}

}  // namespace
}  // namespace inferium::ops
