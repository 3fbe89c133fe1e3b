// Runtime information of layers and ports survives a write and a read: every marker attribute that
// a node, an input or an output carries comes back under the same key with the same class, the
// attributes with fields of their own come back with their fields, and entries whose class this
// system does not know are left out.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/folding_marker.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/half_compression_marks.hpp"
#include "inferium/graph/input_marker_attribute.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/marker_attributes.hpp"
#include "inferium/graph/node_name_set.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/ops/framework/preprocessing_node_marker.hpp"
#include "inferium/ops/framework/subgraph_builder_marker.hpp"
#include "inferium/ops/shape/axis_replication_op.hpp"
#include "inferium/transformations/preprocess/input_preprocessing.hpp"
#include "model_files.hpp"

namespace inferium::model_reader {
namespace {

using testing::read_text;
using testing::temp_folder;

// Key -> class name and version of every attribute object in a map.
using attribute_classes = std::map<std::string, std::string>;

// Reduces a property map to what the marker test compares: the key and the class identity of each
// runtime attribute. Field values are not part of the result, so two layouts with different texts
// look equal here.
attribute_classes classes_of(const core::property_map& attributes) {
  attribute_classes classes;
  for (const auto& [key, value] : attributes) {
    if (!graph::any_value_holds_runtime_attribute(value)) continue;
    const core::type_info_record& record = graph::any_value_as_runtime_attribute(value).get_type_info();
    // A class may have a null version, which must not reach the string concatenation; it then
    // gives the name followed by a bare slash.
    classes[key] = std::string(record.name) + "/" + (record.version != nullptr ? record.version : "");
  }
  return classes;
}

// Where the runtime information of one node sits: the node itself, each input, each output.
struct node_classes {
  attribute_classes node;
  // The position in the two vectors is the port index, and a port without attributes holds an
  // empty map. The defaulted comparison therefore notices a marker that moved from input 1 to
  // input 0, not just one that got lost.
  std::vector<attribute_classes> inputs;
  std::vector<attribute_classes> outputs;
  bool operator==(const node_classes&) const = default;
};

// Files the attribute classes of the ordered nodes under their given names, by which the test
// matches a written node to its read counterpart. Names must be unique within a model: a second
// node of the same name would replace the first one's node map and append its ports to the first
// one's.
std::map<std::string, node_classes> classes_by_node(const std::shared_ptr<graph::model>& m) {
  std::map<std::string, node_classes> all;
  for (const graph::node_ptr& n : m->ordered_nodes()) {
    // Indexing creates the entry, so a node without attributes is still in the result and its loss
    // in a read shows as a missing name.
    node_classes& c = all[n->given_name()];
    c.node = classes_of(n->attributes());
    for (std::uint64_t j = 0; j < n->input_count(); ++j)
      c.inputs.push_back(classes_of(n->input_port(j).entry_attributes()));
    for (std::uint64_t k = 0; k < n->output_count(); ++k)
      c.outputs.push_back(classes_of(n->output_descriptor(k).attributes()));
  }
  return all;
}

// All six nodes get a name because classes_by_node uses the names as keys.
std::shared_ptr<graph::model> marked_model() {
  auto data = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  data->set_given_name("data");
  auto other = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  other->set_given_name("other");
  auto repeats = std::make_shared<graph::constant_node>(core::element_type_i64, core::static_shape{2},
                                                        std::vector<std::int64_t>{2, 1});
  repeats->set_given_name("repeats");
  auto add = ops::make_element_wise_add_op(data->output_port(0), other->output_port(0),
                                           core::broadcast_spec{core::broadcast_kind::right_aligned, -1});
  add->set_given_name("add");
  // The replication's constructor puts the input marker on its repeats input.
  auto tile = ops::make_axis_replication_op(add->output_port(0), repeats->output_port(0));
  tile->set_given_name("tile");
  auto result = graph::make_result_node(tile->output_port(0));
  result->set_given_name("result");

  // Markers of every kind on nodes, inputs and outputs.
  graph::disable_constant_folding(*repeats);
  // This call and the next account for the two node attributes of the add that the test counts;
  // another marker on this node means changing that count too.
  graph::set_decompression_mark(*add);
  ops::mark_preprocessing_node(*add);
  graph::add_input_marker_attribute(add->input_port(1));
  graph::add_node_marker_attribute(*data);
  graph::set_runtime_attribute(*tile);
  ops::set_subgraph_builder_marker(tile);
  graph::node_reset_runtime_attribute(*result);
  // Reuses the value that add_node_marker_attribute put on the data node, so that call has to come
  // first; without it the lookup would find no entry. The same marker class then sits on a node
  // and on an output.
  add->output_descriptor(0).attributes()[graph::bound_walk_exemption_marker::key()] =
      data->attributes().at(graph::bound_walk_exemption_marker::key());
  graph::add_promoted_folding_attribute(*other);
  // A plain text is not runtime information of a layer; the description does not keep it.
  tile->attributes()["note"] = core::any_value(std::string("not kept"));
  return graph::model::construct_results_parameters({result}, {data, other}, "marked");
}

TEST(RoundTripRuntimeInformation, MarkersOfLayersAndPortsComeBack) {
  temp_folder folder;
  const auto original = marked_model();
  const auto expected = classes_by_node(original);
  // The fixture carries what it is meant to carry.
  ASSERT_EQ(expected.at("tile").inputs.at(1).count(graph::input_marker_attribute::key()), 1u);
  // These checks guard the comparison below: if a marker call stopped adding its attribute,
  // expected and actual could both be empty and still agree.
  ASSERT_EQ(expected.at("add").inputs.at(1).count(graph::input_marker_attribute::key()), 1u);
  ASSERT_EQ(expected.at("add").node.size(), 2u);

  const std::string first = testing::write_model(original, folder, "first");
  const auto read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  const auto actual = classes_by_node(read);
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [name, classes] : expected) {
    ASSERT_EQ(actual.count(name), 1u) << name;
    EXPECT_EQ(actual.at(name).node, classes.node) << name;
    EXPECT_EQ(actual.at(name).inputs, classes.inputs) << name;
    EXPECT_EQ(actual.at(name).outputs, classes.outputs) << name;
  }
  EXPECT_EQ(actual.at("tile").node.count("note"), 0u);
  // The maps hold one entry per name, so an extra node that repeats a name would not change their
  // size; the plain node count does show it.
  EXPECT_EQ(read->ordered_nodes().size(), original->ordered_nodes().size());

  // Written again, the read model gives the same description.
  const std::string second = testing::write_model(read, folder, "second");
  EXPECT_EQ(read_text(second), read_text(first));
}

// Checks the values inside the read attributes, where the marker test stops at their classes.
TEST(RoundTripRuntimeInformation, AttributesWithFieldsComeBackWithTheirFields) {
  temp_folder folder;
  auto data =
      graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[1,3,2,2]"));
  data->set_given_name("data");
  data->output_descriptor(0).attributes()[graph::layout_attribute::key()] =
      graph::make_attribute_value(graph::layout_attribute(core::layout_parse("NHWC")));
  data->output_descriptor(0).attributes()[transformations::memory_type_attribute::key()] =
      transformations::make_memory_type_attribute_value(
          transformations::memory_type_attribute("GPU_SURFACE"));
  auto add = ops::make_element_wise_add_op(data->output_port(0), data->output_port(0),
                                           core::broadcast_spec{core::broadcast_kind::right_aligned, -1});
  add->set_given_name("add");
  // One of the names contains a space, so the check on the read names also shows whether a name
  // gets split at a space.
  add->attributes()[graph::node_name_set_attribute::key()] =
      graph::name_set_to_any(graph::node_name_set_attribute(graph::name_set{"a", "b", "first add"}));
  auto result = graph::make_result_node(add->output_port(0));
  result->set_given_name("result");
  result->output_descriptor(0).attributes()[graph::layout_attribute::key()] =
      graph::make_attribute_value(graph::layout_attribute(core::layout_parse("NHWC")));
  const auto original = graph::model::construct_results_parameters({result}, {data}, "fields");

  const std::string first = testing::write_model(original, folder, "fields");
  const auto read = testing::read_model_file(first);
  ASSERT_TRUE(read);
  std::map<std::string, graph::node_ptr> by_name;
  for (const graph::node_ptr& n : read->ordered_nodes()) by_name[n->given_name()] = n;
  // These three have to stop the test on failure: indexing by_name with a missing name would
  // insert a null node pointer, which the lines below dereference.
  ASSERT_EQ(by_name.count("data"), 1u);
  ASSERT_EQ(by_name.count("add"), 1u);
  ASSERT_EQ(by_name.count("result"), 1u);
  const core::property_map& input = by_name["data"]->output_descriptor(0).attributes();
  // Both sides go through layout_to_text, so the check does not depend on how that function spells
  // the layout.
  EXPECT_EQ(core::layout_to_text(graph::layout_from_attributes(input)),
            core::layout_to_text(core::layout_parse("NHWC")));
  ASSERT_EQ(input.count(transformations::memory_type_attribute::key()), 1u);
  EXPECT_EQ(graph::any_value_as_runtime_attribute(input.at(transformations::memory_type_attribute::key()))
                .attribute_to_text(),
            "GPU_SURFACE");
  EXPECT_EQ(graph::node_name_set_names(*by_name["add"]), (std::vector<std::string>{"a", "b", "first add"}));
  EXPECT_EQ(core::layout_to_text(
                graph::layout_from_attributes(by_name["result"]->output_descriptor(0).attributes())),
            core::layout_to_text(core::layout_parse("NHWC")));

  // Written again, the read model gives the same description.
  const std::string second = testing::write_model(read, folder, "fields_again");
  EXPECT_EQ(read_text(second), read_text(first));
}

// Edits the text of a written file to add an element of an unknown class. The read has to succeed,
// and no attribute of that class may turn up on a node or an output.
TEST(RoundTripRuntimeInformation, UnknownClassesAreSkipped) {
  temp_folder folder;
  auto data = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2]"));
  data->set_given_name("data");
  auto result = graph::make_result_node(data->output_port(0));
  // The layout gives the writer runtime information to put in the file, so that there is an
  // element to edit; the assertion on the marker text stops the test if there is none.
  data->output_descriptor(0).attributes()[graph::layout_attribute::key()] =
      graph::make_attribute_value(graph::layout_attribute(core::layout_parse("C")));
  const auto original = graph::model::construct_results_parameters({result}, {data}, "skipped");
  const std::string path = testing::write_model(original, folder, "skipped");
  std::string text = read_text(path);
  // An attribute element of a class this system does not know.
  const std::string marker = "<rt_info>";
  ASSERT_NE(text.find(marker), std::string::npos);
  // Changes only the first occurrence. The unknown entry goes in front of whatever that element
  // already holds.
  text.replace(text.find(marker), marker.size(),
               "<rt_info><attribute name=\"no_such_class\" version=\"x1\" field=\"3\" />");
  // Overwrites the file under its own path, so the weights written beside it still go with it.
  testing::write_text(path, text);
  const auto read = testing::read_model_file(path);
  ASSERT_TRUE(read);
  for (const graph::node_ptr& n : read->ordered_nodes()) {
    // The test sets no marker on a node of this model, so the map has to be empty.
    EXPECT_TRUE(classes_of(n->attributes()).empty()) << n->given_name();
    for (std::uint64_t k = 0; k < n->output_count(); ++k) {
      // Only the layout, which the description keeps, is there.
      const attribute_classes classes = classes_of(n->output_descriptor(k).attributes());
      for (const auto& [key, name] : classes) EXPECT_EQ(key, graph::layout_attribute::key()) << name;
    }
  }
}

}  // namespace
}  // namespace inferium::model_reader
