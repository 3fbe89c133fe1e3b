// Batch checks of a model: which graph inputs batch along their first dimension, which outputs
// the batching device leaves to the real device, and the affinity marks of the prepared copy.

#include "inferium/dispatcher/model_batch_checks.hpp"

#include <gtest/gtest.h>

#include "inferium/graph/result_node.hpp"
#include "inferium/ops/conversion/conversion_op.hpp"
#include "tests/support/test_graph_nodes.hpp"

namespace inferium::dispatcher {
namespace {

// The checks recognise a separable output by its type name, so a test operation carrying that name
// is enough. The static local gives the record one lasting address that all nodes of the type can
// refer to.
const core::type_info_record& detection_record() {
  static const core::type_info_record record(separable_output_type_name, "test1",
                                             &graph::common_op_type_info());
  return record;
}
using detection_op = testing::test_op<detection_record>;
using testing::plain_op;

// How the model ends before its graph output: with the plain operation, with a detection operation
// after it, or with a conversion after that.
enum class tail { plain, detection, converted_detection };

// Joins all inputs in one plain operation and adds the chosen tail. An input with an empty layout
// text gets no layout at all, which is what the strict flag is about.
std::shared_ptr<graph::model> model_of(const std::vector<std::pair<std::string, std::string>>& inputs,
                                       tail end = tail::plain) {
  graph::parameter_list parameters;
  graph::output_port_list ports;
  for (const auto& [shape, layout] : inputs) {
    auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
    if (!layout.empty()) x->set_layout(core::layout_parse(layout));
    parameters.push_back(x);
    ports.push_back(x->output_port(0));
  }
  graph::node_ptr last = testing::make_op<plain_op>(ports);
  if (end != tail::plain) last = testing::make_op<detection_op>({last->output_port(0)});
  // The conversion hides the detection node from the graph output, so the check has to look one
  // step further back.
  if (end == tail::converted_detection)
    last = ops::make_element_type_conversion_op(last->output_port(0), core::element_type_f16);
  return graph::model::construct_results_parameters({graph::make_result_node(last->output_port(0))},
                                                    parameters);
}

TEST(ModelBatchAbility, TableOfInputs) {
  // As the rows show, 0 means the model can't be batched, 1 that it can, and 2 that it can and
  // also has a separable output.
  struct batch_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> inputs;
    tail end;
    bool strict;
    batch_ability expected;
  };
  // One unsuitable input spoils the whole model: [1,3] with NC would do by itself, but [1,?]
  // beside it brings the result to 0. With CNHW the batch is dimension 1, of length 3, so the
  // leading 1 doesn't help. Without a layout, dimension 0 counts as the batch only when the check
  // isn't strict.
  const std::vector<batch_case> cases = {
      {"batch 1 named by the layout", {{"[1,3,224,224]", "NCHW"}}, tail::plain, true, 1},
      {"a separable output", {{"[1,3,224,224]", "NCHW"}}, tail::detection, true, 2},
      {"a separable output behind a conversion",
       {{"[1,3,224,224]", "NCHW"}},
       tail::converted_detection,
       true,
       2},
      {"batch of length 4", {{"[4,3,224,224]", "NCHW"}}, tail::plain, true, 0},
      {"the layout names the second dimension", {{"[1,3,224,224]", "CNHW"}}, tail::plain, true, 0},
      {"no layout, strict: nothing marked", {{"[1,3,224,224]", ""}}, tail::plain, true, 0},
      {"no layout, not strict: dimension 0", {{"[1,3,224,224]", ""}}, tail::plain, false, 1},
      {"one dynamic input among batchable ones", {{"[1,3]", "NC"}, {"[1,?]", "NC"}}, tail::plain, true, 0},
      {"a scalar input only", {{"[]", ""}}, tail::plain, false, 0},
      {"no inputs", {}, tail::plain, false, 0},
  };
  for (const batch_case& item : cases) {
    SCOPED_TRACE(item.what);
    // Built anew for each row, so no row can see marks left by another.
    const auto m = model_of(item.inputs, item.end);
    EXPECT_EQ(model_batch_ability(m, "CDEV", item.strict), item.expected);
    // The given model's inputs stay unmarked.
    for (const auto& parameter : m->parameters()) {
      for (const auto& dimension : core::partial_shape_dimensions(parameter->output_partial_shape(0)))
        EXPECT_FALSE(core::dimension_has_symbol(dimension));
    }
  }
}

TEST(ModelHasSeparableOutputs, LooksThroughOneConversionOnly) {
  EXPECT_FALSE(model_has_separable_outputs(model_of({{"[1]", ""}})));
  EXPECT_TRUE(model_has_separable_outputs(model_of({{"[1]", ""}}, tail::detection)));
  EXPECT_TRUE(model_has_separable_outputs(model_of({{"[1]", ""}}, tail::converted_detection)));
  auto m = model_of({{"[1]", ""}}, tail::converted_detection);
  // Puts a second conversion on top of the first, giving detection, f16, f32, output. The search
  // steps over the f32 one, meets the f16 one and stops there.
  auto twice = ops::make_element_type_conversion_op(m->results()[0]->input_source_node(0)->output_port(0),
                                                    core::element_type_f32);
  auto again = graph::model::construct_results_parameters({graph::make_result_node(twice->output_port(0))},
                                                          m->parameters());
  EXPECT_FALSE(model_has_separable_outputs(again));
}

std::string affinity_of(const graph::node_base& node) {
  auto found = node.attributes().find(affinity_key);
  return found == node.attributes().end() ? std::string("<none>") : core::any_as_string(found->second);
}

TEST(ApplyBatchAffinity, MarksEveryNodeOfACopyAndTheSeparableOutputsWithTheDevice) {
  const auto m = model_of({{"[1,3]", "NC"}}, tail::converted_detection);
  const auto prepared = apply_batch_affinity(m, "CDEV");
  // The marks belong to the prepared copy; the caller's model must come out as it went in.
  for (const auto& node : m->nodes()) EXPECT_EQ(affinity_of(*node), "<none>");
  int on_device = 0;
  for (const auto& node : prepared->nodes()) {
    const std::string affinity = affinity_of(*node);
    if (affinity == "CDEV") {
      ++on_device;
    } else {
      EXPECT_EQ(affinity, default_affinity_text) << node->given_name();
    }
  }
  // The graph output, the conversion and the detection node.
  EXPECT_EQ(on_device, 3);
  // Walks back from the graph output: one step reaches the conversion, two steps the detection
  // node. The input at the far end keeps the default mark, so just the tail is left to the device.
  const auto& result = prepared->results()[0];
  EXPECT_EQ(affinity_of(*result), "CDEV");
  EXPECT_EQ(affinity_of(*result->input_source_node(0)->input_source_node(0)), "CDEV");
  EXPECT_EQ(affinity_of(*prepared->parameters()[0]), default_affinity_text);
}

}  // namespace
}  // namespace inferium::dispatcher
