#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/ops/detection/box_suppression_ops.hpp"
#include "tests/support/element_wise_test_support.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
using rows = std::vector<std::vector<std::int64_t>>;

constexpr core::element_type f32 = core::element_type_f32;
constexpr core::element_type i32 = core::element_type_i32;
constexpr core::element_type i64 = core::element_type_i64;

// Inputs of any shape, so that one node evaluates tensors of every shape.
graph::output_port any(core::element_type t = f32) {
  return input_of(t, core::partial_shape_from_text("..."));
}
graph::output_port_list any_inputs(std::size_t n) {
  graph::output_port_list p{any(), any()};
  if (n > 2) p.push_back(any(i64));
  while (p.size() < n) p.push_back(any());
  return p;
}

core::tensor_handle floats(const core::static_shape& shape, const std::vector<float>& v) {
  return tensor_of<float>(f32, shape, v);
}
core::tensor_handle scalar(float v) { return floats({}, {v}); }
core::tensor_handle count(std::int64_t v) { return tensor_of<std::int64_t>(i64, {}, {v}); }

// Corner boxes y1 x1 y2 x2 of one batch: 0 and 1 overlap by 1/3, 2 lies inside 0 (1/2) and
// touches 1, 3 repeats 0, 4 and 5 lie apart.
const std::vector<float> hand_boxes{0, 0, 2, 2, 0,  1,  2,  3,  0,  0, 2,  1,
                                    0, 0, 2, 2, 10, 10, 12, 12, 20, 0, 21, 1};
const std::vector<float> hand_scores{0.9f, 0.8f, 0.7f, 0.15f, 0.2f, 0.6f};

graph::tensor_list hand_inputs(std::int64_t max, float overlap, float score) {
  return {floats({1, 6, 4}, hand_boxes), floats({1, 1, 6}, hand_scores), count(max), scalar(overlap),
          scalar(score)};
}

// Two batches of three separate boxes, two classes; scores [batch][class][box].
graph::tensor_list grouped_inputs(std::int64_t max, float score_threshold) {
  const std::vector<float> boxes{0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5, 0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5};
  const std::vector<float> scores{0.5f, 0.9f, 0.1f, 0.3f, 0.3f, 0.8f, 0.7f, 0.2f, 0.6f, 0.05f, 0.95f, 0.5f};
  return {floats({2, 3, 4}, boxes), floats({2, 2, 3}, scores), count(max), scalar(0.5f),
          scalar(score_threshold)};
}

graph::tensor_list outputs_of(const std::vector<core::element_type>& types) {
  graph::tensor_list out;
  for (core::element_type t : types)
    out.push_back(core::tensor_handle_allocate(t, {}, core::make_default_allocator()));
  return out;
}

// The rows of an [n, 3] index tensor of either index type.
rows index_rows(const core::tensor_handle& t) {
  const core::static_shape& shape = core::tensor_handle_shape(t);
  EXPECT_EQ(shape.size(), 2u);
  EXPECT_EQ(shape.at(1), 3u);
  rows r(shape.at(0), std::vector<std::int64_t>(3));
  for (std::size_t i = 0; i < r.size() * 3; ++i) {
    r[i / 3][i % 3] = core::tensor_handle_element_type(t) == i32 ? values_of<std::int32_t>(t)[i]
                                                                 : values_of<std::int64_t>(t)[i];
  }
  return r;
}

rows with_padding(rows r, std::size_t total) {
  r.resize(total, {-1, -1, -1});
  return r;
}

graph::tensor_list run(const graph::node_base& node, const graph::tensor_list& inputs,
                       const std::vector<core::element_type>& types) {
  graph::tensor_list out = outputs_of(types);
  EXPECT_TRUE(node.evaluate_on_host(out, inputs));
  return out;
}

TEST(BoxSuppressionEvaluation, SingleOutputFormsHaveTheRuleRowsPaddedWithMinusOne) {
  const graph::output_port_list p = any_inputs(5);
  auto first = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
  auto typed = make_typed_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, true, i32);
  auto batched = make_batched_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
  EXPECT_TRUE(first->has_evaluate());
  EXPECT_TRUE(typed->has_evaluate());
  EXPECT_TRUE(batched->has_evaluate());
  // Score order 0 1 2 5 4 3; at 0.4, 2 and 3 are suppressed by 0.
  const rows kept{{0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 4}};
  // Rows: min(10, 6 boxes) x 1 batch x 1 class = 6 for all three forms.
  EXPECT_EQ(index_rows(run(*first, hand_inputs(10, 0.4f, 0.0f), {i64})[0]), with_padding(kept, 6));
  const core::tensor_handle typed_out = run(*typed, hand_inputs(10, 0.4f, 0.0f), {i32})[0];
  EXPECT_EQ(core::tensor_handle_element_type(typed_out), i32);
  EXPECT_EQ(index_rows(typed_out), with_padding(kept, 6));
  EXPECT_EQ(index_rows(run(*batched, hand_inputs(10, 0.4f, 0.0f), {i64})[0]), with_padding(kept, 6));
  // A count of 2 gives 2 rows. Above the strict score threshold 0.6 (5 scores 0.6) are 0, 1 and
  // 2, and 2 is suppressed.
  EXPECT_EQ(index_rows(run(*first, hand_inputs(2, 0.4f, 0.0f), {i64})[0]), (rows{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(index_rows(run(*batched, hand_inputs(10, 0.4f, 0.6f), {i64})[0]),
            with_padding({{0, 0, 0}, {0, 0, 1}}, 6));
  // A ratio equal to the overlap threshold does not suppress; count 0 and negative select none.
  EXPECT_EQ(index_rows(run(*typed, hand_inputs(10, 0.5f, 0.0f), {i32})[0]),
            (rows{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 5}, {0, 0, 4}, {-1, -1, -1}}));
  EXPECT_EQ(index_rows(run(*first, hand_inputs(0, 0.4f, 0.0f), {i64})[0]), rows{});
  EXPECT_EQ(index_rows(run(*batched, hand_inputs(-5, 0.4f, 0.0f), {i64})[0]), rows{});
  // The largest count: min(count, 6 boxes) bounds the rows without overflow.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(index_rows(run(*batched, hand_inputs(huge, 0.4f, 0.0f), {i64})[0]), with_padding(kept, 6));
  EXPECT_EQ(index_rows(run(*first, hand_inputs(huge, 0.4f, 0.0f), {i64})[0]), with_padding(kept, 6));
}

TEST(BoxSuppressionEvaluation, SingleOutputFormsEvaluateTheInferredShape) {
  // Two batches of three separate boxes, one class, at most three per class: 2 x 1 x min(3, 3) = 6
  // rows, both in the node's inferred shape and in what evaluation writes.
  const std::vector<float> boxes{0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5, 0, 0, 1, 1, 0, 2, 1, 3, 0, 4, 1, 5};
  const std::vector<float> scores{0.9f, 0.8f, 0.7f, 0.3f, 0.6f, 0.1f};
  std::int64_t max_count = 3;
  const graph::output_port count_port =
      std::make_shared<graph::constant_node>(i64, core::static_shape{}, &max_count)->output_port(0);
  const graph::output_port_list p{input_of(f32, core::partial_shape_from_text("[2,3,4]")),
                                  input_of(f32, core::partial_shape_from_text("[2,1,3]")), count_port,
                                  input_of(f32, core::partial_shape_from_text("[]")),
                                  input_of(f32, core::partial_shape_from_text("[]"))};
  const std::shared_ptr<graph::node_base> nodes[] = {
      make_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, false),
      make_typed_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, false, i64)};
  for (const auto& node : nodes) {
    SCOPED_TRACE(node->node_type_info().version);
    ASSERT_EQ(node->output_partial_shape(0), core::partial_shape_from_text("[6,3]"));
    // Every box is kept: six rows, no padding.
    const graph::tensor_list all{floats({2, 3, 4}, boxes), floats({2, 1, 3}, scores), count(3), scalar(0.5f),
                                 scalar(0.0f)};
    EXPECT_EQ(index_rows(run(*node, all, {i64})[0]),
              (rows{{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 1}, {1, 0, 0}, {1, 0, 2}}));
    // Above the score 0.5 four are left; the two rows left over are -1.
    const graph::tensor_list some{floats({2, 3, 4}, boxes), floats({2, 1, 3}, scores), count(3), scalar(0.5f),
                                  scalar(0.5f)};
    EXPECT_EQ(index_rows(run(*node, some, {i64})[0]),
              with_padding({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 1}}, 6));
  }
}

TEST(BoxSuppressionEvaluation, BatchesAndClassesGroupedOrSortedByScore) {
  const graph::output_port_list p = any_inputs(5);
  // Per class: b0c0 1 0, b0c1 2 0 (tie of 0.3 to the lower index), b1c0 0 2, b1c1 1 2.
  const rows grouped{{0, 0, 1}, {0, 0, 0}, {0, 1, 2}, {0, 1, 0}, {1, 0, 0}, {1, 0, 2}, {1, 1, 1}, {1, 1, 2}};
  // By score 0.95 0.9 0.8 0.7 0.6 0.5 0.5 0.3; the two 0.5 rows keep their grouped order.
  const rows sorted{{1, 1, 1}, {0, 0, 1}, {0, 1, 2}, {1, 0, 0}, {1, 0, 2}, {0, 0, 0}, {1, 1, 2}, {0, 1, 0}};
  for (bool sort : {false, true}) {
    SCOPED_TRACE(sort ? "sorted" : "grouped");
    const rows& want = sort ? sorted : grouped;
    auto batched = make_batched_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, sort);
    // Batched rows: min(2, 3) x 2 batches x 2 classes = 8, all used.
    EXPECT_EQ(index_rows(run(*batched, grouped_inputs(2, 0.1f), {i64})[0]), want);
    // The single-output form has the same eight rows.
    auto first = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, sort);
    EXPECT_EQ(index_rows(run(*first, grouped_inputs(2, 0.1f), {i64})[0]), want);
    auto scored =
        std::make_shared<scored_box_suppression_op>(p, scored_box_suppression_box_encoding::corner, sort);
    EXPECT_EQ(index_rows(run(*scored, grouped_inputs(2, 0.1f), {i64, f32, i64})[0]), want);
  }
  // Above 0.85 only (0, 0, 1) and (1, 1, 1) are left: 8 - 2 rows of -1 for both forms.
  auto batched = make_batched_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, false);
  auto first = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4], {}, false);
  const rows two{{0, 0, 1}, {1, 1, 1}};
  EXPECT_EQ(index_rows(run(*batched, grouped_inputs(2, 0.85f), {i64})[0]), with_padding(two, 8));
  EXPECT_EQ(index_rows(run(*first, grouped_inputs(2, 0.85f), {i64})[0]), with_padding(two, 8));
}

struct scored_result {
  rows indices;
  std::vector<float> scores;  // rows of batch, class, score
  std::int64_t count;
};

scored_result run_scored(const graph::node_base& node, const graph::tensor_list& inputs,
                         core::element_type index) {
  const graph::tensor_list out = run(node, inputs, {index, f32, index});
  EXPECT_EQ(core::tensor_handle_shape(out[2]), (core::static_shape{1}));
  EXPECT_EQ(core::tensor_handle_shape(out[1]),
            (core::static_shape{core::tensor_handle_shape(out[0]).at(0), 3}));
  const std::int64_t n =
      index == i32 ? values_of<std::int32_t>(out[2])[0] : values_of<std::int64_t>(out[2])[0];
  return {index_rows(out[0]), values_of<float>(out[1]), n};
}

TEST(BoxSuppressionEvaluation, ScoredFormsGiveExactRowsDecayedScoresAndTheirCount) {
  for (std::size_t version = 0; version < 2; ++version) {
    SCOPED_TRACE(version == 0 ? "first scored class" : "second scored class");
    auto make = [&](std::size_t n) -> graph::node_ptr {
      if (version == 0) {
        return std::make_shared<scored_box_suppression_op>(
            any_inputs(n), scored_box_suppression_box_encoding::corner, false, i32);
      }
      return std::make_shared<scored_box_suppression_second_op>(
          any_inputs(n), scored_box_suppression_second_box_encoding::corner, false, i32);
    };
    // Soft suppression, sigma 0.5: after 0, box 1 (ratio 1/3) decays to 0.8 e^(-1/9), box 2 (ratio
    // 1/2) to 0.7 e^(-1/4) = 0.545, below 5's 0.6; box 3 (ratio 1) to 0.15 e^(-1), under 0.1.
    const double sigma = 0.5;
    const float s1 = static_cast<float>(double{0.8f} * std::exp(-0.5 * (1.0 / 9.0) / sigma));
    const float s2 = static_cast<float>(double{0.7f} * std::exp(-0.5 * 0.25 / sigma));
    graph::tensor_list soft = hand_inputs(10, 0.4f, 0.1f);
    soft.push_back(scalar(static_cast<float>(sigma)));
    const scored_result r = run_scored(*make(6), soft, i32);
    EXPECT_EQ(r.indices, (rows{{0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 2}, {0, 0, 4}}));
    EXPECT_EQ(r.count, 5);
    const std::vector<float> want{0, 0, 0.9f, 0, 0, s1, 0, 0, 0.6f, 0, 0, s2, 0, 0, 0.2f};
    ASSERT_EQ(r.scores.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(r.scores[i], want[i]) << i;
    // Sigma 0 and the five-input form are the hard suppression, with the scores unchanged.
    soft[5] = scalar(0.0f);
    const scored_result hard = run_scored(*make(6), soft, i32);
    EXPECT_EQ(hard.indices, (rows{{0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 4}}));
    EXPECT_EQ(hard.scores, (std::vector<float>{0, 0, 0.9f, 0, 0, 0.8f, 0, 0, 0.6f, 0, 0, 0.2f}));
    EXPECT_EQ(run_scored(*make(5), hand_inputs(10, 0.4f, 0.1f), i32).indices, hard.indices);
    // Scalars given as one-element tensors are accepted by the scored forms.
    graph::tensor_list single = hand_inputs(10, 0.4f, 0.1f);
    single[3] = floats({1}, {0.4f});
    single[4] = floats({1}, {0.1f});
    EXPECT_EQ(run_scored(*make(5), single, i32).indices, hard.indices);
    // The count may be a real number: 2.0 keeps two boxes.
    graph::tensor_list real_count = hand_inputs(10, 0.4f, 0.1f);
    real_count[2] = scalar(2.0f);
    EXPECT_EQ(run_scored(*make(5), real_count, i32).indices, (rows{{0, 0, 0}, {0, 0, 1}}));
    // Two inputs: the count defaults to 0, nothing is selected.
    const scored_result none =
        run_scored(*make(2), {floats({1, 6, 4}, hand_boxes), floats({1, 1, 6}, hand_scores)}, i32);
    EXPECT_TRUE(none.indices.empty());
    EXPECT_EQ(none.count, 0);
    // Three inputs: thresholds 0, so the ratio 1/3 of box 1 suppresses it too.
    const scored_result three =
        run_scored(*make(3), {floats({1, 6, 4}, hand_boxes), floats({1, 1, 6}, hand_scores), count(10)}, i32);
    EXPECT_EQ(three.indices, (rows{{0, 0, 0}, {0, 0, 5}, {0, 0, 4}}));
  }
}

TEST(BoxSuppressionEvaluation, CentreEncodingAndHalfPrecisionInputs) {
  // The hand boxes as centre, width and height.
  const std::vector<float> centre{1, 1, 2, 2, 2,  1,  2, 2, 0.5f, 1,     1, 2,
                                  1, 1, 2, 2, 11, 11, 2, 2, 0.5f, 20.5f, 1, 1};
  const graph::output_port_list p = any_inputs(5);
  auto typed = make_typed_box_suppression_op(p[0], p[1], p[2], p[3], p[4],
                                             typed_box_suppression_box_encoding::center, false, i64);
  graph::tensor_list in = hand_inputs(10, 0.4f, 0.0f);
  in[0] = floats({1, 6, 4}, centre);
  const rows kept{{0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {0, 0, 4}};
  EXPECT_EQ(index_rows(run(*typed, in, {i64})[0]), with_padding(kept, 6));
  auto scored = std::make_shared<scored_box_suppression_second_op>(
      any_inputs(5), scored_box_suppression_second_box_encoding::center, false, i64);
  EXPECT_EQ(run_scored(*scored, in, i64).indices, kept);

  // Half-precision boxes and scores (all the hand values but the scores are exact in f16).
  std::vector<std::uint16_t> half_boxes, half_scores;
  for (float v : hand_boxes) half_boxes.push_back(core::f32_to_f16(v));
  for (float v : hand_scores) half_scores.push_back(core::f32_to_f16(v));
  const graph::output_port_list h{any(core::element_type_f16), any(core::element_type_f16), any(i64), any(),
                                  any()};
  auto half = make_box_suppression_op(h[0], h[1], h[2], h[3], h[4], {}, false);
  EXPECT_TRUE(half->has_evaluate());
  in = hand_inputs(10, 0.4f, 0.0f);
  in[0] = tensor_of<std::uint16_t>(core::element_type_f16, {1, 6, 4}, half_boxes);
  in[1] = tensor_of<std::uint16_t>(core::element_type_f16, {1, 1, 6}, half_scores);
  EXPECT_EQ(index_rows(run(*half, in, {i64})[0]), with_padding(kept, 6));
}

TEST(BoxSuppressionEvaluation, RotatedBoxes) {
  const float quarter = static_cast<float>(std::acos(-1.0) / 4);
  auto make = [&](bool clockwise) {
    const graph::output_port_list p = any_inputs(5);
    return make_rotated_box_suppression_op(p[0], p[1], p[2], p[3], p[4], false, i64, clockwise);
  };
  auto rotated = make(true);
  EXPECT_TRUE(rotated->has_evaluate());
  // Two side-2 squares on one centre, one turned by 45 degrees: ratio 1 / sqrt 2 = 0.7071.
  const core::tensor_handle boxes = floats({1, 2, 5}, {0, 0, 2, 2, 0, 0, 0, 2, 2, quarter});
  const core::tensor_handle scores = floats({1, 1, 2}, {0.9f, 0.8f});
  EXPECT_EQ(run_scored(*rotated, {boxes, scores, count(5), scalar(0.70f), scalar(0.0f)}, i64).indices,
            (rows{{0, 0, 0}}));
  const scored_result both =
      run_scored(*rotated, {boxes, scores, count(5), scalar(0.71f), scalar(0.0f)}, i64);
  EXPECT_EQ(both.indices, (rows{{0, 0, 0}, {0, 0, 1}}));
  EXPECT_EQ(both.scores, (std::vector<float>{0, 0, 0.9f, 0, 0, 0.8f}));
  EXPECT_EQ(both.count, 2);
  // A thin bar turned by +45 degrees reaches the spot on (1, 1) only when a positive angle turns
  // x towards y; at threshold 0 any overlap suppresses.
  const core::tensor_handle bar_and_spot = floats({1, 2, 5}, {0, 0, 4, 0.2f, quarter, 1, 1, 0.2f, 0.2f, 0});
  const graph::tensor_list in{bar_and_spot, scores, count(5), scalar(0.0f), scalar(0.0f)};
  EXPECT_EQ(run_scored(*make(true), in, i64).indices, (rows{{0, 0, 0}}));
  EXPECT_EQ(run_scored(*make(false), in, i64).indices, (rows{{0, 0, 0}, {0, 0, 1}}));
}

TEST(BoxSuppressionEvaluation, MalformedTensorsAreCheckFailures) {
  const graph::output_port_list p = any_inputs(5);
  auto first = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
  auto scored = std::make_shared<scored_box_suppression_op>(any_inputs(6));
  auto rotated = make_rotated_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
  const core::tensor_handle boxes = floats({1, 6, 4}, hand_boxes), scores = floats({1, 1, 6}, hand_scores);
  struct bad_case {
    const char* what;
    graph::tensor_list inputs;  // for the single-output node; the scored node gets a sigma more
    bool scored_fails;
  };
  const bad_case cases[] = {
      {"boxes of rank 2", {floats({6, 4}, hand_boxes), scores, count(5), scalar(0.5f), scalar(0.0f)}, true},
      {"scores of rank 2", {boxes, floats({1, 6}, hand_scores), count(5), scalar(0.5f), scalar(0.0f)}, true},
      {"box count differs",
       {boxes, floats({1, 2, 3}, hand_scores), count(5), scalar(0.5f), scalar(0.0f)},
       true},
      {"batch count differs",
       {boxes, floats({2, 1, 3}, hand_scores), count(5), scalar(0.5f), scalar(0.0f)},
       true},
      {"three values per box",
       {floats({1, 8, 3}, hand_boxes), floats({1, 1, 8}, std::vector<float>(8, 0.5f)), count(5), scalar(0.5f),
        scalar(0.0f)},
       true},
      {"two thresholds", {boxes, scores, count(5), floats({2}, {0.5f, 0.6f}), scalar(0.0f)}, true},
      {"empty threshold", {boxes, scores, count(5), scalar(0.5f), floats({0}, {})}, true},
      {"two counts",
       {boxes, scores, tensor_of<std::int64_t>(i64, {2}, {5, 6}), scalar(0.5f), scalar(0.0f)},
       true},
      {"one-element threshold", {boxes, scores, count(5), floats({1}, {0.5f}), scalar(0.0f)}, false},
      {"too few tensors", {boxes, scores, count(5)}, true},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    graph::tensor_list out = outputs_of({i64});
    EXPECT_THROW(first->evaluate_on_host(out, c.inputs), core::general_error);
    graph::tensor_list six = c.inputs;
    if (six.size() == 5) six.push_back(scalar(0.0f));
    graph::tensor_list three = outputs_of({i64, f32, i64});
    if (c.scored_fails) {
      EXPECT_THROW(scored->evaluate_on_host(three, six), core::general_error);
    } else {
      EXPECT_TRUE(scored->evaluate_on_host(three, six));
    }
  }
  // Rotated boxes need five values; the other forms four.
  graph::tensor_list three = outputs_of({i64, f32, i64});
  EXPECT_THROW(rotated->evaluate_on_host(three, {boxes, scores, count(5), scalar(0.5f), scalar(0.0f)}),
               core::general_error);
  const core::tensor_handle five_values = floats({1, 2, 5}, {0, 0, 1, 1, 0, 3, 3, 1, 1, 0});
  graph::tensor_list one = outputs_of({i64});
  EXPECT_THROW(first->evaluate_on_host(
                   one, {five_values, floats({1, 1, 2}, {0.5f, 0.5f}), count(5), scalar(0.5f), scalar(0.0f)}),
               core::general_error);
  // Output tensor counts and empty tensors.
  graph::tensor_list two = outputs_of({i64, f32});
  graph::tensor_list with_sigma = hand_inputs(5, 0.5f, 0.0f);
  with_sigma.push_back(scalar(0.0f));
  EXPECT_TRUE(scored->evaluate_on_host(three, with_sigma));
  EXPECT_THROW(scored->evaluate_on_host(two, with_sigma), core::general_error);
  graph::tensor_list none;
  EXPECT_THROW(first->evaluate_on_host(none, hand_inputs(5, 0.5f, 0.0f)), core::general_error);
  graph::tensor_list with_empty = hand_inputs(5, 0.5f, 0.0f);
  with_empty[1] = core::tensor_handle{};
  EXPECT_THROW(first->evaluate_on_host(one, with_empty), core::general_error);
}

TEST(BoxSuppressionEvaluation, UnevaluatedTypesReturnFalse) {
  // Integer boxes: the single-output form accepts them in the graph but does not evaluate them.
  const graph::output_port_list p{any(i32), any(i32), any(i64), any(), any()};
  auto integer = make_box_suppression_op(p[0], p[1], p[2], p[3], p[4]);
  EXPECT_FALSE(integer->has_evaluate());
  graph::tensor_list out = outputs_of({i64});
  const graph::tensor_list ints{tensor_of<std::int32_t>(i32, {1, 1, 4}, {0, 0, 1, 1}),
                                tensor_of<std::int32_t>(i32, {1, 1, 1}, {1}), count(1), scalar(0.5f),
                                scalar(0.0f)};
  EXPECT_FALSE(integer->evaluate_on_host(out, ints));
  // Index outputs must be i32 or i64, the score output f32.
  const graph::output_port_list q = any_inputs(5);
  auto first = make_box_suppression_op(q[0], q[1], q[2], q[3], q[4]);
  graph::tensor_list float_indices = outputs_of({f32});
  EXPECT_FALSE(first->evaluate_on_host(float_indices, hand_inputs(5, 0.5f, 0.0f)));
  auto scored = std::make_shared<scored_box_suppression_op>(any_inputs(5));
  graph::tensor_list half_scores = outputs_of({i64, core::element_type_f16, i64});
  EXPECT_FALSE(scored->evaluate_on_host(half_scores, hand_inputs(5, 0.5f, 0.0f)));
}

}  // namespace
}  // namespace inferium::ops
