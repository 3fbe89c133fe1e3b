/*
 * Runs detach_detection_outputs on small models and checks which nodes the model's outputs read
 * afterwards. Each test builds its own detection_model, turns chosen ports into model outputs with
 * with_outputs, runs the pass, and compares the sources of the outputs with the expected nodes by
 * pointer. The returned bool is checked together with the outputs: true where outputs were moved
 * to the detection node's inputs, false where they had to stay.
 */
#include "inferium/transformations/steps/detection_output_detachment.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "inferium/ops/detection/prior_box_detection_ops.hpp"

namespace inferium::transformations {
namespace {

struct detection_model {
  // A five-input detection node over five graph inputs; the model's outputs read `outputs`.
  detection_model() {
    for (int i = 0; i < 5; ++i) {
      inputs.push_back(
          graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[...]")));
    }
    ops::detection_attribute_record record;
    record.keep_top_k = {10};
    detection = std::make_shared<ops::prior_box_detection_op_v8>(
        inputs[0]->output_port(0), inputs[1]->output_port(0), inputs[2]->output_port(0),
        inputs[3]->output_port(0), inputs[4]->output_port(0), record);
  }
  std::shared_ptr<graph::model> with_outputs(const std::vector<graph::output_port>& outputs) {
    graph::result_list results;
    for (const auto& p : outputs) results.push_back(graph::make_result_node(p));
    // The five inputs are registered as parameters whatever the outputs read, so the model already
    // owns the nodes its outputs will read after the pass.
    return graph::model::construct_results_parameters(results, inputs);
  }
  // Returns raw pointers for identity checks only; the nodes must stay owned by the fixture, the
  // test's locals or the model while the list is used.
  std::vector<graph::node_base*> output_sources(const graph::model& m) const {
    std::vector<graph::node_base*> sources;
    for (const auto& r : m.results()) sources.push_back(r->input_source_node_ptr(0));
    return sources;
  }
  graph::parameter_list inputs;
  std::shared_ptr<ops::prior_box_detection_op_v8> detection;
};

TEST(DetectionOutputDetachmentTest, OutputsMoveToTheDetectionInputs) {
  detection_model d;
  auto m = d.with_outputs({d.detection->output_port(0)});
  // The tag is set before the pass, so finding it on the five new outputs shows that attributes of
  // the replaced output are carried to each of them.
  m->results()[0]->attributes()["tag"] = core::make_any_value(std::int64_t{5});
  EXPECT_TRUE(detach_detection_outputs(m));
  // Stops the test on a wrong count, because the loop below indexes five results.
  ASSERT_EQ(m->results().size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(m->results()[i]->input_source_node_ptr(0), d.inputs[i].get()) << i;
    EXPECT_EQ(m->results()[i]->attributes().count("tag"), 1u) << i;
  }
}

TEST(DetectionOutputDetachmentTest, OneConversionIsLookedThroughButNotTwo) {
  {
    detection_model d;
    auto once = ops::make_element_type_conversion_op(d.detection->output_port(0), core::element_type_f16);
    auto m = d.with_outputs({once->output_port(0)});
    EXPECT_TRUE(detach_detection_outputs(m));
    EXPECT_EQ(m->results().size(), 5u);
  }
  {
    // Here the output's source is a conversion whose own source is another conversion. Looking
    // through one of them does not reach the detection node, so the output must keep reading the
    // second conversion.
    detection_model d;
    auto once = ops::make_element_type_conversion_op(d.detection->output_port(0), core::element_type_f16);
    auto twice = ops::make_element_type_conversion_op(once->output_port(0), core::element_type_f32);
    auto m = d.with_outputs({twice->output_port(0)});
    EXPECT_FALSE(detach_detection_outputs(m));
    EXPECT_EQ(d.output_sources(*m), std::vector<graph::node_base*>{twice.get()});
  }
}

TEST(DetectionOutputDetachmentTest, EachReadingOutputBringsItsOwnSetAndOthersStay) {
  detection_model d;
  auto other = ops::make_element_wise_add_op(d.inputs[0]->output_port(0), d.inputs[1]->output_port(0));
  auto m = d.with_outputs({d.detection->output_port(0), other->output_port(0), d.detection->output_port(0)});
  EXPECT_TRUE(detach_detection_outputs(m));
  // The kept output moves from index 1 to index 0, and the new ones follow it. Two outputs read
  // the detection node, so the list is the add node and then the five inputs twice, 11 sources in
  // order with no merging of duplicates.
  std::vector<graph::node_base*> expected{other.get()};
  for (int copy = 0; copy < 2; ++copy) {
    for (const auto& input : d.inputs) expected.push_back(input.get());
  }
  EXPECT_EQ(d.output_sources(*m), expected);
}

TEST(DetectionOutputDetachmentTest, AModelWithoutDetectionIsLeftAlone) {
  detection_model d;
  // The add node shares two inputs with the detection node, which still exists as their reader.
  // Only what the model's outputs read may trigger the pass.
  auto other = ops::make_element_wise_add_op(d.inputs[0]->output_port(0), d.inputs[1]->output_port(0));
  auto m = d.with_outputs({other->output_port(0)});
  EXPECT_FALSE(detach_detection_outputs(m));
  EXPECT_EQ(d.output_sources(*m), std::vector<graph::node_base*>{other.get()});
}

}  // namespace
}  // namespace inferium::transformations
