// Appending steps, their descriptions, the checked axis indices and the layout and shape routines
// of the preprocessing step lists.

#include "inferium/transformations/preprocess/preprocess_step_list.hpp"

#include <gtest/gtest.h>

#include "tests/transformations/preprocess/preprocess_test_support.hpp"

namespace inferium::transformations {
namespace {

using preprocess_testing::expect_check_failure;

core::partial_shape shape(const char* text) { return core::partial_shape_from_text(text); }

// Calls back() on the action list, so at least one step must have been appended before this is
// used.
std::string last_description(const preprocess_step_list& steps) { return steps.actions.back().description; }

TEST(PreprocessStepList, DescriptionsNameTheStepAndItsArgument) {
  preprocess_step_list steps;
  add_convert_element_type_step(steps, core::element_type_f32);
  EXPECT_EQ(last_description(steps),
            std::string("convert type (") + core::element_type_name(core::element_type_f32) + ")");
  // Values are written in short form: 2.0f appears as 2, without trailing zeros, and 3.25f keeps
  // both decimals.
  add_mean_step(steps, {1.5f, 2.0f, 3.25f});
  EXPECT_EQ(last_description(steps), "mean (1.5, 2, 3.25)");
  add_scale_step(steps, {255.0f});
  EXPECT_EQ(last_description(steps), "scale (255)");
  // An empty list adds no parentheses, so only the fixed part "scale " is left, with its trailing
  // blank.
  add_scale_step(steps, {});
  EXPECT_EQ(last_description(steps), "scale ");
  add_convert_layout_step(steps, core::layout_parse("NCHW"));
  EXPECT_EQ(last_description(steps), "convert layout " + core::layout_to_text(core::layout_parse("NCHW")));
  add_convert_color_step(steps, 6);
  EXPECT_EQ(last_description(steps), "convert color (BGR)");
  // One action per call: type, mean, scale, scale, layout and color make 6. The second scale step
  // is appended beside the first and does not replace it.
  EXPECT_EQ(steps.actions.size(), 6u);

  postprocess_step_list outputs;
  add_output_convert_element_type_step(outputs, core::element_type_u8);
  add_output_convert_layout_step(outputs, core::layout_parse("NHWC"));
  EXPECT_EQ(outputs.actions.front().description,
            std::string("convert type (") + core::element_type_name(core::element_type_u8) + ")");
  EXPECT_EQ(outputs.actions.back().description,
            "convert layout " + core::layout_to_text(core::layout_parse("NHWC")));
  // The fixed parts have the lengths the descriptions are built from.
  EXPECT_EQ(std::string(convert_element_type_description).size(), 14u);
  // The 5 characters are "mean" plus a blank, because the opening parenthesis comes from the
  // formatted list. The type and color texts count their own parenthesis instead: "convert type ("
  // is 14 long and "convert color (" is 15.
  EXPECT_EQ(std::string(mean_description).size(), 5u);
  EXPECT_EQ(std::string(scale_description).size(), 6u);
  EXPECT_EQ(std::string(convert_layout_description).size(), 15u);
  EXPECT_EQ(std::string(convert_color_description).size(), 15u);
  EXPECT_LE(std::string(resize_description).size(), 15u);
  EXPECT_EQ(std::string(resize_from_model_description).size(), 28u);
}

TEST(PreprocessStepList, ResizeDescriptionsTellGivenSizesFromModelSizes) {
  struct row {
    std::int32_t first, second;
    std::string expected;
  };
  // Both sizes have to be positive for the text to show them. In {0, 5} and {5, 0} a single zero
  // is enough to choose the model text, and the 5 then appears nowhere in the description.
  const row rows[] = {{-1, -1, resize_from_model_description},
                      {0, 5, resize_from_model_description},
                      {5, 0, resize_from_model_description},
                      {224, 320, std::string(resize_description) + "224, 320)"}};
  for (const row& r : rows) {
    preprocess_step_list steps;
    add_resize_step(steps, 0, r.first, r.second);
    EXPECT_EQ(last_description(steps), r.expected);
  }
}

TEST(PreprocessStepList, LayoutStepRecordsTheRequestedLayout) {
  preprocess_step_list steps;
  // Put there in advance so that the emptiness check below proves something: appending a layout
  // step has to drop permutations already recorded.
  steps.layout_permutations.push_back({1, 0});
  add_convert_layout_step(steps, core::layout());
  // The flag is what separates a request for the default layout from no request at all, since the
  // stored layout looks the same in both cases.
  EXPECT_TRUE(steps.layout_requested);
  EXPECT_TRUE(core::layout_is_default(steps.requested_layout));
  EXPECT_TRUE(steps.layout_permutations.empty());
  add_convert_layout_step(steps, core::layout_parse("NCHW"));
  // The latest request overwrites the stored layout, while the action list keeps both steps.
  EXPECT_EQ(steps.requested_layout, core::layout_parse("NCHW"));
  EXPECT_EQ(steps.actions.size(), 2u);
}

TEST(PreprocessStepList, AxisIndicesAreCheckedAgainstTheShape) {
  const core::layout nchw = core::layout_parse("NCHW");
  EXPECT_EQ(channel_dimension_index(nchw, shape("[1,3,8,8]")), 1);
  EXPECT_EQ(first_spatial_dimension_index(nchw, shape("[1,3,8,8]")), 2);
  EXPECT_EQ(second_spatial_dimension_index(nchw, shape("[1,3,8,8]")), 3);
  // Counted from the end: rank + index.
  EXPECT_EQ(channel_dimension_index(core::layout_parse("N...C"), shape("[1,8,8,3]")), 3);
  // C is the last entry, index -1, so rank 4 gives 4 - 1 = 3 above and rank 2 gives 2 - 1 = 1
  // here.
  EXPECT_EQ(channel_dimension_index(core::layout_parse("N...C"), shape("[1,3]")), 1);
  // In this and the next two cases the layout has as many entries as the shape has axes, so the
  // error can come only from the missing axis, which the message must name.
  expect_check_failure([&] { channel_dimension_index(core::layout_parse("NHW"), shape("[1,8,8]")); },
                       "channel");
  expect_check_failure([&] { first_spatial_dimension_index(core::layout_parse("NC"), shape("[1,8]")); },
                       "height");
  expect_check_failure([&] { second_spatial_dimension_index(core::layout_parse("NCH"), shape("[1,3,8]")); },
                       "width");
  // Index 1 needs no rank to be computed, yet it is refused, because without a static rank it
  // cannot be checked against the shape.
  expect_check_failure([&] { channel_dimension_index(nchw, shape("...")); }, "static rank");
  // An index equal to the rank, or one counted from the end past the start.
  expect_check_failure([&] { second_spatial_dimension_index(nchw, shape("[1,3,8]")); }, "3");
  // C stands third from the end, index -3. With rank 2 that gives 2 - 3 = -1, which is the number
  // the message must show.
  expect_check_failure([&] { channel_dimension_index(core::layout_parse("[...,C,?,?]"), shape("[4,4]")); },
                       "-1");
}

TEST(PreprocessStepList, TensorLayoutAndShapeWithoutPermutationsAreTheModelSide) {
  preprocess_step_list steps;
  const core::layout nchw = core::layout_parse("NCHW");
  const core::layout_with_shape same = calculate_tensor_layout_and_shape(steps, nchw, shape("[1,3,?,224]"));
  EXPECT_EQ(same.result_layout, nchw);
  EXPECT_EQ(same.shape, shape("[1,3,?,224]"));
  // A shape of unknown rank passes too: with no permutation to undo, nothing needs its rank.
  const core::layout_with_shape dynamic = calculate_tensor_layout_and_shape(steps, nchw, shape("..."));
  EXPECT_EQ(dynamic.shape, shape("..."));

  EXPECT_EQ(propagate_layout_through_permutations(steps, nchw), nchw);
  // Once a layout has been requested, it is the answer, and the layout passed in is not returned.
  add_convert_layout_step(steps, core::layout_parse("NHWC"));
  EXPECT_EQ(propagate_layout_through_permutations(steps, nchw), core::layout_parse("NHWC"));
}

TEST(PreprocessStepList, ShapePermutationsAreUndoneAndChecked) {
  preprocess_step_list steps;
  steps.shape_permutations.push_back({0, 2, 3, 1});
  // With p = {0, 2, 3, 1}, the 3 at entry 1 goes to position 2, the 4 to position 3 and the 5 to
  // position 1. Reading [1,5,3,4] back in the order of p gives [1,3,4,5] again.
  const core::layout_with_shape before =
      calculate_tensor_layout_and_shape(steps, core::layout_parse("NCHW"), shape("[1,3,4,5]"));
  // Entry j of the shape moved to position p[j].
  EXPECT_EQ(before.shape, shape("[1,5,3,4]"));
  // The layout has to move together with the shape: its entry 1 also lands at p[1] = 2.
  EXPECT_EQ(core::layout_index_of_dim_b(before.result_layout), 2);

  preprocess_step_list bad;
  // Four entries match the rank of 4, so the length is right and only the value 4 is out of range;
  // 3 is the highest allowed.
  bad.shape_permutations.push_back({0, 1, 2, 4});
  expect_check_failure([&] { calculate_tensor_layout_and_shape(bad, core::layout(), shape("[1,3,4,5]")); },
                       "not below the rank");
  preprocess_step_list short_one;
  // Both entries are valid positions here, so only the length, 2 against a rank of 4, can cause
  // the failure.
  short_one.shape_permutations.push_back({1, 0});
  expect_check_failure(
      [&] { calculate_tensor_layout_and_shape(short_one, core::layout(), shape("[1,3,4,5]")); }, "length 2");
}

TEST(PreprocessStepList, FloatListsAreParenthesised) {
  EXPECT_EQ(format_float_list({}), "");
  EXPECT_EQ(format_float_list({0.5f}), "(0.5)");
  // The large value shows the default stream style, which switches to an exponent instead of
  // writing out all the digits.
  EXPECT_EQ(format_float_list({-1.0f, 1e10f}), "(-1, 1e+10)");
}

}  // namespace
}  // namespace inferium::transformations
