/*
 * Checks a grid-sampling graph node from construction to host evaluation. The factory infers the
 * output shape and element type from the two input ports, so shape and type errors surface there
 * as exceptions. Evaluation then runs on concrete tensors, and its success flag is separate from
 * the output shape, which is set even when the element type is refused. The last test changes one
 * node's settings through an attribute visitor and then clones it, so its later checks depend on
 * the earlier ones.
 */
#include "inferium/ops/resize/grid_sampling_op.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/ops/framework/op_sets.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

// The shape text allows partial knowledge: "?" is one unknown dimension and "..." leaves even the
// rank unknown.
graph::output_port port(core::element_type t, const char* shape) {
  return input_of(t, core::partial_shape_from_text(shape));
}

TEST(GridSamplingOpTest, ShapeTable) {
  struct row {
    const char* data;
    const char* grid;
    const char* expected;  // nullptr: a check failure
  };
  // The output is batch, channels, grid height, grid width. The batch can come from either input,
  // so "[?,3,8,8]" with "[2,5,?,?]" gives 2, while two known batches that differ (2 and 4) are
  // refused. Channels come only from the data. The grid's last dimension must be 2 or unknown, and
  // each input must have rank 4 or unknown rank.
  const row rows[] = {
      {"[2,3,8,8]", "[2,5,6,2]", "[2,3,5,6]"},
      {"[2,3,8,8]", "[2,5,6,3]", nullptr},
      {"[2,3,8,8]", "[4,5,6,2]", nullptr},
      {"[2,3,8,8]", "...", "[2,3,?,?]"},
      {"...", "[2,5,6,2]", "[2,?,5,6]"},
      {"[?,3,8,8]", "[2,5,?,?]", "[2,3,5,?]"},
      {"[2,3,8]", "[2,5,6,2]", nullptr},
      {"[2,3,8,8]", "[2,5,6,2,1]", nullptr},
      {"...", "...", "[?,?,?,?]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.data) + " " + r.grid);
    if (r.expected == nullptr) {
      EXPECT_THROW(make_grid_sampling_op(port(core::element_type_f32, r.data),
                                         port(core::element_type_f32, r.grid), {}),
                   core::general_error);
      continue;
    }
    // Data is f16 and the grid f32 here, so the type check below proves that the output type
    // follows the data and not the grid.
    auto node =
        make_grid_sampling_op(port(core::element_type_f16, r.data), port(core::element_type_f32, r.grid), {});
    EXPECT_EQ(node->output_partial_shape(0), core::partial_shape_from_text(r.expected));
    EXPECT_EQ(node->output_element_type(0), core::element_type_f16);
  }
}

TEST(GridSamplingOpTest, GridTypeMustBeReal) {
  EXPECT_THROW(make_grid_sampling_op(port(core::element_type_f32, "[1,1,2,2]"),
                                     port(core::element_type_i32, "[1,1,1,2]"), {}),
               core::general_error);
  // An element type that is not yet known passes, since it may still turn out to be real; only a
  // known non-real type such as i32 is refused.
  EXPECT_NO_THROW(make_grid_sampling_op(port(core::element_type_f32, "[1,1,2,2]"),
                                        port(core::element_type_dynamic, "[1,1,1,2]"), {}));
}

TEST(GridSamplingOpTest, EvaluatesF32AndRefusesOtherTypesAfterSettingTheShape) {
  const grid_sampling_settings s{false, grid_interpolation_mode::bilinear_sampling,
                                 grid_out_of_range_mode::zero_fill};
  auto node = make_grid_sampling_op(port(core::element_type_f32, "[1,1,2,2]"),
                                    port(core::element_type_f32, "[1,1,2,2]"), s);
  EXPECT_TRUE(node->has_evaluate());
  bool ok = false;
  // On a 2x2 plane without aligned corners, grid value g maps to ((g + 1) * 2 - 1) / 2. The point
  // (0, 0) lands at (0.5, 0.5), the mean of all four elements: 2.5. The point (-1, -1) lands at
  // (-0.5, -0.5), where three of the four neighbours lie outside and count as zero, leaving 0.25 *
  // 1.
  const auto out = evaluate(*node, core::element_type_f32,
                            {tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {1, 2, 3, 4}),
                             tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {0, 0, -1, -1})},
                            &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(core::tensor_handle_shape(out), (core::static_shape{1, 1, 1, 2}));
  const auto v = values_of<float>(out);
  EXPECT_FLOAT_EQ(v[0], 2.5f);
  EXPECT_FLOAT_EQ(v[1], 0.25f);

  auto half = make_grid_sampling_op(port(core::element_type_f16, "[1,1,2,2]"),
                                    port(core::element_type_f32, "[1,1,1,2]"), s);
  EXPECT_FALSE(half->has_evaluate());
  // The flag still holds true from the first evaluation, so finding it false afterwards shows that
  // this call wrote it.
  const auto h = evaluate(*half, core::element_type_f16,
                          {tensor_of<std::uint16_t>(core::element_type_f16, {1, 1, 2, 2}, {0, 0, 0, 0}),
                           tensor_of<float>(core::element_type_f32, {1, 1, 1, 2}, {0, 0})},
                          &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(core::tensor_handle_shape(h), (core::static_shape{1, 1, 1, 1}));
  graph::tensor_list none;
  // Missing inputs raise an exception, unlike an unsupported element type, which is reported
  // through the result.
  EXPECT_THROW(node->evaluate_on_host(none, {}), core::general_error);
  // Evaluation checks the tensors' shapes with the same rule.
  EXPECT_THROW(evaluate(*node, core::element_type_f32,
                        {tensor_of<float>(core::element_type_f32, {1, 1, 2, 2}, {1, 2, 3, 4}),
                         tensor_of<float>(core::element_type_f32, {1, 1, 1, 3}, {0, 0, 0})}),
               core::general_error);
}

TEST(GridSamplingOpTest, AttributesAreVisitedAsTextsAndCopied) {
  auto node = make_grid_sampling_op(port(core::element_type_f32, "[1,1,2,2]"),
                                    port(core::element_type_f32, "[1,1,1,2]"), {});
  recording_attribute_visitor visitor;
  // Texts placed here are written into the node during the visit, while the visitor's own record
  // keeps what the node held before. That is why the defaults are expected in the record and the
  // new values in the settings. The upper-case spelling shows that mode names are matched without
  // regard to case.
  visitor.store_texts["mode"] = "BICUBIC";
  visitor.store_texts["padding_mode"] = "reflection";
  EXPECT_TRUE(node->visit_attributes(visitor));
  EXPECT_EQ(visitor.texts["mode"], "bilinear");
  EXPECT_EQ(visitor.texts["padding_mode"], "zeros");
  std::vector<std::string> fields;
  for (const auto& c : visitor.calls) {
    // Drops the entries that open and close a group, then cuts each remaining entry after its
    // first space, leaving the attribute name. The comparison below therefore fixes the visiting
    // order too.
    if (c.rfind("begin ", 0) != 0 && c.rfind("end ", 0) != 0) fields.push_back(c.substr(c.find(' ') + 1));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"align_corners", "mode", "padding_mode"}));
  EXPECT_EQ(node->settings().interpolation, grid_interpolation_mode::bicubic_sampling);
  EXPECT_EQ(node->settings().out_of_range_mode, grid_out_of_range_mode::mirror_reflection);
  recording_attribute_visitor wrong;
  wrong.store_texts["mode"] = "cubic";
  // An unknown mode name is refused and leaves the earlier bicubic setting in place, which the
  // clone's check below relies on.
  EXPECT_THROW(node->visit_attributes(wrong), core::check_failure_error);

  // Cloning keeps the settings but infers the shape again from the new ports: data [3,2,4,4] and
  // grid [3,7,5,2] give [3,2,7,5].
  auto copy = std::dynamic_pointer_cast<grid_sampling_op>(node->clone_on_inputs(
      {port(core::element_type_f32, "[3,2,4,4]"), port(core::element_type_f32, "[3,7,5,2]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->settings().interpolation, grid_interpolation_mode::bicubic_sampling);
  EXPECT_EQ(copy->output_partial_shape(0), core::partial_shape_from_text("[3,2,7,5]"));
  EXPECT_THROW(node->clone_on_inputs({port(core::element_type_f32, "[1,1,2,2]")}), core::general_error);

  // The operator is first found in set 9; looking it up in set 8 yields null instead of throwing.
  auto made = op_set_by_number(9).create_ignoring_case("grid_sample");
  ASSERT_NE(dynamic_cast<grid_sampling_op*>(made.get()), nullptr);
  EXPECT_EQ(op_set_by_number(8).create_ignoring_case("grid_sample"), nullptr);
}

}  // namespace
}  // namespace inferium::ops
