/*
 * Checks the operations that lay anchor boxes over the positions of a layer: two prior-box forms
 * driven by size and ratio lists, and one that takes box widths and heights directly. Each node
 * has a layer size and an image size as inputs, both height first. Constant sizes let shape
 * inference fix the output length, while evaluation reads the sizes from the tensors it is handed.
 * The output has two rows of equal length, box corners scaled by the image size and then
 * variances. The last test runs the three forms through a whole model with sizes known only at
 * evaluation.
 */
#include "inferium/ops/detection/anchor_box_ops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/explicit_anchor_box_op.hpp"
#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;

core::partial_shape ps(const char* t) { return core::partial_shape_from_text(t); }

// Gives the operation sizes that it can read during shape inference. An input without a value
// would leave the output length open.
graph::output_port i32_constant(const std::vector<std::int32_t>& values) {
  return std::make_shared<graph::constant_node>(core::element_type_i32, core::static_shape{values.size()},
                                                values)
      ->output_port(0);
}

std::string shape_text(const graph::node_ptr& n) {
  return core::partial_shape_to_text(n->output_partial_shape(0));
}

// The smallest setup that has each kind of box. With flip set, ratio 2 also brings in 0.5, so a
// position gets a square, a max-size box and two ratio boxes.
anchor_box_attributes one_min_one_max() {
  anchor_box_attributes a;
  a.min_sizes = {30};
  a.max_sizes = {60};
  a.aspect_ratios = {2};
  a.flip = true;
  return a;
}

TEST(AnchorBoxOps, OutputShapeCountsTheBoxesOfEveryPosition) {
  // P = 3 ratios x 1 min size + 1 max size = 4; 3 x 5 positions x 4 boxes x 4 values.
  auto first = make_prior_box_op(i32_constant({3, 5}), i32_constant({300, 500}), one_min_one_max());
  EXPECT_EQ(shape_text(first), "[2,240]");
  EXPECT_EQ(first->output_element_type(0), core::element_type_f32);
  // The box count per position is exposed on its own, apart from the shape: 240 / (3 x 5 x 4) = 4.
  EXPECT_EQ(core::dimension_length(prior_box_number_of_priors(*first)), 4);
  auto second = make_prior_box_ordered_op(i32_constant({3, 5}), i32_constant({300, 500}), one_min_one_max());
  EXPECT_EQ(shape_text(second), "[2,240]");
  // A layer size that is not constant leaves the length open.
  auto open = make_prior_box_op(input_of(core::element_type_i32, ps("[2]")), i32_constant({300, 500}),
                                one_min_one_max());
  EXPECT_EQ(shape_text(open), "[2,?]");
  EXPECT_EQ(open->output_element_type(0), core::element_type_f32);
}

TEST(AnchorBoxOps, InputsMustBeOneDimensionalIntegers) {
  const anchor_box_attributes a = one_min_one_max();
  // Both inputs share the element type, so the type cases below test one change at a time.
  auto make = [&](core::element_type t, const char* s0, const char* s1) {
    return make_prior_box_op(input_of(t, ps(s0)), input_of(t, ps(s1)), a);
  };
  EXPECT_THROW(make(core::element_type_i32, "[2,1]", "[2,1]"), graph::node_check_error);
  // While the rank of the layer size is unknown, construction goes through even beside an image
  // size of rank two.
  EXPECT_NO_THROW(make(core::element_type_i32, "...", "[2,1]"));
  EXPECT_THROW(make(core::element_type_f32, "[2]", "[2]"), graph::node_check_error);
  EXPECT_THROW(make(core::element_type_boolean, "[2]", "[2]"), graph::node_check_error);
  // A dynamic type may still turn out to be an integer, so it is accepted where f32 and boolean
  // are refused.
  EXPECT_NO_THROW(make(core::element_type_dynamic, "[2]", "[2]"));
  // A constant layer size of three values is refused.
  EXPECT_THROW(make_prior_box_op(i32_constant({3, 5, 1}), i32_constant({300, 500}), a),
               graph::node_check_error);
  // The throw itself is asserted above. This repeat looks at the message, which must name the
  // layer size as the input at fault.
  try {
    make(core::element_type_f32, "[2]", "[2]");
  } catch (const core::general_error& e) {
    EXPECT_NE(std::string(e.what()).find("layer size"), std::string::npos) << e.what();
  }
}

// The first form always puts the max-size box right after the square box; the second form with
// the ordering flag clear puts the two ratio boxes (2, then 0.5) before it.
TEST(AnchorBoxOps, TheTwoFormsOrderTheBoxesOfOneMinSizeDifferently) {
  anchor_box_attributes a = one_min_one_max();
  // The flag is cleared in the attributes of both nodes, but only the second form reacts to it.
  a.max_box_before_ratio_boxes = false;
  // The tensors are u16 while the nodes were built on i32 constants, so evaluation has to go by
  // the type of the tensors.
  const core::tensor_handle layer = tensor_of<std::uint16_t>(core::element_type_u16, {2}, {2, 3});
  const core::tensor_handle image = tensor_of<std::uint16_t>(core::element_type_u16, {2}, {300, 500});
  auto first = make_prior_box_op(i32_constant({2, 3}), i32_constant({300, 500}), a);
  auto second = make_prior_box_ordered_op(i32_constant({2, 3}), i32_constant({300, 500}), a);
  // Each row holds 2 x 3 positions x 4 boxes x 4 values = 96 floats.
  auto run = [&](const graph::node_base& node) {
    graph::tensor_list out{
        core::tensor_handle_allocate(core::element_type_f32, {2, 96}, core::make_default_allocator())};
    EXPECT_TRUE(node.evaluate_on_host(out, {layer, image}));
    return values_of<float>(out[0]);
  };
  const std::vector<float> v1 = run(*first), v2 = run(*second);
  // These arrays map a box kind to its slot within a position. Kind 1, the max-size box, sits in
  // slot 1 of the first form and slot 3 of the second; kind 2, ratio 2, sits in slots 2 and 1.
  const std::size_t order_first[] = {0, 1, 2, 3};   // square, max, ratio 2, ratio 0.5
  const std::size_t order_second[] = {0, 3, 1, 2};  // square, ratio 2, ratio 0.5, max
  for (std::size_t position = 0; position < 6; ++position) {
    for (std::size_t box = 0; box < 4; ++box) {
      for (std::size_t k = 0; k < 4; ++k) {
        // The index steps over whole positions, then boxes, then corners. The last one is (5 x 4 +
        // 3) x 4 + 3 = 95, the end of the first row, so the variances are not compared here.
        EXPECT_EQ(v1[(position * 4 + order_first[box]) * 4 + k],
                  v2[(position * 4 + order_second[box]) * 4 + k])
            << position << " " << box << " " << k;
      }
    }
  }
  // The square box is min_size wide in image units: (x_max - x_min) * 500 == 30.
  EXPECT_NEAR((v1[2] - v1[0]) * 500.0f, 30.0f, 1e-3f);
  // A max-size box is sqrt(30 * 60) wide.
  EXPECT_NEAR((v1[6] - v1[4]) * 500.0f, std::sqrt(1800.0f), 1e-3f);
}

TEST(AnchorBoxOps, EvaluationRunsForIntegerSizesOnly) {
  // One position with four boxes of four values gives 16 floats per row.
  auto node = make_prior_box_op(i32_constant({1, 1}), i32_constant({10, 10}), one_min_one_max());
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, {2, 16}, core::make_default_allocator())};
  const core::tensor_handle f = tensor_of<float>(core::element_type_f32, {2}, {1, 1});
  // Float sizes make evaluation return false instead of throwing, which differs from the mixed
  // integer types below.
  EXPECT_FALSE(node->evaluate_on_host(out, {f, f}));
  // The image size is read with the layer size's type: another type is refused, not misread.
  const core::tensor_handle narrow = tensor_of<std::int8_t>(core::element_type_i8, {2}, {1, 1});
  const core::tensor_handle wide = tensor_of<std::int64_t>(core::element_type_i64, {2}, {10, 10});
  EXPECT_THROW(node->evaluate_on_host(out, {narrow, wide}), core::general_error);
  // Two i64 tensors work although the node was built on i32 constants: the tensors have to agree
  // with each other, not with the node.
  const core::tensor_handle i64_layer = tensor_of<std::int64_t>(core::element_type_i64, {2}, {1, 1});
  EXPECT_TRUE(node->evaluate_on_host(out, {i64_layer, wide}));
}

TEST(AnchorBoxOps, AttributesAreVisitedInTheirSerialisedOrderAndCopied) {
  anchor_box_attributes a = one_min_one_max();
  // Explicit variances let the clone check below tell a real copy of the attributes from a default
  // record.
  a.variances = {0.1f, 0.1f, 0.2f, 0.2f};
  auto second = make_prior_box_ordered_op(i32_constant({3, 5}), i32_constant({300, 500}), a);
  recording_attribute_visitor v;
  second->visit_attributes(v);
  std::vector<std::string> keys;
  // The entries that start with "begin " mark the start of an attribute. Dropping those six
  // characters leaves the key.
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) keys.push_back(c.substr(6));
  }
  // The order is part of the expectation: moving a visit without changing any value fails the
  // comparison.
  const std::vector<std::string> expected{"min_size",
                                          "max_size",
                                          "aspect_ratio",
                                          "density",
                                          "fixed_ratio",
                                          "fixed_size",
                                          "clip",
                                          "flip",
                                          "step",
                                          "offset",
                                          "variance",
                                          "scale_all_sizes",
                                          "min_max_aspect_ratios_order"};
  EXPECT_EQ(keys, expected);
  recording_attribute_visitor w;
  auto first = make_prior_box_op(i32_constant({3, 5}), i32_constant({300, 500}), a);
  first->visit_attributes(w);
  // The first form visits one key fewer than the 13 of the second. Just the number is checked
  // here, not which key is absent.
  EXPECT_EQ(std::count_if(w.calls.begin(), w.calls.end(),
                          [](const std::string& c) { return c.rfind("begin ", 0) == 0; }),
            12);
  // The clone keeps the attributes but computes its shape again from the new inputs: 4 x 4
  // positions x 4 boxes x 4 values = 256.
  auto copy = std::dynamic_pointer_cast<anchor_box_op_v2>(
      second->clone_on_inputs({i32_constant({4, 4}), i32_constant({300, 500})}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->attributes().variances, a.variances);
  EXPECT_EQ(shape_text(copy), "[2,256]");
  // Both size inputs are required, so a clone on one input throws.
  EXPECT_THROW(second->clone_on_inputs({i32_constant({4, 4})}), std::exception);
}

// ---- explicit sizes ----

explicit_anchor_box_attributes two_boxes() {
  explicit_anchor_box_attributes a;
  // Widths and heights pair up by index: the first box is 10 wide and 20 high, the second 20 wide
  // and 10 high.
  a.box_widths = {10, 20};
  a.box_heights = {20, 10};
  a.offset = 0.5f;
  return a;
}

// Takes layer height and width, then image height and width. The sizes are given twice: as
// constants, so that the node's shape is known and the output can be allocated to fit, and as
// tensors, which evaluation reads. The result is the row of boxes followed by the row of
// variances.
std::vector<float> run_explicit(const explicit_anchor_box_attributes& a, std::int32_t h, std::int32_t w,
                                std::int32_t ih, std::int32_t iw) {
  auto node = make_explicit_anchor_box_op(i32_constant({h, w}), i32_constant({ih, iw}), a);
  // The strict conversion needs a fully known shape, which the constant inputs provide.
  const core::static_shape shape = core::partial_shape_to_lengths_strict(node->output_partial_shape(0));
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, shape, core::make_default_allocator())};
  const graph::tensor_list in{tensor_of<std::int32_t>(core::element_type_i32, {2}, {h, w}),
                              tensor_of<std::int32_t>(core::element_type_i32, {2}, {ih, iw})};
  EXPECT_TRUE(node->evaluate_on_host(out, in));
  return values_of<float>(out[0]);
}

TEST(ExplicitAnchorBoxOp, BoxesAreCentredOnEveryPosition) {
  // Steps derive from the sizes: 50 on both axes; the first centre is (25, 25).
  const std::vector<float> v = run_explicit(two_boxes(), 2, 2, 100, 100);
  // Four positions x 2 boxes x 4 values = 32 floats per row, so the variances start at index 32.
  ASSERT_EQ(v.size(), 64u);
  // Corners are x_min, y_min, x_max, y_max over the image size. The 10 x 20 box around (25, 25)
  // runs from 20 to 30 and from 15 to 35, giving 0.2, 0.15, 0.3, 0.35.
  const float expected[] = {0.2f, 0.15f, 0.3f, 0.35f, 0.15f, 0.2f, 0.35f, 0.3f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(v[i], expected[i]) << i;
  // The second position is one step to the right: centre (75, 25).
  EXPECT_FLOAT_EQ(v[8], 0.7f);
  // Moving one column leaves y alone: (25 - 10) / 100 = 0.15, as in the first position.
  EXPECT_FLOAT_EQ(v[9], 0.15f);
  for (int i = 32; i < 64; ++i) EXPECT_FLOAT_EQ(v[i], 0.1f) << i;  // the default variance
}

TEST(ExplicitAnchorBoxOp, StepsOffsetsAndClipping) {
  explicit_anchor_box_attributes a = two_boxes();
  // A zero offset puts the first centre on the image corner, so half of each box there lies
  // outside and clipping shows.
  a.offset = 0.0f;
  std::vector<float> v = run_explicit(a, 2, 2, 100, 100);
  EXPECT_EQ(v[0], 0.0f);  // centre (0, 0), clipped
  EXPECT_EQ(v[1], 0.0f);
  a.clip = false;
  v = run_explicit(a, 2, 2, 100, 100);
  // Without clipping the left edge stays negative: (0 - 5) / 100 = -0.05.
  EXPECT_FLOAT_EQ(v[0], -0.05f);
  // Only the horizontal step given: every row shares the centre y = 0.
  a.step_x = 8.0f;
  // Four different variances make their order within a box visible in the second output row.
  a.variances = {1, 2, 3, 4};
  v = run_explicit(a, 2, 2, 100, 100);
  // One layer row covers 4 values x 2 boxes x 2 columns = 16 floats, so index 17 is the y_min of
  // the first box in the second row.
  const std::size_t second_row = 4 * 2 * 2;
  EXPECT_FLOAT_EQ(v[1], v[second_row + 1]);
  EXPECT_FLOAT_EQ(v[4 * 2], (8.0f - 5.0f) / 100.0f);  // second column, first box: centre x = 8
  // The variance row starts at index 32 and lists the four values for each box, so index 35 holds
  // the fourth.
  EXPECT_EQ(v[32], 1.0f);
  EXPECT_EQ(v[35], 4.0f);
}

TEST(ExplicitAnchorBoxOp, ValidationAndKernelRefuseBadAttributes) {
  explicit_anchor_box_attributes a = two_boxes();
  // Two widths against one height is refused when the node is built.
  a.box_heights.pop_back();
  EXPECT_THROW(make_explicit_anchor_box_op(i32_constant({2, 2}), i32_constant({100, 100}), a),
               graph::node_check_error);
  // Empty width and height lists agree in length, so the node is valid and its output has zero
  // boxes. Clipping is on by default.
  explicit_anchor_box_attributes none;
  auto empty = make_explicit_anchor_box_op(i32_constant({2, 2}), i32_constant({100, 100}), none);
  EXPECT_EQ(shape_text(empty), "[2,0]");
  EXPECT_TRUE(empty->attributes().clip);
  explicit_anchor_box_attributes two = two_boxes();
  // A list of two variances passes construction and is refused only by evaluation.
  two.variances = {0.1f, 0.2f};
  auto node = make_explicit_anchor_box_op(i32_constant({2, 2}), i32_constant({100, 100}), two);
  // The buffer has the right size, 2 x 2 positions x 2 boxes x 4 values = 32 per row, so the throw
  // cannot come from the output shape.
  graph::tensor_list out{
      core::tensor_handle_allocate(core::element_type_f32, {2, 32}, core::make_default_allocator())};
  const graph::tensor_list in{tensor_of<std::int32_t>(core::element_type_i32, {2}, {2, 2}),
                              tensor_of<std::int32_t>(core::element_type_i32, {2}, {100, 100})};
  EXPECT_THROW(node->evaluate_on_host(out, in), core::general_error);
  // An output too small for the layer is refused before anything is written.
  two.variances.clear();
  auto ok = make_explicit_anchor_box_op(i32_constant({2, 2}), i32_constant({100, 100}), two);
  // Eight floats per row hold one position, where the four positions of the layer need 32.
  graph::tensor_list small{
      core::tensor_handle_allocate(core::element_type_f32, {2, 8}, core::make_default_allocator())};
  EXPECT_THROW(ok->evaluate_on_host(small, in), core::general_error);
  // Float sizes are reported by a false return rather than an exception, as with the other forms.
  const graph::tensor_list floats{tensor_of<float>(core::element_type_f32, {2}, {2, 2}),
                                  tensor_of<float>(core::element_type_f32, {2}, {100, 100})};
  EXPECT_FALSE(ok->evaluate_on_host(out, floats));
}

TEST(ExplicitAnchorBoxOp, VisitOrderSharesKeysWithTheAnchorBoxOperation) {
  auto node = make_explicit_anchor_box_op(i32_constant({2, 2}), i32_constant({100, 100}), two_boxes());
  recording_attribute_visitor v;
  node->visit_attributes(v);
  // Keys are collected in visiting order, so the comparison covers both the names and their
  // sequence.
  std::vector<std::string> keys;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) keys.push_back(c.substr(6));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"step", "step_w", "step_h", "width", "height", "clip", "offset",
                                            "variance"}));
}

// Layer and image sizes that are model inputs: the output's length is known only when the model is
// evaluated, so the output arrives without a shape and each form must give it [2, 4 H W P] before
// it writes the boxes. Hand-worked values: a 1 x 2 layer over an image whose size sets the steps.
TEST(AnchorBoxOps, HostEvaluationOfAModelShapesTheOutputFromTheSizesGivenAsInputs) {
  // One min size and nothing else leaves a single square per position, so two positions give 2 x 4
  // = 8 values per row.
  anchor_box_attributes square;
  square.min_sizes = {4};
  explicit_anchor_box_attributes one;
  one.box_widths = {2};
  one.box_heights = {4};
  one.clip = false;
  one.offset = 0.5f;
  struct form {
    // Each entry pairs a way to build the node with an image size, height first, and the expected
    // first output row. Returning node_ptr lets the different operation types share one loop.
    const char* name;
    std::function<graph::node_ptr(const graph::output_port&, const graph::output_port&)> make;
    std::vector<std::int32_t> image;
    std::vector<float> boxes;
  };
  // The lambdas hold references to the attribute records above, which outlive this list.
  const std::vector<form> forms = {
      // An 8 x 8 image: steps 4 across and 8 down, centres (2, 4) and (6, 4), squares 4 wide.
      {"prior_box",
       [&](const auto& l, const auto& i) { return make_prior_box_op(l, i, square); },
       {8, 8},
       {0.0f, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 1.0f, 0.75f}},
      {"prior_box opset8",
       [&](const auto& l, const auto& i) { return make_prior_box_ordered_op(l, i, square); },
       {8, 8},
       {0.0f, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 1.0f, 0.75f}},
      // A 10 x 20 image: steps 10, centres (5, 5) and (15, 5), boxes 2 x 4.
      {"prior_box_clustered",
       [&](const auto& l, const auto& i) { return make_explicit_anchor_box_op(l, i, one); },
       {10, 20},
       {0.2f, 0.3f, 0.3f, 0.7f, 0.7f, 0.3f, 0.8f, 0.7f}},
  };
  for (const form& f : forms) {
    // The inputs have a known shape but no value, which is why the length prints as "?" before
    // evaluation.
    auto layer = graph::make_graph_input_node(core::element_type_i32, ps("[2]"));
    auto image = graph::make_graph_input_node(core::element_type_i32, ps("[2]"));
    graph::node_ptr node = f.make(layer->output_port(0), image->output_port(0));
    EXPECT_EQ(shape_text(node), "[2,?]") << f.name;
    // The parameter order, layer then image, is also the order in which the tensors are passed to
    // the evaluation below.
    auto model = graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                            {layer, image}, "anchors");
    graph::tensor_list outputs(1);
    core::property_map context;
    graph::model_evaluate(*model, outputs,
                          {tensor_of<std::int32_t>(core::element_type_i32, {2}, {1, 2}),
                           tensor_of<std::int32_t>(core::element_type_i32, {2}, f.image)},
                          context);
    // This must stop the test on failure, since the loop below reads eight values from each of the
    // two rows.
    ASSERT_EQ(core::tensor_handle_shape(outputs[0]), (core::static_shape{2, 8})) << f.name;
    std::vector<float> want = f.boxes;
    // The second row holds the default variance of 0.1 for each of the 8 values.
    want.insert(want.end(), 8, 0.1f);
    const std::vector<float> got = values_of<float>(outputs[0]);
    for (std::size_t k = 0; k < want.size(); ++k)
      EXPECT_NEAR(got[k], want[k], 1e-6f) << f.name << " value " << k;
  }
}

}  // namespace
}  // namespace inferium::ops
