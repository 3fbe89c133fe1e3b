/*
 * Checks how five detection operations infer output shapes and element types, which inputs they
 * refuse, and how their attributes pass through visitors and copies; no tensor is computed.
 * Helpers turn shape texts into input ports and build a node, and the constructor runs the checks,
 * so a refused input shows up as an exception while the node is being made. Attribute tests send a
 * recording visitor through a node, read the visiting order from its log, and use the names found
 * there as keys into the recorded values.
 */
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/element_wise_test_support.hpp"
#include "tests/support/recording_attribute_visitor.hpp"

namespace inferium::ops {
namespace {

using namespace inferium::testing;
const core::element_type f32 = core::element_type_f32, f16 = core::element_type_f16,
                         i32 = core::element_type_i32;

// In these texts "..." is a shape of unknown rank, "?" an unknown dimension and "2..4" a dimension
// known to lie between two bounds.
graph::output_port in(const char* shape, core::element_type type = f32) {
  return input_of(type, core::partial_shape_from_text(shape));
}
std::string out(const graph::node_ptr& node, std::uint64_t i = 0) {
  return core::partial_shape_to_text(node->output_partial_shape(i));
}
// An entry such as "begin max_rois" yields "max_rois": rfind with position 0 can match at the
// start alone, and substr(6) drops the six characters of "begin ". The log order is kept.
std::vector<std::string> begun_names(const recording_attribute_visitor& v) {
  std::vector<std::string> names;
  for (const std::string& c : v.calls) {
    if (c.rfind("begin ", 0) == 0) names.push_back(c.substr(6));
  }
  return names;
}

// ---- refined detections ----

graph::node_ptr refine(const char* boxes, const char* deltas, const char* scores, std::int64_t classes,
                       const char* info = "[1,3]", std::int64_t count = 100) {
  detection_output_op::attributes a;
  a.num_classes = classes;
  a.max_detections_per_image = count;
  return std::make_shared<detection_output_op>(in(boxes), in(deltas), in(scores), in(info), a);
}

TEST(DetectionOutputOpTest, Shapes) {
  // 324 is 81 classes times 4 deltas. The 1000 input boxes do not reach the outputs: their first
  // dimension is the limit of 100 that refine sets by default.
  auto node = refine("[1000,4]", "[?,324]", "[1000,81]", 81);
  ASSERT_EQ(node->output_count(), 3U);
  EXPECT_EQ(out(node, 0), "[100,4]");
  EXPECT_EQ(out(node, 1), "[100]");
  EXPECT_EQ(out(node, 2), "[100]");
  EXPECT_EQ(node->output_element_type(0), f32);
  EXPECT_EQ(node->output_element_type(1), core::element_type(detection_output_op::class_output_type));
  EXPECT_EQ(node->output_element_type(2), f32);
  // Deltas of dynamic rank skip the count comparison.
  EXPECT_NO_THROW(refine("[1000,4]", "...", "[999,2]", 2));
  EXPECT_NO_THROW(refine("[1000,4]", "[1000,8]", "[1000,2]", 2, "..."));
}

TEST(DetectionOutputOpTest, Rejected) {
  const auto fails = [](auto make) { EXPECT_THROW(make(), graph::node_check_error); };
  // Each case departs from a valid call in one place: 80 score columns against 81 classes here,
  // then 999 delta rows against 1000 boxes, and further down 9 delta columns where 2 classes times
  // 4 values need 8.
  fails([] { return refine("[1000,4]", "[?,324]", "[1000,80]", 81); });
  fails([] { return refine("[1000,4]", "[999,8]", "[1000,2]", 2); });
  fails([] { return refine("[1000,5]", "[1000,8]", "[1000,2]", 2); });
  fails([] { return refine("[1000]", "[1000,8]", "[1000,2]", 2); });
  fails([] { return refine("[1000,4]", "[1000,8,1]", "[1000,2]", 2); });
  fails([] { return refine("[1000,4]", "[1000,9]", "[1000,2]", 2); });
  fails([] { return refine("[1000,4]", "[1000,8]", "[1000,2]", 2, "[3]"); });
  fails([] { return refine("[1000,4]", "[1000,8]", "[1000,2]", 2, "[1,3]", -5); });
  fails([] { return refine("[1000,4]", "[1000,8]", "[1000,2]", -2); });
  detection_output_op::attributes a;
  a.num_classes = 2;
  // Four matching i32 inputs are still refused, so agreement alone is not enough. The case after
  // it breaks the agreement with f16 deltas among f32 inputs.
  EXPECT_THROW(std::make_shared<detection_output_op>(in("[1000,4]", i32), in("[1000,8]", i32),
                                                     in("[1000,2]", i32), in("[1,3]", i32), a),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<detection_output_op>(in("[1000,4]"), in("[1000,8]", f16), in("[1000,2]"),
                                                     in("[1,3]"), a),
               graph::node_check_error);
}

TEST(DetectionOutputOpTest, AttributesAndCopy) {
  detection_output_op::attributes a;
  a.score_threshold = 0.5F;
  a.num_classes = 2;
  a.max_detections_per_image = 7;
  a.class_agnostic_box_regression = true;
  a.deltas_weights = {10.0F, 10.0F, 5.0F, 5.0F};
  auto node = std::make_shared<detection_output_op>(in("[10,4]"), in("[10,8]"), in("[10,2]"), in("[1,3]"), a);
  recording_attribute_visitor v;
  ASSERT_TRUE(node->visit_attributes(v));
  // Names are pinned by length and position. Indexes 4 and 7 both have length 14, so the lookup of
  // the weights through names[7] is what tells them apart.
  const std::vector<std::size_t> lengths = {15, 13, 16, 11, 14, 24, 29, 14};
  const std::vector<std::string> names = begun_names(v);
  ASSERT_EQ(names.size(), lengths.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].size(), lengths[i]) << names[i];
  EXPECT_EQ(v.doubles[names[0]], 0.5);
  EXPECT_EQ(v.ints[names[5]], 7);
  EXPECT_EQ(v.float_lists[names[7]], a.deltas_weights);
  auto copy = std::dynamic_pointer_cast<detection_output_op>(
      node->clone_on_inputs({in("[3,4]"), in("[3,8]"), in("[3,2]"), in("[1,3]")}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->get_attributes(), a);
  // The copy has 3 boxes but reports 7 rows, because the limit of 7 came along with the
  // attributes.
  EXPECT_EQ(out(copy), "[7,4]");
  recording_attribute_visitor store;
  // An entry in a store list makes the visitor write to the node. One element replaces the four
  // weights, so visiting does not check the length.
  store.store_float_lists[names[7]] = {1.0F};
  copy->visit_attributes(store);
  EXPECT_EQ(copy->get_attributes().deltas_weights, std::vector<float>{1.0F});
  detection_output_op empty;
  EXPECT_EQ(empty.get_attributes(), detection_output_op::attributes{});
}

// ---- proposals ----

graph::node_ptr propose(const char* info, const char* anchors, const char* deltas, const char* scores,
                        std::int64_t count = 1000) {
  proposal_generation_op::attributes a;
  a.post_nms_count = count;
  return std::make_shared<proposal_generation_op>(in(info), in(anchors), in(deltas), in(scores), a);
}

TEST(ProposalGenerationOpTest, ShapesAndFailures) {
  // Scores hold 3 values per cell of a 20 by 30 map and deltas 3 x 4 = 12. The 36000 anchors
  // differ from 3 x 20 x 30 = 1800 and still pass, so the anchor count is not compared with the
  // map.
  auto node = propose("[3]", "[36000,4]", "[12,20,30]", "[3,20,30]");
  ASSERT_EQ(node->output_count(), 2U);
  EXPECT_EQ(out(node, 0), "[1000,4]");
  EXPECT_EQ(out(node, 1), "[1000]");
  EXPECT_NO_THROW(propose("[3]", "[36000,4]", "[12,20,30]", "..."));
  EXPECT_NO_THROW(propose("...", "...", "[12,?,30]", "[3,20,?]"));
  // Each row changes one input of the valid call above. The image info must have rank one here, so
  // "[1,3]" is refused, the reverse of the rule for refined detections.
  const char* bad[][4] = {
      {"[4]", "[36000,4]", "[12,20,30]", "[3,20,30]"}, {"[1,3]", "[36000,4]", "[12,20,30]", "[3,20,30]"},
      {"[3]", "[36000,5]", "[12,20,30]", "[3,20,30]"}, {"[3]", "[36000]", "[12,20,30]", "[3,20,30]"},
      {"[3]", "[36000,4]", "[12,20,30]", "[3,20,31]"}, {"[3]", "[36000,4]", "[12,21,30]", "[3,20,30]"},
      {"[3]", "[36000,4]", "[12,20]", "[3,20,30]"},    {"[3]", "[36000,4]", "[12,20,30]", "[3,20,30,1]"}};
  for (const auto& c : bad) {
    EXPECT_THROW(propose(c[0], c[1], c[2], c[3]), graph::node_check_error) << c[0] << c[1] << c[2] << c[3];
  }
  EXPECT_THROW(propose("[3]", "[36000,4]", "[12,20,30]", "[3,20,30]", -1), graph::node_check_error);
  recording_attribute_visitor v;
  node->visit_attributes(v);
  const std::vector<std::string> names = begun_names(v);
  ASSERT_EQ(names.size(), 4U);
  EXPECT_EQ(names[0].size(), 8U);
  EXPECT_EQ(names[1].size(), 13U);
  EXPECT_EQ(names[2].size(), 14U);
  EXPECT_EQ(names[3].size(), 13U);
  EXPECT_EQ(v.ints[names[2]], 1000);
  // Nine anchors still give 1000 rows: the output size is fixed by the attribute, not counted from
  // the inputs.
  EXPECT_EQ(out(node->clone_on_inputs({in("[3]"), in("[9,4]"), in("[12,2,3]"), in("[3,2,3]")})), "[1000,4]");
}

// ---- prior grid ----

graph::node_ptr grid(const char* priors, const char* features, const char* image, bool flatten) {
  prior_grid_op::attributes a;
  a.flatten = flatten;
  return std::make_shared<prior_grid_op>(in(priors), in(features), in(image), a);
}

TEST(PriorGridOpTest, Shapes) {
  // 25 and 42 come from the feature map and 3 from the priors. Flattening multiplies them, 25 x 42
  // x 3 = 3150, and leaves rank two.
  EXPECT_EQ(out(grid("[3,4]", "[1,256,25,42]", "[1,3,800,1344]", false)), "[25,42,3,4]");
  EXPECT_EQ(out(grid("[3,4]", "[1,256,25,42]", "[1,3,800,1344]", true)), "[3150,4]");
  EXPECT_EQ(out(grid("[3,4]", "...", "[1,3,800,1344]", false)), "[?,?,3,4]");
  EXPECT_EQ(out(grid("[3,4]", "...", "[1,3,800,1344]", true)), "[?,4]");
  EXPECT_EQ(out(grid("...", "[1,256,25,42]", "...", false)), "[25,42,?,4]");
  // Bounds are carried through the product: 2 x 42 x 3 = 252 and 4 x 42 x 3 = 504.
  EXPECT_EQ(out(grid("[3,4]", "[1,256,2..4,42]", "...", true)), "[252..504,4]");
  const char* bad[][3] = {{"[3,5]", "[1,256,25,42]", "[1,3,800,1344]"},
                          {"[3]", "[1,256,25,42]", "[1,3,800,1344]"},
                          {"[3,4]", "[1,256,25]", "[1,3,800,1344]"},
                          {"[3,4]", "[1,256,25,42]", "[1,3,800]"},
                          {"[3,4]", "[2,256,25,42]", "[1,3,800,1344]"}};
  for (const auto& c : bad)
    EXPECT_THROW(grid(c[0], c[1], c[2], false), graph::node_check_error) << c[0] << c[1];
  auto node = grid("[3,4]", "[1,256,25,42]", "[1,3,800,1344]", true);
  recording_attribute_visitor v;
  node->visit_attributes(v);
  const std::vector<std::string> names = begun_names(v);
  const std::vector<std::size_t> lengths = {7, 1, 1, 8, 8};
  ASSERT_EQ(names.size(), lengths.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].size(), lengths[i]) << names[i];
  // 5 x 5 x 2 = 50, and the rank of two shows that the copy kept the flatten setting.
  EXPECT_EQ(out(node->clone_on_inputs({in("[2,4]"), in("[1,8,5,5]"), in("[1,3,80,80]")})), "[50,4]");
}

// ---- features from a pyramid ----

graph::node_ptr pyramid(std::vector<const char*> shapes, std::int64_t size = 14) {
  roi_feature_pyramid_op::attributes a;
  a.output_size = size;
  // Two scales are set whatever the number of levels. A call with three levels below still
  // succeeds, so the two counts are not compared.
  a.pyramid_scales = {4, 8};
  graph::output_port_list inputs;
  for (const char* s : shapes) inputs.push_back(in(s));
  return std::make_shared<roi_feature_pyramid_op>(inputs, a);
}

TEST(RoiFeaturePyramidOpTest, Shapes) {
  auto node = pyramid({"[1000,4]", "[1,256,200,336]", "[1,256,100,168]"});
  ASSERT_EQ(node->output_count(), 2U);
  EXPECT_EQ(out(node, 0), "[1000,256,14,14]");
  EXPECT_EQ(out(node, 1), "[1000,4]");
  // One level that knows its channel count is enough: the last one supplies 64 for the open ones.
  EXPECT_EQ(out(pyramid({"...", "...", "[1,?,100,168]", "[1,64,5,5]"}), 0), "[?,64,14,14]");
  EXPECT_EQ(out(pyramid({"...", "...", "[1,64,100,168]"}), 1), "[?,4]");
  // Partly known channel counts are intersected: 64..128 and 100..300 leave 100..128. Counts with
  // nothing in common, such as 256 and 128 below, are refused.
  EXPECT_EQ(out(pyramid({"[5,?]", "[1,64..128,9,9]", "[1,100..300,5,5]"}), 0), "[5,100..128,14,14]");
  const std::vector<std::vector<const char*>> bad = {{"[1000,4]"},
                                                     {"[1000,4]", "[1,256,200,336]", "[1,128,100,168]"},
                                                     {"[1000,4]", "[2,256,200,336]"},
                                                     {"[1000,5]", "[1,256,200,336]"},
                                                     {"[1000]", "[1,256,200,336]"},
                                                     {"[1000,4]", "[1,256,200]"}};
  for (const auto& c : bad) EXPECT_THROW(pyramid(c), graph::node_check_error) << c.size();
  EXPECT_THROW(pyramid({"[1000,4]", "[1,256,200,336]"}, -1), graph::node_check_error);
  auto copy = node->clone_on_inputs({in("[7,4]"), in("[1,32,8,8]"), in("[1,32,4,4]")});
  EXPECT_EQ(out(copy, 0), "[7,32,14,14]");
  EXPECT_EQ(std::dynamic_pointer_cast<roi_feature_pyramid_op>(copy)->get_attributes().pyramid_scales,
            (std::vector<std::int64_t>{4, 8}));
  recording_attribute_visitor v;
  node->visit_attributes(v);
  const std::vector<std::string> names = begun_names(v);
  const std::vector<std::size_t> lengths = {11, 14, 14, 7};
  ASSERT_EQ(names.size(), lengths.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].size(), lengths[i]) << names[i];
  EXPECT_EQ(v.int_lists[names[2]], (std::vector<std::int64_t>{4, 8}));
}

// ---- top boxes ----

TEST(TopRoisOpTest, ShapesAndTypes) {
  auto node = std::make_shared<top_rois_op>(in("[5000,4]"), in("[5000]"), 1000);
  EXPECT_EQ(out(node), "[1000,4]");
  EXPECT_EQ(node->output_element_type(0), f32);
  // An unknown box type is merged with the f16 of the probabilities, and the output takes the
  // merged type.
  EXPECT_EQ(std::make_shared<top_rois_op>(in("[5000,4]", core::element_type_dynamic), in("[?]", f16), 3)
                ->output_element_type(0),
            f16);
  EXPECT_NO_THROW(std::make_shared<top_rois_op>(in("..."), in("[7]"), 3));
  EXPECT_THROW(std::make_shared<top_rois_op>(in("[5000,4]", i32), in("[5000]", i32), 1000),
               graph::node_check_error);
  EXPECT_THROW(std::make_shared<top_rois_op>(in("[5000,4]"), in("[5000]", f16), 1000),
               graph::node_check_error);
  // std::pair deduces const char* for both members, since its deduction guide takes arguments by
  // value, so literals of different lengths can share one list.
  for (const auto& [boxes, probabilities] :
       {std::pair{"[5000,5]", "[5000]"}, std::pair{"[5000]", "[5000]"}, std::pair{"[5000,4]", "[4999]"},
        std::pair{"[5000,4]", "[5000,1]"}}) {
    EXPECT_THROW(std::make_shared<top_rois_op>(in(boxes), in(probabilities), 10), graph::node_check_error)
        << boxes;
  }
  recording_attribute_visitor v;
  // One visit both records and stores: the old value 1000 is noted, then 20 is written to the
  // node. The copy therefore reports 20 rows from 9 boxes.
  v.store_ints["max_rois"] = 20;
  node->visit_attributes(v);
  EXPECT_EQ(v.ints["max_rois"], 1000);
  EXPECT_EQ(out(node->clone_on_inputs({in("[9,4]"), in("[9]")})), "[20,4]");
}

}  // namespace
}  // namespace inferium::ops
