// Round trip of the detection, subscript-summation and row-bag classes through the XML writer and
// reader: the read model writes the same file again (every attribute, the 32-bit list and the
// code-type text included) and has the same output shape; the summation also computes the same
// bits on the host.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model_evaluation.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/detection/detection_postprocessing_ops.hpp"
#include "inferium/ops/detection/prior_box_detection_ops.hpp"
#include "inferium/ops/matmul/einstein_summation_op.hpp"
#include "inferium/ops/sequence/row_fixed_bag_ops.hpp"
#include "inferium/ops/sequence/row_offset_bag_ops.hpp"
#include "inferium/ops/spectral/complex_pair_axis_transform_op.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using model_ptr = std::shared_ptr<graph::model>;

// Holds the same input nodes in two forms: as parameters for building the model and as ports for
// connecting the operation. Index i means the same input in both.
struct model_parts {
  graph::parameter_list parameters;
  graph::output_port_list ports;
};

model_parts inputs(const std::vector<std::pair<core::element_type, const char*>>& list) {
  model_parts parts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto p = graph::make_graph_input_node(list[i].first, core::partial_shape_from_text(list[i].second));
    p->set_given_name("input_" + std::to_string(i));
    parts.parameters.push_back(p);
    parts.ports.push_back(p->output_port(0));
  }
  return parts;
}

// Only output 0 gets a result, so the shape comparison in the test covers that output alone, even
// for an operation that has more.
model_ptr single_output(const graph::node_ptr& node, const graph::parameter_list& parameters) {
  return graph::model::construct_results_parameters({graph::make_result_node(node->output_port(0))},
                                                    parameters, "round_trip");
}

// The model is built by a call inside the test, not while the list of cases is made. Set evaluates
// only for a case whose inputs are [2,3] and [3,4], because the test supplies tensors of just
// those shapes.
struct round_trip_case {
  const char* name;
  std::function<model_ptr()> make;
  bool evaluates;
};

// At namespace scope these can be used in the lambdas below without a capture.
const core::element_type f32 = core::element_type_f32, i64 = core::element_type_i64;

std::vector<round_trip_case> cases() {
  return {
      {"prior_box_detection_v1",
       [] {
         // The shapes fit together: 400 is 100 boxes of 4 coordinates, and 2100 is 100 boxes times
         // the 21 classes passed to the constructor.
         auto in = inputs({{f32, "[2,400]"}, {f32, "[2,2100]"}, {f32, "[1,2,400]"}});
         ops::detection_attribute_record r;
         // Two different entries let the test notice a list that is cut short or reordered.
         r.keep_top_k = {200, 7};
         r.top_k = 50;
         r.code_type = ops::detection_center_size_code_type;
         r.normalized = true;
         // 0.45 has no exact binary form, so the attribute comparison also needs the written text
         // to carry enough digits.
         r.nms_threshold = 0.45F;
         r.input_height = 300;
         return single_output(
             std::make_shared<ops::prior_box_detection_op_v1>(in.ports[0], in.ports[1], in.ports[2], r, 21),
             in.parameters);
       },
       false},
      {"prior_box_detection_v8_five_inputs",
       [] {
         // No class count is passed here, unlike in the case above; the shapes again correspond to
         // 2100 / 100 = 21.
         auto in = inputs(
             {{f32, "[2,400]"}, {f32, "[2,2100]"}, {f32, "[1,2,400]"}, {f32, "[2,200]"}, {f32, "[2,400]"}});
         ops::detection_attribute_record r;
         r.keep_top_k = {-1};
         r.normalized = true;
         r.share_location = true;
         r.objectness_score = 0.25F;
         return single_output(std::make_shared<ops::prior_box_detection_op_v8>(
                                  in.ports[0], in.ports[1], in.ports[2], in.ports[3], in.ports[4], r),
                              in.parameters);
       },
       false},
      {"detection_output",
       [] {
         // Ten boxes with two classes: 8 columns are 2 classes times 4 deltas, and the third input
         // has one score per class. The class count below must agree with them.
         auto in = inputs({{f32, "[10,4]"}, {f32, "[10,8]"}, {f32, "[10,2]"}, {f32, "[1,3]"}});
         ops::detection_output_op::attributes a;
         a.num_classes = 2;
         a.max_detections_per_image = 5;
         a.deltas_weights = {10.0F, 10.0F, 5.0F, 5.0F};
         a.class_agnostic_box_regression = true;
         return single_output(std::make_shared<ops::detection_output_op>(in.ports[0], in.ports[1],
                                                                         in.ports[2], in.ports[3], a),
                              in.parameters);
       },
       false},
      {"roi_feature_pyramid",
       [] {
         // One scale belongs to each feature map, and the two agree on the image size: 20 times 4
         // and 10 times 8 are both 80.
         auto in = inputs({{f32, "[9,4]"}, {f32, "[1,8,20,20]"}, {f32, "[1,8,10,10]"}});
         ops::roi_feature_pyramid_op::attributes a;
         a.output_size = 7;
         a.pyramid_scales = {4, 8};
         return single_output(std::make_shared<ops::roi_feature_pyramid_op>(in.ports, a), in.parameters);
       },
       false},
      {"einsum",
       [] {
         // The shared subscript j has length 3 and is summed away, leaving [2,4], the shape
         // checked after evaluation.
         auto in = inputs({{f32, "[2,3]"}, {f32, "[3,4]"}});
         return single_output(ops::make_einstein_summation_op(in.ports, "ij,jk->ik"), in.parameters);
       },
       true},
      {"row_offset_bag_mean",
       [] {
         auto in = inputs({{f32, "[5,2]"}, {i64, "[4]"}, {i64, "[3]"}});
         return single_output(
             std::make_shared<ops::row_offset_bag_mode_op>(in.ports, ops::row_offset_bag_mode::mean),
             in.parameters);
       },
       false},
      {"row_fixed_bag",
       [] {
         // The third input gives one weight per index, so its shape equals that of the second.
         auto in = inputs({{f32, "[5,2]"}, {i64, "[3,2]"}, {f32, "[3,2]"}});
         return single_output(std::make_shared<ops::row_fixed_bag_op>(in.ports), in.parameters);
       },
       false},
      {"complex_pair_axis_transform",
       [] {
         // The axes arrive as a graph input, so their values are unknown while the output shape is
         // inferred.
         auto in = inputs({{f32, "[2,10,6,2]"}, {i64, "[2]"}});
         return single_output(ops::make_complex_pair_axis_transform_op(in.ports[0], in.ports[1]),
                              in.parameters);
       },
       false},
  };
}

// Values rise evenly from -0.5; a step of 0.25 gives -0.5, -0.25, 0, 0.25 and so on, which covers
// both signs.
core::tensor_handle pattern_tensor(const core::static_shape& shape, float step) {
  core::tensor_handle tensor = core::tensor_handle_allocate(f32, shape, core::make_default_allocator());
  auto* data = static_cast<float*>(core::tensor_handle_data(tensor));
  for (std::uint64_t i = 0; i < core::tensor_handle_element_count(tensor); ++i) {
    data[i] = static_cast<float>(i) * step - 0.5F;
  }
  return tensor;
}

// Comparing raw bytes is stricter than comparing floats: it tells 0.0 from -0.0 and lets equal NaN
// patterns match.
std::vector<std::uint8_t> bytes_of(const core::tensor_handle& t) {
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(t));
  return std::vector<std::uint8_t>(data, data + core::tensor_handle_byte_size(t));
}

class DetectionOpRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(DetectionOpRoundTrip, ReadModelWritesTheSameFile) {
  const round_trip_case& c = GetParam();
  testing::temp_folder folder;
  const model_ptr original = c.make();
  const std::string first = testing::write_model(original, folder, "first");
  const model_ptr read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(testing::read_text(second), testing::read_text(first));
  EXPECT_EQ(read->output(0).partial_shape(), original->output(0).partial_shape());
  // Steps back from the first result to the operation that feeds it; the cast gives null for other
  // operation types, which skips the block below.
  const auto detection_of = [](const model_ptr& m) {
    return std::dynamic_pointer_cast<ops::prior_box_detection_op_v1>(m->results()[0]->input_source_node(0));
  };
  if (auto node = detection_of(original)) {
    ASSERT_NE(detection_of(read), nullptr);
    EXPECT_EQ(detection_of(read)->attributes(), node->attributes());
    // The literal 21 and the list {200, 7} come from the first case, so another case whose
    // operation passes this cast would need its own values.
    EXPECT_EQ(detection_of(read)->class_count(), 21);
    EXPECT_EQ(detection_of(read)->attributes().keep_top_k, (std::vector<std::int32_t>{200, 7}));
  }
  if (!c.evaluates) return;
  graph::tensor_list in{pattern_tensor({2, 3}, 0.25F), pattern_tensor({3, 4}, 0.125F)};
  graph::tensor_list expected(1), actual(1);
  core::property_map context;
  graph::model_evaluate(*original, expected, in, context);
  graph::model_evaluate(*read, actual, in, context);
  EXPECT_EQ(core::tensor_handle_shape(actual[0]), (core::static_shape{2, 4}));
  // Both models run on the same tensors, so the results should agree to the last bit and no
  // tolerance is needed.
  EXPECT_EQ(bytes_of(actual[0]), bytes_of(expected[0]));
}

INSTANTIATE_TEST_SUITE_P(DetectionOps, DetectionOpRoundTrip, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<round_trip_case>& info) {
                           // The case name becomes part of the test name, so it must be unique and
                           // use only letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace
}  // namespace inferium::model_reader
